// Identity of the program, its module-wide tables and default settings.
#pragma once
#include "core/json.h"

namespace qiva::config {

inline constexpr const char* APP_NAME = "Qiva";
inline constexpr const char* APP_VERSION = "1.4.8";
inline constexpr const char* APP_TAGLINE = "Multi-agent desktop workspace";

// [{"id": "minimal", "name": "最低"}, …] in tier order.
const Json& REASONING_TIERS();
// The sixteen settings keys with their defaults, in order.
const Json& DEFAULT_SETTINGS();
// The three work modes and five permission levels that bootstrap lists.
const Json& MODES();
const Json& PERMISSION_LEVELS();
// Built-in model presets: model, name, base_url (the official gateway),
// context_window, reasoning_efforts, supports_vision.
const Json& MODEL_PRESETS();
// Base URL of the official model gateway (a build setting).
inline constexpr const char* OFFICIAL_BASE_URL = QIVA_OFFICIAL_BASE_URL;

}  // namespace qiva::config
