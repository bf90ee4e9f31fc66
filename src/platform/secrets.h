// Secrets at rest: AES-256-GCM with a per-user key file. Protected text is
// "qiva-enc:v1:" + base64(nonce ‖ ciphertext ‖ tag); a value without the
// marker is plain (written by an earlier version) and read as it is.
#pragma once
#include <string>

namespace qiva::platform {
inline constexpr const char* SECRET_MARKER = "qiva-enc:v1:";
// The empty text stays empty.
std::string protect(const std::string& plain);
// Plain values pass through; a protected value that cannot be opened (other
// key, damaged text) throws std::runtime_error.
std::string unprotect(const std::string& stored);
bool is_protected(const std::string& stored);
}  // namespace qiva::platform
