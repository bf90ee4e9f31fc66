// The read-only file tools: list_files and read_file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/text.h"
#include "tools/file_tools.h"
#include "tools/shown_path.h"
#include "tools/text_file.h"

namespace qiva::tools {
namespace fs = std::filesystem;

namespace {

constexpr size_t LIST_PER_FOLDER = 100;  // folders and files shown per folder, each
constexpr size_t LIST_MAX_ENTRIES = 600;
// The text shows fewer lines than the record has entries; the rest are found only under `entries`.
constexpr size_t LIST_TEXT_LINES = 200;
constexpr size_t READ_MAX_LINES = 400;

// The root is shown as ".", so names directly below it stay bare: "src" and not "./src". A base
// already ending in a slash doesn't get a second one.
std::string join_shown(const std::string& base, const std::string& name) {
  if (base == ".") return name;
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

struct Lister {
  // Folders are listed while level < depth. With depth 2, levels 0 and 1 list folders and files,
  // and level 2 lists files only and goes no deeper.
  long long depth;
  Json entries = Json::array();

  void add(const std::string& name, const char* type, const std::string& path, uint64_t size) {
    Json e = Json::object();
    e["name"] = name;
    e["type"] = type;
    e["path"] = path;
    e["size"] = size;
    entries.push_back(std::move(e));
  }

  // Top-down, depth-first in name order. Returns false once enough entries
  // have been gathered.
  bool walk(int dfd, const std::string& shown, long long level) {
    struct Sub {
      std::string name;
      bool enter;  // a link to a folder is listed but not entered
    };
    std::vector<Sub> dirs;
    std::vector<std::string> files;
    // closedir will close this duplicate, leaving the caller's descriptor open for the fstatat and
    // openat calls that follow.
    int fd = ::dup(dfd);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      if (fd >= 0) ::close(fd);
      // An unreadable folder counts as empty. Returning false would end the walk for its siblings
      // as well.
      return true;
    }
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR, link = e->d_type == DT_LNK;
      // Other entries already have a usable type, which saves a stat call for each. The first stat
      // follows links to learn whether they lead to a folder, and the second doesn't, so that a
      // link is still recognised where the file system reports no type.
      if (e->d_type == DT_UNKNOWN || link) {
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) is_dir = true;
        if (e->d_type == DT_UNKNOWN && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          link = S_ISLNK(st.st_mode);
      }
      if (is_dir)
        dirs.push_back({name, !link});
      else
        files.push_back(name);
    }
    ::closedir(d);

    std::erase_if(dirs, [](const Sub& s) {
      return is_skip_dir(s.name) || s.name.starts_with(".qiva") || s.name.starts_with(".hestan");
    });
    std::sort(dirs.begin(), dirs.end(), [](const Sub& a, const Sub& b) { return a.name < b.name; });
    std::sort(files.begin(), files.end());
    if (level >= depth) dirs.clear();

    for (size_t i = 0; i < dirs.size() && i < LIST_PER_FOLDER; ++i)
      add(dirs[i].name, "dir", join_shown(shown, dirs[i].name), 0);
    for (size_t i = 0; i < files.size() && i < LIST_PER_FOLDER; ++i) {
      struct stat st {};
      // Follows links, so a linked file shows its target's size. A failed lookup, such as a
      // dangling link, shows 0.
      uint64_t size = ::fstatat(dfd, files[i].c_str(), &st, 0) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      add(files[i], "file", join_shown(shown, files[i]), size);
    }
    // The test is "greater than", so that an overfull list can be told from one with exactly 600
    // entries. One folder adds at most 200, so the list can reach 800 before it is cut in
    // list_files.
    if (entries.size() > LIST_MAX_ENTRIES) return false;

    for (const Sub& s : dirs) {
      if (!s.enter) continue;
      int sub = ::openat(dfd, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      bool more = walk(sub, join_shown(shown, s.name), level + 1);
      ::close(sub);
      // Passes the stop upward through each level, after the descriptor opened here has been
      // closed.
      if (!more) return false;
    }
    return true;
  }
};

std::string listing_line(const Json& e) {
  bool dir = e["type"] == "dir";
  std::string size = dir ? "-" : std::to_string(e["size"].get<uint64_t>());
  char pad[32];
  // Right-aligns the size to ten columns, so 512 is preceded by seven spaces. Folders show "-" in
  // the same column.
  std::snprintf(pad, sizeof pad, "%10s", size.c_str());
  return std::string(dir ? "D" : "F") + "  " + pad + "  " + e["path"].get<std::string>();
}

}  // namespace

ToolResult list_files(const ToolContext& ctx, const Json& args) {
  std::string raw = arg_text(args, "path");
  if (raw.empty()) raw = ".";
  fs::path p = ctx.resolve(raw);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (!fs::exists(st)) return err("路径不存在：" + raw);
  std::string shown = _rel(ctx, p);
  // A path to a file is answered with a one-entry list, so the caller finds `entries` in either
  // case.
  if (!fs::is_directory(st)) {
    uintmax_t size = fs::file_size(p, ec);
    Json e = Json::object();
    e["name"] = p.filename().string();
    e["type"] = "file";
    e["size"] = ec ? 0 : size;
    e["path"] = shown;
    return ok(raw + " 是文件", Json{{"entries", Json::array({e})}});
  }

  long long depth = arg_int(args, "depth", 0);
  // An absent depth and an explicit 0 both mean 2. Other values are limited to 1 to 4, so -3 gives
  // 1 and 9 gives 4.
  if (depth == 0) depth = 2;
  depth = std::clamp(depth, 1LL, 4LL);

  Lister lister{depth};
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "list(" + p.string() + ")");
  lister.walk(fd, shown, 0);
  ::close(fd);

