// The JSON type of the whole program: key order is part of every contract,
// so objects keep their insertion order.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>

namespace qiva {
using Json = nlohmann::ordered_json;

// Serialises with non-ASCII characters written as themselves; never throws
// on invalid UTF-8 (bad bytes are replaced).
std::string dump_json(const Json& j, int indent = -1);

// Parses text; on failure returns `fallback` instead of throwing.
Json parse_json_or(const std::string& text, Json fallback);

// Truthiness as a dynamic language would judge a value: null, false, 0, "",
// [] and {} are false.
bool truthy(const Json& j);
// A value read as an integer the lenient way: numbers (fractions cut),
// booleans, and texts of decimal digits (white space and a sign allowed);
// nullopt for anything else (null included).
std::optional<long long> to_int(const Json& v);

// Field readers that never throw: the member when it has the right type,
// else `fallback` (also for a value that is not an object).
long long int_of(const Json& obj, const std::string& key, long long fallback = 0);
double num_of(const Json& obj, const std::string& key, double fallback = 0);
std::string str_of(const Json& obj, const std::string& key, const std::string& fallback = "");
}  // namespace qiva
