// The shared tool frame: result records, limits, path resolution and the gate.
#include "tools/frame.h"

#include <algorithm>
#include <system_error>

#include "core/text.h"

namespace qiva::tools {

namespace fs = std::filesystem;

const std::vector<std::string> SKIP_DIRS = {".idea", ".vscode", ".mypy_cache", ".pytest_cache",
                                            "data", "dist", "venv", "build", "__pycache__",
                                            "node_modules", ".git", ".venv"};

const char* const READONLY_REFUSAL = "只读模式禁止写入、执行与网络访问；请切换模式或权限等级。";

bool is_skip_dir(std::string_view name) {
  return std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

ToolResult ok(std::string_view output, const Json& data) {
  return Json{{"ok", true},
              {"status", "success"},
              {"output", text::cut(output, MAX_OUTPUT)},
              {"data", data.is_null() ? Json::object() : data}};
}

ToolResult err(std::string_view message) {
  return Json{{"ok", false}, {"status", "failed"}, {"output", ""}, {"error", std::string(message)}};
}

void ArtifactLog::add(const std::string& path, const std::string& action) {
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(Json{{"path", path}, {"action", action}});
}

std::vector<Json> ArtifactLog::items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

// A null log is tolerated, so a context whose artifacts pointer was reset drops the note and the
// tool carries on.
void ToolContext::note_artifact(const std::string& path, const std::string& action) const {
  if (artifacts) artifacts->add(path, action);
}

namespace {

// Absolute, links followed where the path exists, "." and ".." removed.
fs::path canonical_of(const fs::path& p) {
  // Both file system calls use the error_code overloads, so a path that cannot be examined raises
  // nothing here. The fallback is purely lexical: "." and ".." are removed, but links are not
  // followed.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) out = abs.lexically_normal();
  // weakly_canonical keeps a trailing separator ("dir/"); drop it so that
  // comparisons and messages see one form.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Compares whole path components, not characters, so with root "/work" the path "/work/a" is
// inside and "/workshop" is not. The root itself counts as inside. Both arguments must already be
// canonical, or a ".." left in p would match by its prefix.
bool lies_inside(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace

fs::path ToolContext::root_path() const { return canonical_of(root.empty() ? fs::path(".") : root); }

fs::path ToolContext::resolve(std::string_view raw) const {
  std::string s = text::trim(raw);
  // Quotes go after the blanks, so blanks just inside the quotes stay part of the name. Input made
  // of quotes alone ends up empty and becomes ".", the root.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  s = s.substr(b, e - b);
  if (s.empty()) s = ".";
  fs::path p(s);
  fs::path base = root_path();
  if (!p.is_absolute()) p = base / p;
  // Canonicalise before the containment test: with root "/w", the input "a/../../x" becomes "/x"
  // and is refused, and a link inside the root is judged by where it leads.
  fs::path real = canonical_of(p);
  if (!allow_outside && !lies_inside(real, base)) {
    throw AccessDenied("路径在工作区之外：" + real.string() + "（可在设置中开启工作区外访问）");
  }
  return real;
}

void ToolContext::audit_safe(const std::string& action, const std::string& target, const std::string& detail,
                             const std::string& status) const {
  if (audit) audit(action, target, detail, status);
}

// The order of the tests decides. "readonly" refuses gated kinds before auto_approve is looked at,
// and "unrestricted" approves before `dangerous` is considered. What remains is approved
// automatically or sent to the user.
Verdict ToolContext::gate(const std::string& kind, const std::string& title, const std::string& detail,
                          const Json& payload, bool dangerous) const {
  const bool gated = kind == GATE_EXEC || kind == GATE_WRITE || kind == GATE_DELETE || kind == GATE_NETWORK;
  const std::string& level = permission_level;
  if (level == "readonly" && gated) return Verdict{false, READONLY_REFUSAL};
  if (level == "unrestricted") {
    audit_safe(kind, title, detail, "auto-approved");
    return Verdict{true, ""};
  }
  bool automatic = false;
  // A dangerous action skips this whole block, so neither "full" nor an auto_approve entry spares
  // it the question.
  if (!dangerous) {
    automatic = auto_approve.count(kind) > 0 || level == "full" ||
                (level == "trusted" && (kind == GATE_WRITE || kind == GATE_DELETE));
  }
  if (automatic) {
    audit_safe(kind, title, detail, "auto-approved");
    return Verdict{true, ""};
  }
  Json request{{"kind", kind}, {"title", title}, {"detail", detail}, {"dangerous", dangerous}, {"run_id", run_id}};
  if (payload.is_object()) {
    for (auto it = payload.begin(); it != payload.end(); ++it) request[it.key()] = it.value();
  }
  // Calling an empty std::function would throw, so a missing hook becomes a refusal with a reason.
  if (!request_approval) return Verdict{false, "无法请求审批"};
  return request_approval(request);
}

}  // namespace qiva::tools