  Json& all = lister.entries;
  std::string text;
  // The text must be built before the entries are moved into the result below, since listing_line
  // reads their members.
  for (size_t i = 0; i < all.size() && i < LIST_TEXT_LINES; ++i) {
    if (i) text += '\n';
    text += listing_line(all[i]);
  }
  if (all.empty()) text = "（空目录）";
  // True only if the walk gathered more than the limit; exactly 600 entries form a complete list.
  bool truncated = all.size() > LIST_MAX_ENTRIES;
  Json shown_entries = Json::array();
  for (size_t i = 0; i < all.size() && i < LIST_MAX_ENTRIES; ++i) shown_entries.push_back(std::move(all[i]));
  return ok(text, Json{{"entries", std::move(shown_entries)}, {"root", shown}, {"truncated", truncated}});
}

ToolResult read_file(const ToolContext& ctx, const Json& args) {
  fs::path p = ctx.resolve(arg_text(args, "path"));
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (fs::is_directory(st)) return err("目标是目录，无法读取");
  if (!fs::exists(st)) return err("文件不存在：" + _rel(ctx, p));
  uintmax_t size = fs::file_size(p, ec);
  if (ec) size = 0;
  if (size > READ_FILE_MAX_BYTES) return err("文件超过 3MB，请使用文件浏览器分段查看");

  std::string content = read_text_smart(p);
  // The lines are views, so `content` must stay alive and unchanged until the output is assembled.
  std::vector<std::string_view> lines = split_lines(content);
  long long start = arg_int(args, "start_line", 0);
  if (start == 0) start = 1;
  start = std::max(start, 1LL);
  std::string out;
  size_t first = static_cast<size_t>(start - 1);
  for (size_t i = first; i < lines.size() && i < first + READ_MAX_LINES; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  // The character limit applies after the line limit, so long lines can end the text early.
  // `lines` is the total for the whole file, which lets a caller work out whether to ask for a
  // further part.
  return ok(text::cut(out, MAX_READ),
            Json{{"path", _rel(ctx, p)}, {"lines", lines.size()}, {"start", start}, {"size", size}});
}

}  // namespace qiva::tools
