// The file tools that change text: write_file, apply_patch, batch_replace.
// Each shows its diff at the gate before anything is written, backs up the
// file it overwrites and notes what it wrote.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/text.h"
#include "tools/artifacts.h"
#include "tools/backup.h"
#include "tools/diff.h"
#include "tools/file_tools.h"
#include "tools/glob.h"
#include "tools/shown_path.h"
#include "tools/text_file.h"

namespace qiva::tools {
namespace fs = std::filesystem;

namespace {

// The file limit counts files whose path matches, before their text is searched. A file of exactly
// BATCH_MAX_BYTES is already too large.
constexpr size_t BATCH_MAX_FILES = 300;
constexpr uintmax_t BATCH_MAX_BYTES = 2000000;

// Every non-overlapping occurrence of `find` (not empty) replaced; `count`
// receives their number.
std::string replace_every(std::string_view s, std::string_view find, std::string_view repl, size_t& count) {
  std::string out;
  count = 0;
  size_t pos = 0;
  // The search resumes after the match, so inserted text is not searched again. Replacing "aa" by
  // "b" in "aaa" matches at 0, moves pos to 2 and appends the rest, giving "ba" with count 1. An
  // empty `find` would leave pos where it is and loop forever.
  for (size_t at; (at = s.find(find, pos)) != std::string_view::npos; pos = at + find.size()) {
    out.append(s.substr(pos, at - pos));
    out.append(repl);
    ++count;
  }
  out.append(s.substr(pos));
  return out;
}

Json diff_data(const std::string& shown, const DiffResult& d) {
  return Json{{"path", shown}, {"diff", d.text}, {"diff_rows", d.rows}};
}

// Files under the root matching the pattern, in walk order: a folder's own
// matches first, then its sub-folders in name order. Folders named in
// SKIP_DIRS are not entered (a match below one would be dropped anyway) and
// links to folders are not followed.
struct Matcher {
  GlobPattern pattern;
  fs::path root;
  std::vector<fs::path> kept;

  // `dfd` stays owned by the caller. `segs` holds the folder names from the root down to `dir`,
  // and each push is undone, so it is unchanged on return.
  void walk(int dfd, const fs::path& dir, std::vector<std::string>& segs) {
    std::vector<std::string> names;
    std::vector<std::string> subdirs;
    // closedir also closes the descriptor handed to fdopendir. Working on a duplicate keeps `dfd`
    // usable for the fstatat and openat calls below.
    int fd = ::dup(dfd);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      if (fd >= 0) ::close(fd);
      return;
    }
    std::vector<std::pair<std::string, unsigned char>> items;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") items.emplace_back(name, e->d_type);
    }
    ::closedir(d);
    // readdir gives no fixed order. Sorting makes the order of results, and the choice of files
    // when the limit is reached, repeatable.
    std::sort(items.begin(), items.end());

    for (const auto& [name, type] : items) {
      if (kept.size() >= BATCH_MAX_FILES) return;
      if (is_skip_dir(name)) continue;
      struct stat st {};
      // The first look doesn't follow links, so a link to a folder isn't taken for a folder. An
      // entry that has vanished since the listing is skipped.
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back(name);
        continue;
      }
      bool link = S_ISLNK(st.st_mode);
      // The second look follows the link: `st` now describes its target, so the type and size
      // tests below apply to that. A dangling link fails here, and a link to a folder fails the
      // regular-file test.
      if (link && ::fstatat(dfd, name.c_str(), &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) >= BATCH_MAX_BYTES) continue;
      segs.push_back(name);
      bool hit = glob_match(pattern, segs);
      segs.pop_back();
      if (!hit) continue;
      fs::path full = dir / name;
      if (link) {
        // A link must still lead to a file inside the workspace.
        std::error_code ec;
        fs::path real = fs::canonical(full, ec);
        // rel_to_root giving back the full path is taken to mean that the target lies outside the
        // root.
        if (ec || rel_to_root(root, real) == real.string()) continue;
      }
      kept.push_back(full);
    }
    // Stops where deeper files would have more segments than a non-recursive pattern. With two
    // segments, the root has 0 + 1 < 2 and is descended from, while a folder one level down has 1
    // + 1 = 2 and is not.
    if (!pattern.recursive() && segs.size() + 1 >= pattern.segments.size()) return;
    for (const std::string& name : subdirs) {
      if (kept.size() >= BATCH_MAX_FILES) return;
      // O_NOFOLLOW refuses an entry that has become a link since it was examined above.
      int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      segs.push_back(name);
      walk(sub, dir / name, segs);
      segs.pop_back();
      ::close(sub);
    }
  }
};

}  // namespace

