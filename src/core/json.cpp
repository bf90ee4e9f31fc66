/*
 * Wraps nlohmann::json so that broken text yields replacement characters or a fallback where the
 * library would throw. The int_of, num_of and str_of readers look a key up through member() and
 * then check the type; to_int judges a bare value and is more lenient, since it also reads digits
 * in strings.
 */
#include "core/json.h"

namespace qiva {

std::string dump_json(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json parse_json_or(const std::string& text, Json fallback) {
  // With exceptions off, a syntax error gives a discarded value, which differs from a parsed null:
  // the text null returns null and not the fallback.
  Json out = Json::parse(text, nullptr, false);
  if (out.is_discarded()) return fallback;
  return out;
}

bool truthy(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<long long>() != 0;
    case Json::value_t::number_unsigned: return j.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return j.get<double>() != 0.0;
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !j.empty();
    default: return true;
  }
}

std::optional<long long> to_int(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  // For " -12\n" the trimmed text is -12 and i is 1, so the digits pass and stoll gives -12. A
  // lone sign or 1.5 gives nullopt.
  std::string t = s.substr(b, e - b + 1);
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos) return std::nullopt;
  try {
    return std::stoll(t);
  } catch (...) {
    return std::nullopt;  // out of range
  }
}

// The pointer refers into obj, so it holds only while obj lives unchanged.
static const Json* member(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A string such as "42" gives the fallback here, unlike in to_int.
long long int_of(const Json& obj, const std::string& key, long long fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>();
  if (v->is_number_float()) return static_cast<long long>(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  return fallback;
}

double num_of(const Json& obj, const std::string& key, double fallback) {
  const Json* v = member(obj, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

std::string str_of(const Json& obj, const std::string& key, const std::string& fallback) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace qiva
