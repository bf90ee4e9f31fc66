/*
 * Provides the built-in tables and default settings as JSON constants. Each is built on the first
 * call and shared by reference afterwards, so code that wants to alter one must copy it, as
 * read_settings does with the defaults.
 */
#include "config/app.h"

#include <array>

namespace qiva::config {

// is_tier accepts exactly these ids, so decode_efforts drops any tier not listed here.
const Json& REASONING_TIERS() {
  static const Json tiers = Json::array({
      {{"id", "minimal"}, {"name", "最低"}},
      {{"id", "low"}, {"name", "低"}},
      {{"id", "medium"}, {"name", "中"}},
      {{"id", "high"}, {"name", "高"}},
      {{"id", "max"}, {"name", "最高"}},
  });
  return tiers;
}

// Stored records are overlaid on these, so a key added here also appears when an older record is
// read.
const Json& DEFAULT_SETTINGS() {
  static const Json defaults = [] {
    Json d = Json::object();
    d["theme"] = "light";
    d["permission_level"] = "standard";
    d["allow_outside_workspace"] = true;
    d["auto_memory"] = true;
    // Must stay at or above the 20000 floor in read_settings, which resets smaller values to
    // 60000.
    d["context_char_limit"] = 60000;
    // setting_compression_threshold repeats this number as its own fallback; change both together.
    d["compression_threshold"] = 0.72;
    d["auto_approve"] = Json::array();
    d["active_model"] = "";
    d["multi_agent_default"] = false;
    d["notifications"] = true;
    d["language"] = "zh-CN";
    d["ai_name"] = "Qiva";
    d["user_address"] = "";
    d["ai_persona"] = "";
    d["long_term_memory"] = "";
    d["long_term_rules"] = "";
    return d;
  }();
  return defaults;
}

static Json entries(std::initializer_list<std::array<const char*, 3>> rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back({{"id", r[0]}, {"name", r[1]}, {"desc", r[2]}});
  return out;
}

// The ids match the keys of MODE_NAMES and MODE_NOTES; a mode without a row there makes table_get
// return nullptr.
const Json& MODES() {
  static const Json modes = entries({
      {"readonly", "只读问答", "只读检索，禁止写入/执行/联网"},
      {"plan", "先规划后执行", "生成计划，批准后执行"},
      {"auto", "直接执行", "直接推进，敏感操作仍需审批"},
  });
  return modes;
}

// The ids match the keys of PERMISSION_NAMES.
const Json& PERMISSION_LEVELS() {
  static const Json levels = entries({
      {"readonly", "只读", "所有工具只读"},
      {"standard", "标准", "敏感操作逐一审批"},
      {"trusted", "信任", "工作区内写入自动通过，命令与联网仍审批"},
      {"full", "完全", "除危险命令外自动通过"},
      {"unrestricted", "完全放开", "不弹出任何审批，一次执行到底"},
  });
  return levels;
}

const Json& MODEL_PRESETS() {
  static const Json presets = Json::array({
      {{"model", "deepseek-v4.1-flash"}, {"name", "DeepSeek V4.1 Flash"}, {"base_url", OFFICIAL_BASE_URL},
       {"context_window", 1048576}, {"reasoning_efforts", {"high", "max"}}, {"supports_vision", true}},
      {{"model", "qwen3.6-flash"}, {"name", "Qwen3.6 Flash"}, {"base_url", OFFICIAL_BASE_URL},
       {"context_window", 1000000}, {"reasoning_efforts", {"low", "medium", "high"}}, {"supports_vision", true}},
  });
  return presets;
}

}  // namespace qiva::config
