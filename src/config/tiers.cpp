/*
 * Turns loosely typed lists of reasoning tiers into clean id lists and back to text.
 * decode_efforts first collects raw items from whatever form it gets, then filters them in one
 * place; encode_efforts runs the same decoding, so its output holds known ids without duplicates.
 */
#include "config/tiers.h"

#include <algorithm>

#include "config/app.h"
#include "core/text.h"

namespace qiva::config {

bool is_tier(const std::string& id) {
  for (const auto& t : REASONING_TIERS())
    if (t["id"] == id) return true;
  return false;
}

// Null and false become "", which is no tier and is dropped later.
static std::string item_text(const Json& item) {
  if (item.is_null() || (item.is_boolean() && !item.get<bool>())) return "";
  if (item.is_string()) return item.get<std::string>();
  if (item.is_boolean()) return "True";
  return dump_json(item);
}

std::vector<std::string> decode_efforts(const Json& value) {
  std::vector<std::string> items;
  if (value.is_array()) {
    for (const auto& v : value) items.push_back(item_text(v));
  } else if (value.is_string()) {
    std::string s = text::trim(value.get<std::string>());
    if (s.empty()) return {};
    Json parsed = Json::parse(s, nullptr, false);
    // The text high, max is not JSON and is split at commas; "high" in quotes parses as one JSON
    // string.
    if (parsed.is_discarded()) {
      items = text::split(s, ',');
    } else if (parsed.is_array()) {
      for (const auto& v : parsed) items.push_back(item_text(v));
    } else {
      items.push_back(item_text(parsed));
    }
  } else if (!value.is_null()) {
    items.push_back(item_text(value));
  }
  std::vector<std::string> out;
  for (const auto& raw : items) {
    std::string id = text::lower(text::trim(raw));
    // From "Max", " high ", "max" and "x" this keeps max, high: input order, not tier order.
    if (is_tier(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::string encode_efforts(const Json& value) {
  // The spacing of the stored form: ["high", "max"]
  std::string s = "[";
  auto ids = decode_efforts(value);
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", \"" : "\"") + ids[i] + "\"";
  return s + "]";
}

}  // namespace qiva::config
