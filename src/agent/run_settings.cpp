/*
 * Pulls single values out of a settings record whose shape is not guaranteed, giving a default
 * when the value is missing or of the wrong type. The readers share no state and can be called in
 * any order. Object and key are tested before indexing, because a const Json must not be indexed
 * by an absent key.
 */
#include "agent/run_settings.h"

namespace qiva::agent {

std::string setting_permission_level(const Json& settings) {
  if (settings.is_object() && settings.contains("permission_level") && settings["permission_level"].is_string()) {
    std::string level = settings["permission_level"].get<std::string>();
    if (!level.empty()) return level;
  }
  return "standard";
}

bool setting_allow_outside(const Json& settings) {
  return settings.is_object() && settings.contains("allow_outside_workspace") &&
         truthy(settings["allow_outside_workspace"]);
}

std::set<std::string> setting_auto_approve(const Json& settings) {
  std::set<std::string> out;
  if (!settings.is_object() || !settings.contains("auto_approve")) return out;
  const Json& v = settings["auto_approve"];
  if (v.is_array()) {
    for (const Json& k : v)
      if (k.is_string()) out.insert(k.get<std::string>());
  }
  return out;
}

double setting_compression_threshold(const Json& settings) {
  if (settings.is_object() && settings.contains("compression_threshold")) {
    const Json& v = settings["compression_threshold"];
    if (v.is_number() && v.get<double>() != 0) return v.get<double>();
    if (v.is_string()) {
      try {
        // stod reads a leading number, so "0.5x" gives 0.5, while "abc" throws and ends at the
        // default.
        double d = std::stod(v.get<std::string>());
        if (d != 0) return d;
      } catch (const std::exception&) {
      }
    }
  }
  return 0.72;
}

}  // namespace qiva::agent
