// Encoding of the reasoning tiers a model offers.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::config {
// Tier ids from a list or a text (JSON array, one JSON value, or a comma
// list); lower-cased, known ids only, first appearance kept.
std::vector<std::string> decode_efforts(const Json& value);
// The JSON array text of decode_efforts(value), e.g. ["high", "max"].
std::string encode_efforts(const Json& value);
bool is_tier(const std::string& id);
}  // namespace qiva::config
