// Fixed tables the agent shows the model: mode and permission names and the
// vendor labels (DEFAULT_CONTEXT_WINDOW lives with the token estimates).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "agent/tokens.h"

namespace qiva::agent {

using NameTable = std::vector<std::pair<std::string, std::string>>;
// Keyed by run mode: readonly, plan, auto.
const NameTable& MODE_NAMES();
const NameTable& MODE_NOTES();
// Keyed by permission level.
const NameTable& PERMISSION_NAMES();
// Ordered rows of (lower-case key substrings, vendor label).
const std::vector<std::pair<std::vector<std::string>, std::string>>& VENDOR_NAMES();

// The value of `key` in `table`, or nullptr when absent.
const std::string* table_get(const NameTable& table, const std::string& key);

// The label of the first VENDOR_NAMES row with a key inside the lower-cased
// text; "自建 / OpenAI 兼容接口" when none matches.
std::string vendor_name(const std::string& text);

}  // namespace qiva::agent
