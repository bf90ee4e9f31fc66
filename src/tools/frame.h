// The frame every tool shares: the per-run tool context (workspace, run,
// hooks to publish, ask for approval, audit and ask the user, permission
// settings), path resolution, the approval gate, the result record and the
// shared limits.
//
// Writing a tool:
//   ToolResult my_tool(const ToolContext& ctx, const Json& args) {
//     auto path = ctx.resolve(args.value("path", ""));        // may throw AccessDenied
//     auto v = ctx.gate("write", "写入文件 " + rel, detail, {{"path", rel}});
//     if (!v.allowed) return err("写入被拒绝：" + v.reason_or_denied());
//     ctx.emit("tool_output", {{"name", "my_tool"}, ...});
//     return ok("done", {{"path", rel}});
//   }
// and register it in registry.h's register_builtin_tools. Hooks are plain
// std::function members named as in the catalogue of context fields:
// ctx.emit, ctx.request_approval, ctx.audit, ctx.ask_user, ctx.cancelled.
//
// Thread safety: a context is shared by the sub-agents of a run; all fields
// are read-only while tools run, except the artifact log, which serialises
// itself. Copies of a context share the same artifact log.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "tools/verdict.h"

namespace qiva::tools {

// The longest `output` of a result record, in characters (code points).
constexpr size_t MAX_OUTPUT = 20000;
// The longest text read_file returns, in characters.
constexpr size_t MAX_READ = 300000;
// Folder names that walks and searches never enter (compared exactly).
extern const std::vector<std::string> SKIP_DIRS;
bool is_skip_dir(std::string_view name);

// A tool result record is a JSON object:
//   success: {"ok": true, "status": "success", "output": text, "data": {...}}
//   failure: {"ok": false, "status": "failed", "output": "", "error": text}
using ToolResult = Json;
// `output` is cut to its first MAX_OUTPUT characters; `data` null → {}.
ToolResult ok(std::string_view output, const Json& data = Json::object());
ToolResult err(std::string_view message);

// The access refusal: a path outside the workspace, or the file system
// denying access. execute_tool turns it into a failure carrying what().
// It is a Refusal, so a route that lets it escape answers with its text.
struct AccessDenied : Refusal {
  using Refusal::Refusal;
};

// Files the tools wrote during a run; appends are serialised.
struct ArtifactLog {
  void add(const std::string& path, const std::string& action);
  // Copy of [{"path", "action"}, ...] in the order added.
  std::vector<Json> items() const;

 private:
  mutable std::mutex mu_;
  std::vector<Json> items_;
};

// Gate kinds.
inline constexpr const char* GATE_EXEC = "exec";
inline constexpr const char* GATE_WRITE = "write";
inline constexpr const char* GATE_DELETE = "delete";
inline constexpr const char* GATE_NETWORK = "network";

struct ToolContext {
  // Workspace root: the project's root folder, or "." when it has none.
  std::filesystem::path root = ".";
  std::string session_id;
  std::string project_id;

  // Hooks, with defaults so that a test can build a context with only what
  // it needs.
  // Publishes an event; the builder adds the run's ids. Default: nothing.
  std::function<void(const std::string& kind, const Json& payload)> emit = [](const std::string&,
                                                                               const Json&) {};
  // Asks the user and blocks until decided. Default: refused, "无法请求审批".
  std::function<Verdict(const Json& request)> request_approval = [](const Json&) {
    return Verdict{false, "无法请求审批"};
  };
  // Writes one audit record with the builder's session and project.
  // Default: nothing.
  std::function<void(const std::string& action, const std::string& target, const std::string& detail,
                     const std::string& status)>
      audit = [](const std::string&, const std::string&, const std::string&, const std::string&) {};
  // Asks the user a question and waits; returns the answer record
  // ({"answer", "via"} or {"answer": "", "timeout": true}). Empty (the
  // default) where nobody can answer: test `if (ctx.ask_user)`.
  std::function<Json(const Json& question)> ask_user;

  // "readonly", "standard", "trusted", "full" or "unrestricted"; any other
  // value behaves as "standard".
  std::string permission_level = "standard";
  bool allow_outside = false;
  std::set<std::string> auto_approve;  // gate kinds
  std::string run_id;                  // keys the process registry and events
  // True once the run has been stopped; long tools poll it. Default: never.
  std::function<bool()> cancelled = [] { return false; };

  // Files written during the run (shared by copies of the context).
  std::shared_ptr<ArtifactLog> artifacts = std::make_shared<ArtifactLog>();
  // Appends to the artifact log (the file tools' note_artifact uses it).
  void note_artifact(const std::string& path, const std::string& action) const;

  // Absolute canonical path of `raw` ("" → root; surrounding blanks and
  // double quotes stripped; relative paths joined to root; links followed).
  // Throws AccessDenied "路径在工作区之外：<path>（可在设置中开启工作区外访问）"
  // when outside root and allow_outside is false. Existence is not tested.
  std::filesystem::path resolve(std::string_view raw) const;
  // Canonical root (links followed).
  std::filesystem::path root_path() const;
  // audit, tolerating an empty hook.
  void audit_safe(const std::string& action, const std::string& target, const std::string& detail,
                  const std::string& status) const;

  // The approval gate. Returns (allowed, reason); an empty reason on refusal
  // means the user refused ("用户拒绝"). Blocks while the user decides.
  Verdict gate(const std::string& kind, const std::string& title, const std::string& detail,
               const Json& payload = Json::object(), bool dangerous = false) const;
};

// Text of the read-only refusal the gate returns.
extern const char* const READONLY_REFUSAL;

}  // namespace qiva::tools
