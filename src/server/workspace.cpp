/*
 * Does the work behind the workspace and recording routes: adding a folder as a project, measuring
 * how full a session's model context is, and storing and finding audio recordings. Input that
 * cannot be used is mostly answered by throwing Refusal with the user's text, while recording_file
 * returns nullopt. save_recording and recording_file share the "recordings" folder from
 * db::workspace_paths, and the file name is what links them.
 */
#include "server/workspace.h"

#include <cmath>

#include "agent/tokens.h"
#include "config/paths.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/text.h"
#include "db/records.h"
#include "llm/models.h"
#include "platform/paths.h"

namespace qiva::server {
namespace fs = std::filesystem;

Json add_project(const Json& body) {
  std::string root = str_of(body, "root");
  if (text::trim(root).empty()) throw Refusal("请填写工作区绝对路径");
  std::string expanded = platform::expand_user(root);
  fs::path path(expanded);
  std::error_code ec;
  // A missing folder is created, parents included. This has to happen before fs::canonical below,
  // which throws for a path that does not exist.
  if (!fs::exists(path, ec)) {
    fs::create_directories(path, ec);
    if (ec) throw Refusal("无法创建目录：" + ec.message());
  }
  if (!fs::is_directory(path, ec)) throw Refusal("路径不是目录");
  std::string name = str_of(body, "name");
  if (name.empty()) {
    // A trailing slash leaves the last path element empty, so "/home/a/proj/" is stepped back to
    // "/home/a/proj" and named "proj". The has_relative_path test ends the loop at "/".
    fs::path p(expanded);
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    name = p.filename().string();
  }
  // Symbolic links and ".." are resolved, so different spellings of one folder are stored as the
  // same root. The default name still comes from the path as entered.
  std::string resolved = fs::canonical(fs::absolute(path)).string();
  Json project = db::create_project(name, resolved);
  db::add_audit("project", project["id"], "添加工作区 " + resolved, "ok");
  return project;
}

Json session_context(const std::string& sid) {
  Json session = db::get_session(sid);
  if (session.is_null()) throw Refusal("会话不存在");
  Json model = llm::resolve_active_model(session);
  long long window = int_of(model, "context_window");
  // Also keeps the division below from having a zero divisor.
  if (window <= 0) window = agent::DEFAULT_CONTEXT_WINDOW;
  // The summary is counted separately from the messages requested with this start value.
  long long start = int_of(session, "compressed_upto");
  long long estimate = 0;
  for (const auto& m : db::list_messages(sid, 800, start))
    if (m["role"] == "user" || m["role"] == "assistant") estimate += agent::message_tokens(m);
  std::string summary = str_of(session, "summary");
  estimate += agent::estimate_tokens(summary);
  long long reported = int_of(session, "last_prompt_tokens");
  // Takes the larger of the local estimate and the stored prompt size, so messages added since
  // that size was recorded can still raise the gauge.
  long long used = std::max(estimate, reported);
  double ratio = std::min(1.0, static_cast<double>(used) / static_cast<double>(window));
  // Keeps four decimals: 1234 tokens of 32000 give 0.0385625, sent as 0.0386. Use beyond the
  // window shows as 1.
  ratio = std::round(ratio * 10000.0) / 10000.0;
  std::string name = str_of(model, "name");
  if (name.empty()) name = str_of(model, "model");
  return {{"ok", true},
          {"used_tokens", used},
          {"estimate_tokens", estimate},
          {"exact", reported > 0},
          {"window", window},
          {"ratio", ratio},
          {"compressed_upto", start},
          {"summary_chars", text::length(summary)},
          {"supports_vision", int_of(model, "supports_vision") != 0},
          {"model_id", str_of(model, "id")},
          {"model_name", name}};
}

Json save_recording(const Json& body) {
  std::string data = str_of(body, "data");
  if (data.empty()) throw Refusal("没有音频数据");
  std::string suffix = str_of(body, "suffix");
  // Any suffix outside these four, an empty one included, is stored as ".webm".
  if (suffix != ".mp3" && suffix != ".ogg" && suffix != ".wav" && suffix != ".webm") suffix = ".webm";
  fs::path folder = db::workspace_paths()["recordings"].get<std::string>();
  fs::path file = config::save_upload_base64(data, suffix, folder, "rec");
  std::string name = file.filename().string();
  db::add_audit("voice", name, "保存录音", "ok", str_of(body, "session_id"), "", "user");
  return {{"ok", true},
          {"path", file.string()},
          {"url", "/api/audio/" + name},
          {"transcribed", false},
          {"notice", "录音已保存；自动语音转写未内置，请在速记中补充文字后生成纪要。"}};
}

std::optional<fs::path> recording_file(const std::string& name) {
  std::error_code ec;
  fs::path folder = fs::canonical(db::workspace_paths()["recordings"].get<std::string>(), ec);
  if (ec || name.empty()) return std::nullopt;
  // Links and ".." are resolved before the comparison below, which would otherwise judge the
  // spelling and not the real location. An absolute name replaces the folder in this join and is
  // caught by the same comparison.
  fs::path file = fs::weakly_canonical(folder / name, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto rel = file.lexically_relative(folder);
  // For "../x.wav" the relative path begins with "..", so nullopt is returned even though the file
  // exists.
  if (rel.empty() || rel.native().starts_with("..")) return std::nullopt;
  return file;
}

}  // namespace qiva::server
