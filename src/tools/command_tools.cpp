// run_command: a command line through /bin/sh in the workspace root, with
// live output, a time limit watched even while the command is silent, the
// run's stop flag, and the process group ended on every early stop.
#include "tools/command_tools.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "platform/proc_group.h"
#include "tools/dangerous.h"
#include "tools/processes.h"
#include "tools/registry.h"

namespace qiva::tools {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int command_time_limit(const Json& args) {
  auto it = args.find("timeout");
  long long v = 0;
  if (it != args.end()) {
    if (it->is_number()) {
      double d = it->get<double>();  // NaN and huge values must not reach a cast
      v = !(d > 0) ? 0 : d >= COMMAND_TIMEOUT_MAX ? COMMAND_TIMEOUT_MAX : static_cast<long long>(d);
    }
    else if (it->is_string()) {
      try {
        v = std::stoll(it->get<std::string>());
      } catch (const std::exception&) {
        v = 0;
      }
    }
  }
  if (v <= 0) v = COMMAND_TIMEOUT_DEFAULT;
  return static_cast<int>(std::min<long long>(v, COMMAND_TIMEOUT_MAX));
}

namespace {

std::string arg_text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// Whether the child has ended, without reaping it (its pid stays ours until
// it is reaped, so a kill through the registry cannot hit a reused pid).
bool has_exited(int pid) {
  siginfo_t si;
  std::memset(&si, 0, sizeof si);
  if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return si.si_pid == pid;
}

bool wait_exited(int pid, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::milliseconds(1);
  while (!has_exited(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  return true;
}

// The collected output: only its end is kept (the result shows the last
// MAX_OUTPUT characters), while the whole length is counted for the audit.
struct Collected {
  std::string tail;
  size_t chars = 0;
  void add(std::string_view s) {
    tail.append(s);
    chars += text::length(s);
    if (tail.size() > 8 * MAX_OUTPUT * 4) tail = text::tail(tail, MAX_OUTPUT);
  }
};

// Splits a byte stream into lines at LF, CR LF and CR; each line comes out
// as UTF-8 (invalid bytes as U+FFFD) ending in LF.
struct LineSplitter {
  std::string partial;
  bool after_cr = false;
  template <class F>
  void feed(const char* data, size_t n, F&& on_line) {
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (after_cr) {
        after_cr = false;
        if (c == '\n') continue;  // the LF of a CR LF
      }
      if (c == '\n' || c == '\r') {
        after_cr = c == '\r';
        std::string line = text::sanitize_utf8(partial);
        partial.clear();
        line += '\n';
        if (!on_line(line)) return;
      } else {
        partial += c;
      }
    }
  }
  // The unterminated last line, if any.
  std::string rest() {
    std::string line = text::sanitize_utf8(partial);
    partial.clear();
    return line;
  }
};

}  // namespace

ToolResult run_command(const ToolContext& ctx, const Json& args) {
  const std::string command = text::trim(arg_text(args, "command"));
  if (command.empty()) return err("命令为空");
  const std::string risk = _is_dangerous(command);
  Verdict v = ctx.gate(GATE_EXEC, "执行终端命令", command,
                       Json{{"command", command}, {"risk", risk.empty() ? "常规命令" : risk}}, !risk.empty());
  if (!v.allowed) return err("命令被拒绝：" + v.reason_or_denied());
  const int limit = command_time_limit(args);

  ctx.emit("tool_output", Json{{"run_id", ctx.run_id}, {"text", "$ " + command + "\n"}});

  platform::SpawnSpec launch;
  launch.argv = {"/bin/sh", "-c", command};
  launch.cwd = ctx.root_path().string();
  launch.merge_stderr = true;
  std::string why;
  platform::GroupChild child = platform::spawn_group(launch, &why);
  if (child.pid <= 0) throw std::runtime_error(why);
  _track_proc(ctx.run_id, child.pid);
  // Should anything below throw (a failing event hook), the command must
  // not outlive the tool.
  struct Reaper {
    const std::string& run_id;
    platform::GroupChild& child;
    bool armed = true;
    ~Reaper() {
      if (!armed) return;
      platform::kill_group(child.pid);
      platform::close_fd(child.stdout_fd);
      _untrack_proc(run_id, child.pid);
      platform::wait_child(child.pid, COMMAND_EXIT_WAIT);
    }
  } reaper{ctx.run_id, child};

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(limit);
  Collected out;
  LineSplitter splitter;
  size_t lines = 0;
  bool stopped = false;  // the run was stopped: nothing more is added
  bool done = false;
  auto end_tree = [&] { platform::kill_group(child.pid); };
  auto on_line = [&](const std::string& line) {
    if (ctx.cancelled()) {
      end_tree();
      stopped = done = true;
      return false;
    }
    out.add(line);
    if (++lines <= COMMAND_LIVE_LINES) ctx.emit("tool_output", Json{{"run_id", ctx.run_id}, {"text", line}});
    return true;
  };

  char buf[65536];
  while (!done) {
    auto now = Clock::now();
    if (now >= deadline) {
      end_tree();
      out.add("\n[超时 " + std::to_string(limit) + "s，进程已终止]\n");
      break;
    }
    if (ctx.cancelled()) {  // also while the command is silent
      end_tree();
      stopped = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{child.stdout_fd, POLLIN, 0};
    int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left + 1, 100)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      out.add(std::string("\n[执行异常] poll(): ") + std::strerror(errno) + "\n");
      end_tree();
      break;
    }
    if (pr == 0) continue;
    ssize_t n = ::read(child.stdout_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.add(std::string("\n[执行异常] read(): ") + std::strerror(errno) + "\n");
      end_tree();
      break;
    }
    if (n == 0) {  // output ended
      std::string rest = splitter.rest();
      if (!rest.empty() && !stopped) {
        if (ctx.cancelled()) {
          end_tree();
          stopped = true;
        } else {
          out.add(rest);
          if (++lines <= COMMAND_LIVE_LINES)
            ctx.emit("tool_output", Json{{"run_id", ctx.run_id}, {"text", rest}});
        }
      }
      break;
    }
    splitter.feed(buf, static_cast<size_t>(n), on_line);
  }
  platform::close_fd(child.stdout_fd);

  if (!wait_exited(child.pid, COMMAND_EXIT_WAIT)) {
    end_tree();
    out.add("\n[进程未在预期时间内退出，已强制终止]\n");
  }
  reaper.armed = false;
  _untrack_proc(ctx.run_id, child.pid);
  std::optional<int> code = platform::wait_child(child.pid, COMMAND_EXIT_WAIT);
  const int exit_code = code.value_or(-1);

  ctx.audit_safe("exec", command,
                 "退出码 " + std::to_string(exit_code) + "，输出 " + std::to_string(out.chars) + " 字符",
                 exit_code == 0 ? "ok" : "error");
  return ok("退出码 " + std::to_string(exit_code) + "\n" + text::tail(out.tail, MAX_OUTPUT),
            Json{{"exit_code", exit_code}, {"command", command}});
}

void register_command_tools() {
  register_tool("run_command", run_command);
  register_tool("search_code", search_code);
  register_tool("git_diff", git_diff);
  register_tool("run_tests", run_tests);
}

}  // namespace qiva::tools
