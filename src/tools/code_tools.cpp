// search_code, git_diff and run_tests.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/text.h"
#include "platform/proc_group.h"
#include "platform/process.h"
#include "tools/code_search.h"
#include "tools/command_tools.h"
#include "tools/text_file.h"

namespace qiva::tools {

namespace fs = std::filesystem;

namespace {

// A missing or null argument reads as an empty string, and a value that is not a string becomes
// its JSON text, so a query given as the number 42 searches for "42".
std::string arg_text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// The path as shown to the model: relative to the root with "/" separators
// ("." for the root), else absolute.
std::string shown_path(const fs::path& root, const fs::path& p) {
  auto r = root.native();
  auto s = p.native();
  if (s == r) return ".";
  // The character after the prefix must be a separator: with root "/w/app", "/w/app/src/a.c" is
  // shown as "src/a.c", but "/w/app2/a.c" stays absolute. A root that itself ends in "/" already
  // includes that separator, hence the two offsets.
  if (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && (r.back() == '/' || s[r.size()] == '/'))
    return s.substr(r.back() == '/' ? r.size() : r.size() + 1);
  return s;
}

struct Captured {
  int exit_code = -1;
  std::string out, err;
};

// Runs a command line through /bin/sh in `cwd`, standard output and error
// apart, within `timeout` seconds (then the group is ended and this throws).
Captured capture(const std::string& command, const fs::path& cwd, int timeout) {
  platform::SpawnSpec launch;
  launch.argv = {"/bin/sh", "-c", command};
  launch.cwd = cwd.string();
  std::string why;
  platform::GroupChild child = platform::spawn_group(launch, &why);
  if (child.pid <= 0) throw std::runtime_error(why);
  // One deadline covers reading the output and waiting for the exit, so a command that keeps
  // printing gains no extra time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  Captured c;
  char buf[65536];
  bool timed_out = false;
  // Both pipes are drained in the same loop. Reading one to its end first could deadlock, with the
  // child blocked on writing to the other, full pipe.
  while (child.stdout_fd >= 0 || child.stderr_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // poll() ignores entries with a negative descriptor and reports no events for them, so a
    // stream that has ended can keep its slot. Slot 0 stays standard output and slot 1 standard
    // error.
    pollfd fds[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
    int pr = ::poll(fds, 2, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive while data is still in the pipe, so it leads to a read too; only a
      // read that returns nothing ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      int& fd = i == 0 ? child.stdout_fd : child.stderr_fd;
      if (n <= 0) platform::close_fd(fd);
      else (i == 0 ? c.out : c.err).append(buf, static_cast<size_t>(n));
    }
  }
  platform::close_fd(child.stdout_fd);
  platform::close_fd(child.stderr_fd);
  if (timed_out) {
    // The whole group is ended, not just the shell, because the shell may have started further
    // processes. The wait that follows collects the child.
    platform::kill_group(child.pid);
    platform::wait_child(child.pid, 10);
    throw std::runtime_error("命令超时（" + std::to_string(timeout) + " 秒）：" + command);
  }
  // A process can close its output and go on running, so it gets what is left of the deadline to
  // exit, and never a negative time.
  auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  auto code = platform::wait_child(child.pid, std::max(0.0, left));
  if (!code) {
    platform::kill_group(child.pid);
    platform::wait_child(child.pid, 10);
    throw std::runtime_error("命令超时（" + std::to_string(timeout) + " 秒）：" + command);
  }
  c.exit_code = *code;
  return c;
}

// Line breaks as LF.
std::string as_lf(std::string s) {
  // CR LF has to go first: replacing single CRs first would turn each CR LF into two line breaks.
  s = text::replace_all(std::move(s), "\r\n", "\n");
  return text::replace_all(std::move(s), "\r", "\n");
}

// POSIX shell quoting: the text inside single quotes, each quote as '\''.
std::string sh_quote(const std::string& s) { return "'" + text::replace_all(s, "'", "'\\''") + "'"; }

}  // namespace

ToolResult search_code(const ToolContext& ctx, const Json& args) {
  const std::string query = arg_text(args, "query");
  if (query.empty()) return err("搜索关键词为空");
  std::string raw = arg_text(args, "path");
  fs::path start = ctx.resolve(raw.empty() ? "." : raw);
  fs::path root = ctx.root_path();
  CodeSearchOptions opts;
  // Capturing root by reference works because both it and opts live until this function returns,
  // after the search has finished.
  opts.shown = [&root](const fs::path& p) { return shown_path(root, p); };
  opts.decode = [](const fs::path&, const std::string& bytes) { return decode_text(bytes); };
  CodeSearchOutcome found = search_code_tree(start, query, opts);
  std::string out;
  for (const auto& r : found.results) {
    if (!out.empty()) out += '\n';
    out += r["path"].get<std::string>() + ":" + std::to_string(r["line"].get<size_t>()) + ": " +
           r["text"].get<std::string>();
  }
  // Only the text changes when nothing matched; the data still carries an empty result list and
  // the count.
  if (found.results.empty()) out = "未找到匹配（扫描 " + std::to_string(found.scanned) + " 个文件）";
  return ok(out, Json{{"results", found.results}, {"scanned", found.scanned}});
}

ToolResult git_diff(const ToolContext& ctx, const Json&) {
  Captured c;
  // capture throws when the command cannot be started or runs out of time; both become an error
  // result here.
  try {
    c = capture("git diff --no-color", ctx.root_path(), GIT_DIFF_TIMEOUT);
  } catch (const std::exception& e) {
    return err(std::string("git diff 失败：") + e.what());
  }
  std::string out = as_lf(text::sanitize_utf8(c.out));
  std::string error = as_lf(text::sanitize_utf8(c.err));
  // Git writes "fatal: not a git repository" or, for diff, "warning: Not a
  // git repository": letter case must not matter.
  if (c.exit_code != 0 && text::lower(error).find("not a git repository") != std::string::npos)
    return err("当前工作区不是 Git 仓库");
  // The text keeps only the end of a long diff, while the data holds all of it.
  return ok(out.empty() ? "（工作区没有未提交改动）" : text::tail(out, MAX_OUTPUT),
            Json{{"diff", out}, {"stderr", error}});
}

// The order decides for mixed projects: a package.json wins over any Python marker. The error_code
// overloads make a path that cannot be examined count as absent instead of throwing.
std::string detect_test_command(const fs::path& root) {
  std::error_code ec;
  if (fs::exists(root / "package.json", ec))
    return fs::is_directory(root / "node_modules", ec) ? "npm test -- --runInBand" : "npm test";
  if (fs::exists(root / "pytest.ini", ec) || fs::exists(root / "pyproject.toml", ec) ||
      fs::is_directory(root / "tests", ec)) {
    fs::path venv = root / ".venv" / "bin" / "python";
    // The command goes through a shell, so a workspace path with spaces or quotes must be quoted
    // to stay one word.
    if (fs::exists(venv, ec)) return sh_quote(venv.string()) + " -m pytest -q";
    // Debian and others ship only "python3" unless told otherwise.
    bool plain = !platform::find_on_path("python").empty() || platform::find_on_path("python3").empty();
    return plain ? "python -m pytest -q" : "python3 -m pytest -q";
  }
  return "";
}

ToolResult run_tests(const ToolContext& ctx, const Json&) {
  std::string command = detect_test_command(ctx.root_path());
  if (command.empty()) return err("未检测到测试配置（pytest.ini / pyproject.toml / tests/ / package.json）");
  // Going through run_command gives the tests the same approval step, live output and stop
  // handling as any other command.
  return run_command(ctx, Json{{"command", command}, {"timeout", RUN_TESTS_TIMEOUT}});
}

}  // namespace qiva::tools