ToolResult write_file(const ToolContext& ctx, const Json& args) {
  fs::path p = ctx.resolve(arg_text(args, "path"));
  std::string content = arg_text(args, "content");
  std::error_code ec;
  // Taken once, before the gate: it decides the approval text, whether a backup is made and
  // whether the artifact counts as modified or created.
  bool existed = fs::exists(p, ec);
  std::string old = existed ? read_text_smart(p) : "";
  std::string shown = _rel(ctx, p);
  DiffResult d = unified_diff(old, content, shown);
  size_t chars = text::length(content);

  Verdict v = ctx.gate(GATE_WRITE, "写入文件 " + shown,
                       "将写入 " + std::to_string(chars) + " 字符" + (existed ? "（覆盖已有文件）" : "（新建文件）"),
                       Json{{"diff", d.text}, {"diff_rows", d.rows}, {"path", shown}});
  if (!v.allowed) return err("写入被拒绝：" + v.reason_or_denied());

  // The backup must come before the write, which replaces the old content. Missing parent folders
  // are also created only after approval, so a refusal leaves the disk as it was.
  if (existed) backup_file(p);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  write_text_utf8(p, content);
  note_artifact(ctx, p, existed ? "modified" : "created");
  return ok("已写入 " + shown + "（" + std::to_string(chars) + " 字符）", diff_data(shown, d));
}

ToolResult apply_patch(const ToolContext& ctx, const Json& args) {
  fs::path p = ctx.resolve(arg_text(args, "path"));
  std::string shown = _rel(ctx, p);
  std::error_code ec;
  if (!fs::exists(p, ec)) return err("文件不存在：" + shown);
  std::string old = read_text_smart(p);
  std::string find = arg_text(args, "find"), repl = arg_text(args, "replace");
  if (find.empty()) return err("find 不能为空");
  // Only the first occurrence is replaced. For "a=1;a=2" with find "a=" and replacement "b=", at
  // is 0 and the result is "b=1;a=2". An empty `find` would match at 0 and merely insert text, so
  // it is rejected above.
  size_t at = old.find(find);
  if (at == std::string::npos) return err("未找到要替换的文本（未做任何修改）");
  std::string updated = old.substr(0, at) + repl + old.substr(at + find.size());
  DiffResult d = unified_diff(old, updated, shown);

  Verdict v = ctx.gate(GATE_WRITE, "修改文件 " + shown, "精确文本替换",
                       Json{{"diff", d.text}, {"diff_rows", d.rows}, {"path", shown}});
  if (!v.allowed) return err("修改被拒绝：" + v.reason_or_denied());

  backup_file(p);
  write_text_utf8(p, updated);
  note_artifact(ctx, p, "modified");
  return ok("已修改 " + shown, diff_data(shown, d));
}

// Works in two passes: the first reads the matching files and gathers their diffs, the second
// writes after a single approval that covers the whole set.
ToolResult batch_replace(const ToolContext& ctx, const Json& args) {
  std::string pattern = arg_text(args, "glob");
  if (pattern.empty()) pattern = "**/*";
  std::string find = arg_text(args, "find"), repl = arg_text(args, "replace");
  if (find.empty()) return err("find 不能为空");

  Matcher m{compile_glob(pattern), ctx.root_path(), {}};
  int fd = ::open(m.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the root can't be opened, the list of matches stays empty and the call goes on with zero
  // files.
  if (fd >= 0) {
    std::vector<std::string> segs;
    m.walk(fd, m.root, segs);
    ::close(fd);
  }

  std::vector<fs::path> hits;
  Json diffs = Json::array();
  for (const fs::path& p : m.kept) {
    std::string old;
    try {
      old = read_text_smart(p);
    } catch (const std::exception&) {
      continue;  // unreadable files are skipped, never fatal
    }
    if (old.find(find) == std::string::npos) continue;
    size_t count = 0;
    std::string updated = replace_every(old, find, repl, count);
    std::string shown = _rel(ctx, p);
    DiffResult d = unified_diff(old, updated, shown);
    diffs.push_back(Json{{"path", shown}, {"diff", d.text}, {"diff_rows", d.rows}, {"count", count}});
    // Kept in step with `diffs`, so the files written later are those whose diffs were shown at
    // the gate.
    hits.push_back(p);
  }

  Verdict v = ctx.gate(GATE_WRITE, "批量替换",
                       "将在 " + std::to_string(hits.size()) + " 个文件中把「" + find + "」替换为「" + repl + "」",
                       Json{{"diffs", diffs}});
  if (!v.allowed) return err("批量替换被拒绝：" + v.reason_or_denied());

  Json files = Json::array();
  for (const fs::path& p : hits) {
    // Each file is backed up just before its own write. If one throws, the earlier files are
    // already replaced and the later ones are untouched.
    backup_file(p);
    size_t count = 0;
    write_text_utf8(p, replace_every(read_text_smart(p), find, repl, count));
    note_artifact(ctx, p, "modified");
    files.push_back(_rel(ctx, p));
  }
  return ok("已在 " + std::to_string(hits.size()) + " 个文件中完成替换", Json{{"files", files}, {"diffs", diffs}});
}

}  // namespace qiva::tools
