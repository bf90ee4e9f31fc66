/*
 * Runs the service binary as a child process and talks to it over HTTP on the loopback address.
 * Both constructors set the data and home directories and then call start(), which builds the
 * environment, forks and, if asked, polls until the health route answers. pid_ is positive while
 * the child has not been reaped; afterwards it is -1 and wait_exit() gives the stored exit code.
 * The request helpers read the token from the data directory, so the child must have written it
 * first.
 */
#include "support/qiva_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/app.h"

extern char** environ;

namespace qiva::test {
namespace fs = std::filesystem;

// A body that is not JSON gives null, so a test fails on a comparison instead of an exception.
Json HttpResult::json() const { return parse_json_or(body, nullptr); }

std::string HttpResult::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

int pick_free_port() { return server::free_port(); }

QivaProcess::QivaProcess(std::map<std::string, std::string> env, bool wait_ready)
    : own_(std::make_unique<TempDir>()) {
  // The temporary directory is a member, so it is removed only after the destructor's body has
  // stopped the child.
  data_dir_ = own_->path() / "data";
  home_ = own_->path() / "home";
  start(std::move(env), wait_ready);
}

// The directories stay with the caller and are not removed here, so another process can be started
// on the same data.
QivaProcess::QivaProcess(SameData, const fs::path& data_dir, const fs::path& home, std::map<std::string, std::string> env,
                         bool wait_ready)
    : data_dir_(data_dir), home_(home) {
  start(std::move(env), wait_ready);
}

void QivaProcess::start(std::map<std::string, std::string> extra, bool wait_ready) {
  fs::create_directories(home_);
  port_ = pick_free_port();
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Only the first equals sign splits: A=b=c gives the name A and the value b=c.
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["QIVA_DATA_DIR"] = data_dir_.string();
  vars["HOME"] = home_.string();
  vars["XDG_RUNTIME_DIR"] = home_.string();
  vars["XDG_CONFIG_HOME"] = (home_ / ".config").string();
  vars["QIVA_HEADLESS"] = "1";
  vars["QIVA_PORT"] = std::to_string(port_);
  // Applied last, so a test can override any of the defaults above.
  for (auto& [k, v] : extra) vars[k] = v;
  // Keeps the client on the port the child was given; text that is not a number gives 0.
  if (vars.count("QIVA_PORT")) port_ = std::atoi(vars["QIVA_PORT"].c_str());
  std::vector<std::string> envs;
  for (auto& [k, v] : vars)
    if (v != "<unset>") envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into envs, which must not change until the child has called execve. The
  // lists are built before the fork, so the child has no memory to allocate.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = QIVA_BINARY;
  char* argv[] = {bin.data(), nullptr};
  std::string out = (home_ / "stdout.txt").string();
  std::string err = (home_ / "stderr.txt").string();
  // fork + exec rather than posix_spawn: the child must die with the test
  // (PR_SET_PDEATHSIG), and must not hold the test's output pipes open.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit() leaves without running the exit handlers or flushing the buffers copied from the
    // test process.
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(bin.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (pid > 0) pid_ = pid;
  if (!wait_ready || pid_ < 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // generous: sanitizer builds under load start slowly
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // A child that exits early ends the wait at once, with ready_ left unset and the code stored
    // for wait_exit().
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      pid_ = -1;
      return;
    }
    // The token is needed for the health request, so there is no point in connecting before its
    // file exists.
    if (fs::exists(data_dir_ / "api-token")) {
      httplib::Client c("127.0.0.1", port_);
      c.set_connection_timeout(1);
      auto r = c.Get("/api/health", {{"X-Qiva-Token", token()}});
      if (r && r->status == 200) {
        ready_ = true;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

QivaProcess::~QivaProcess() { terminate(); }

void QivaProcess::terminate() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A negative result means the child is still running after 5 seconds. It is then killed, and the
  // blocking waitpid() reaps it so that no zombie is left.
  if (wait_exit(5) < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// Returns the stored code if the child has already been reaped, and -1 if it is still running when
// the time is up.
int QivaProcess::wait_exit(double seconds) {
  if (pid_ <= 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is reported as in a shell: SIGTERM, number 15, gives 143.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string QivaProcess::token() const { return read_file(data_dir_ / "api-token"); }

std::string QivaProcess::log_text() const { return read_file(data_dir_ / "logs" / "qiva.log"); }

httplib::Client QivaProcess::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60);
  return c;
}

static HttpResult wrap(const httplib::Result& r) {
  HttpResult out;
  // No response at all, such as a refused connection, gives a default result instead of an
  // exception.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}

HttpResult QivaProcess::get(const std::string& path, httplib::Headers headers, bool with_token) const {
  // The headers are a copy, so the caller's set stays without the token.
  if (with_token) headers.emplace("X-Qiva-Token", token());
  return wrap(client().Get(path, headers));
}

// Sends the body exactly as given, which lets a test post broken JSON or an oversized body.
HttpResult QivaProcess::post_raw(const std::string& path, const std::string& body, const std::string& type,
                                 httplib::Headers headers, bool with_token) const {
  if (with_token) headers.emplace("X-Qiva-Token", token());
  return wrap(client().Post(path, headers, body, type));
}

HttpResult QivaProcess::post(const std::string& path, const Json& body, bool with_token) const {
  return post_raw(path, dump_json(body), "application/json", {}, with_token);
}

HttpResult QivaProcess::patch(const std::string& path, const Json& body) const {
  return wrap(client().Patch(path, {{"X-Qiva-Token", token()}}, dump_json(body), "application/json"));
}

HttpResult QivaProcess::del(const std::string& path) const {
  return wrap(client().Delete(path, {{"X-Qiva-Token", token()}}));
}

}  // namespace qiva::test
