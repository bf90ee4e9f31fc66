// Record ids: a kind prefix and the first hex digits of a random UUID.
#pragma once
#include <string>

namespace qiva {
// Lowercase hex (32 digits, no hyphens) of a random version-4 UUID.
std::string uuid4_hex();
// `prefix` followed by the first `digits` hex digits of a random UUID.
std::string new_id(const std::string& prefix, size_t digits);
// 64 lowercase hex characters of cryptographic randomness.
std::string random_token_hex();
}  // namespace qiva
