/*
 * Decides where the program keeps its data and prepares that folder. is_packaged selects between
 * per-user storage and the source tree, data_root turns the choice into an existing canonical
 * folder, and ensure_layout fills it with subfolders and samples. The packaged decision is made
 * once and kept, while data_root reads the environment and touches the disk on each call.
 */
#include "config/paths.h"

#include <fstream>
#include <sstream>

#include "core/text.h"
#include "platform/paths.h"

namespace qiva::config {
namespace fs = std::filesystem;

bool is_packaged() {
  static const bool packaged = [] {
    fs::path src = QIVA_SOURCE_ROOT;
    fs::path exe = platform::exe_path();
    std::error_code ec;
    // Without the source tree on this machine the program cannot be a development run.
    if (!fs::exists(src / "CMakeLists.txt", ec)) return true;
    // The comparison is by path text. With sources in /w/qiva, an executable /w/qiva/build/app
    // gives "build/app" and counts as development; /opt/app gives a path starting with ".." and
    // counts as packaged. An empty result means that no relative path exists.
    auto rel = exe.lexically_relative(fs::weakly_canonical(src, ec));
    return rel.empty() || rel.native().starts_with("..");
  }();
  return packaged;
}

fs::path app_root() {
  if (is_packaged()) return platform::exe_path().parent_path();
  std::error_code ec;
  return fs::weakly_canonical(QIVA_SOURCE_ROOT, ec);
}

// The first variable that is set and not empty wins; otherwise the folder is .local/share under
// the home directory.
fs::path local_data_base() {
  for (const char* var : {"LOCALAPPDATA", "XDG_DATA_HOME"}) {
    std::string v = platform::env(var);
    if (!v.empty()) return v;
  }
  return platform::home_dir() / ".local" / "share";
}

fs::path default_data_dir() { return local_data_base() / "Qiva" / "data"; }
fs::path legacy_data_dir() { return local_data_base() / "HestanAgent" / "data"; }

void copy_legacy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  // An error while listing ends the copy of this folder, whereas e2 is new for each entry, so one
  // failed file does not stop its siblings.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (name == "webview" || name == "webview-profile") continue;
    std::error_code e2;
    // A link to a folder is copied as a link instead of being entered, which avoids endless
    // recursion through link cycles.
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      copy_legacy_tree(p, to / name);
    } else {
      fs::copy(p, to / name, fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, e2);
    }
  }
}

fs::path data_root() {
  fs::path dir;
  std::string custom = platform::env("QIVA_DATA_DIR");
  if (!custom.empty()) {
    dir = platform::expand_user(custom);
  } else if (is_packaged()) {
    dir = default_data_dir();
  } else {
    dir = app_root() / "data";
  }
  // Has to run before the folder is created: its absence is the sign that nothing was copied yet,
  // and once it exists the copy is not repeated.
  if (!fs::exists(dir) && is_packaged() && fs::is_directory(legacy_data_dir()))
    copy_legacy_tree(legacy_data_dir(), dir);
  fs::create_directories(dir);
  // canonical requires an existing path, so it follows the creation.
  return fs::canonical(fs::absolute(dir));
}

static void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw fs::filesystem_error("open", p, std::make_error_code(std::errc::permission_denied));
  out << content;
}

static std::string readme_text(const char* third_line) {
  return std::string("# Welcome to Qiva\n\n") + third_line +
         "\n\n- `notes/` 存放速记导出\n"
         "- 你可以在左侧项目菜单中把任意本地目录添加为工作区\n"
         "- 所有文件操作均被限制在当前工作区内，并写入审计日志\n";
}

static const char* WELCOME_MD =
    "# 快速上手\n\n"
    "1. 选择工作模式：只读问答 / 先规划再执行 / 直接执行。\n"
    "2. 在设置中接入任意 OpenAI 兼容模型，或直接使用本地离线命令模式。\n"
    "3. 所有敏感操作都会弹出审批，并在审计日志留痕。\n";

static const char* HELLO_PY =
    "\"\"\"示例文件：可以在文件浏览器中打开和编辑，也可以让智能体修改它。\"\"\"\n"
    "\n"
    "\n"
    "def greet(name: str) -> str:\n"
    "    return f\"Hello, {name}!\"\n"
    "\n"
    "\n"
    "if __name__ == \"__main__\":\n"
    "    print(greet(\"Qiva\"))\n";

// Can run at every start, since existing folders are left alone. README.md marks a prepared
// workspace: while it exists, deleted sample files are not written again.
Json ensure_layout() {
  fs::path root = data_root();
  Json out = Json::object();
  out["root"] = root.string();
  for (const char* sub : {"workspace", "logs", "recordings", "extensions", "exports", "tmp"}) {
    fs::create_directories(root / sub);
    out[sub] = (root / sub).string();
  }
  fs::path ws = root / "workspace";
  fs::path readme = ws / "README.md";
  if (!fs::exists(readme)) {
    write_file(readme, readme_text("这是 Qiva 首次启动自动创建的工作区。"));
    fs::create_directories(ws / "notes");
    fs::create_directories(ws / "src");
    write_file(ws / "src" / "hello.py", HELLO_PY);
    write_file(ws / "notes" / "welcome.md", WELCOME_MD);
  } else {
    try {
      std::ifstream in(readme, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string content = ss.str();
      // Only a README that still opens with the legacy heading is replaced. The new text has
      // another heading, so later starts leave it alone.
      if (text::valid_utf8(content) &&
          text::trim_left(content).starts_with("# Welcome to Hestan Agent"))
        write_file(readme, readme_text("这是 Qiva 的工作区。"));
    } catch (...) {
      // A README that cannot be read or rewritten is left as it is.
    }
  }
  return out;
}

}  // namespace qiva::config
