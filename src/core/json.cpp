#include "core/json.h"

namespace qiva {

std::string dump_json(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json parse_json_or(const std::string& text, Json fallback) {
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

}  // namespace qiva
