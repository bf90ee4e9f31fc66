// Starts the real qiva binary headless on a free port with its own data
// folder and HOME, and talks to it over HTTP.
#pragma once
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "support/temp_dir.h"

namespace qiva::test {

struct HttpResult {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  Json json() const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const;
};

class QivaProcess {
 public:
  // `env` adds or overrides environment variables of the child.
  explicit QivaProcess(std::map<std::string, std::string> env = {}, bool wait_ready = true);
  // Shares another process's data folder (a second start on the same store).
  struct SameData {};
  QivaProcess(SameData, const std::filesystem::path& data_dir, const std::filesystem::path& home,
              std::map<std::string, std::string> env = {}, bool wait_ready = true);
  ~QivaProcess();

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& home() const { return home_; }
  std::string token() const;
  bool ready() const { return ready_; }
  // Waits for the process to end and returns its exit code (-1 on time-out).
  int wait_exit(double seconds);
  void terminate();
  std::string log_text() const;

  // Requests with the token header (unless `with_token` is false).
  HttpResult get(const std::string& path, httplib::Headers headers = {}, bool with_token = true) const;
  HttpResult post(const std::string& path, const Json& body, bool with_token = true) const;
  HttpResult post_raw(const std::string& path, const std::string& body, const std::string& type,
                      httplib::Headers headers = {}, bool with_token = true) const;
  HttpResult patch(const std::string& path, const Json& body) const;
  HttpResult del(const std::string& path) const;
  httplib::Client client() const;

 private:
  void start(std::map<std::string, std::string> env, bool wait_ready);
  std::unique_ptr<TempDir> own_;
  std::filesystem::path data_dir_, home_;
  int port_ = 0;
  int pid_ = -1;
  bool ready_ = false;
  int exit_code_ = -1;
};

// A free TCP port on 127.0.0.1.
int pick_free_port();

}  // namespace qiva::test
