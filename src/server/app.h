// The local service: creating, starting and stopping it.
#pragma once
#include <atomic>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace qiva::server {

// The port given to start_server (0 before); previews build addresses on it.
extern std::atomic<int> SERVER_PORT;

// A running (or failed) service.
struct ServerHandle {
  std::unique_ptr<httplib::Server> http;
  std::atomic<bool> started{false};
  std::atomic<bool> should_exit{false};
  // Stops accepting requests and runs the shut-down step.
  void stop();
};

// A port that was free on 127.0.0.1 when asked.
int free_port();
// The service with every route registered; not yet listening.
std::unique_ptr<httplib::Server> create_server(int port);
// Starts the service on a background thread and waits up to 60 × 0.1 s for
// it to be ready. Check `started` on the result.
std::shared_ptr<ServerHandle> start_server(int port);

}  // namespace qiva::server
