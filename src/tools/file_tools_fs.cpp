// The file tools that change folders and places: create_dir, delete_path
// (into the recycle folder, never erased) and move_path.
#include <system_error>

#include "tools/backup.h"
#include "tools/file_ops.h"
#include "tools/file_tools.h"
#include "tools/shown_path.h"

namespace qiva::tools {
namespace fs = std::filesystem;

ToolResult create_dir(const ToolContext& ctx, const Json& args) {
  fs::path p = ctx.resolve(arg_text(args, "path"));
  std::string shown = _rel(ctx, p);
  Verdict v = ctx.gate(GATE_WRITE, "创建目录 " + shown, "目录创建", Json{{"path", shown}});
  if (!v.allowed) return err("创建被拒绝：" + v.reason_or_denied());
  // Creates missing parent folders too and accepts a folder that already exists, so repeating the
  // call still succeeds.
  fs::create_directories(p);
  return ok("已创建目录 " + shown);
}

ToolResult delete_path(const ToolContext& ctx, const Json& args) {
  fs::path p = ctx.resolve(arg_text(args, "path"));
  std::error_code ec;
  if (!fs::exists(p, ec)) return err("路径不存在");
  // Tested before the gate, so deleting the root can't be approved.
  if (p == ctx.root_path()) return err("拒绝删除工作区根目录");
  std::string shown = _rel(ctx, p);
  Verdict v = ctx.gate(GATE_DELETE, "删除 " + shown, "文件将移入应用回收站（可恢复）", Json{{"path", shown}});
  if (!v.allowed) return err("删除被拒绝：" + v.reason_or_denied());
  return ok("已移入回收站：" + move_to_trash(p));
}

ToolResult move_path(const ToolContext& ctx, const Json& args) {
  fs::path src = ctx.resolve(arg_text(args, "src"));
  fs::path dst = ctx.resolve(arg_text(args, "dst"));
  std::error_code ec;
  if (!fs::exists(src, ec)) return err("源路径不存在");
  std::string shown_dst = _rel(ctx, dst);
  Verdict v = ctx.gate(GATE_WRITE, "移动 " + _rel(ctx, src) + " → " + shown_dst, "文件移动");
  if (!v.allowed) return err("移动被拒绝：" + v.reason_or_denied());

  if (dst.has_parent_path()) fs::create_directories(dst.parent_path());
  fs::path target = dst;
  // An existing folder as destination means "move into it": "a.txt" moved to "docs" goes to
  // "docs/a.txt". The equivalence test leaves out a folder named as its own destination, which
  // would otherwise be sent inside itself.
  if (fs::is_directory(dst, ec) && !fs::equivalent(src, dst, ec)) {
    target = dst / src.filename();
    // Moving into a folder doesn't replace anything there. Checking the link status makes a
    // dangling link count as a taken name too.
    if (fs::exists(fs::symlink_status(target, ec)))
      throw std::system_error(std::make_error_code(std::errc::file_exists), "move(" + target.string() + ")");
  } else if (fs::is_regular_file(dst, ec) && !fs::is_directory(src, ec) && !fs::equivalent(src, dst, ec)) {
    // The file that the move replaces is kept like any other overwrite.
    backup_file(dst);
  }
  // move_replace overwrites without asking, so the clash test and the backup above have to come
  // first.
  move_replace(src, target);
  return ok("已移动到 " + shown_dst);
}

}  // namespace qiva::tools
