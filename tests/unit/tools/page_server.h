// A local HTTP server on a free port of 127.0.0.1 for the life of the object,
// serving the routes the test installs.
#pragma once
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qiva::test {

class PageServer {
 public:
  explicit PageServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qiva::test
