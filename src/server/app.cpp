/*
 * Builds the local HTTP service and runs it on a detached thread bound to 127.0.0.1. Each request
 * passes the guard before routing, and exceptions from handlers are turned into JSON answers in
 * one place. The thread binds the port, runs the start-up steps, listens until stopped and then
 * runs the shut-down steps. Callers follow this through the two atomic flags of the shared handle.
 */
#include "server/app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/json.h"
#include "core/log.h"
#include "server/guard.h"
#include "server/http.h"
#include "server/pool.h"
#include "server/routes.h"
#include "server/startup.h"

namespace qiva::server {

std::atomic<int> SERVER_PORT{0};

// 64 MiB, or 67,108,864 bytes; httplib refuses larger request bodies.
constexpr size_t MAX_BODY = 64ull * 1024 * 1024;

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved and a later bind can still fail.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket(): cannot open a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  if (!port) throw std::runtime_error("bind(127.0.0.1:0): no free port");
  return port;
}

// Keeps a missing header (nullopt) apart from one sent empty; get_header_value alone gives "" for
// both.
static std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// A wrong token in the header does not end the check: the cookie is still tried.
static bool request_has_token(const httplib::Request& req) {
  if (req.has_header(TOKEN_HEADER) && token_matches(req.get_header_value(TOKEN_HEADER))) return true;
  if (req.has_header("Cookie") && token_matches(cookie_value(req.get_header_value("Cookie"), TOKEN_COOKIE)))
    return true;
  return false;
}

// Host and origin first, then the token, then the two safety headers on
// every answer that passes.
static httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
  if (auto refusal = check_host_origin(header(req, "Host"), header(req, "Origin"))) {
    send_json(res, {{"error", *refusal}}, 403);
    return httplib::Server::HandlerResponse::Handled;
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // A token in the address is traded for a cookie, which the browser sends back only from its next
  // request on. That is why /lab-files also accepts the query token directly: the first request
  // has no cookie yet. Elsewhere a query token does not satisfy the check below.
  bool query_token = req.has_param("token") && token_matches(req.get_param_value("token"));
  if (query_token && (req.path == "/" || req.path.starts_with("/lab-files")))
    res.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + api_token() +
                                     "; HttpOnly; SameSite=Strict; Path=/");
  if (needs_token(req.path) && !request_has_token(req) && !(query_token && req.path.starts_with("/lab-files"))) {
    send_json(res, {{"error", "unauthorized"}}, 401);
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// Rethrowing is the way to get the type back from the exception_ptr. Only the texts of QueryError
// and BodyError reach the client; other exceptions are logged and answered with the general text.
static void on_exception(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  std::string what = "Internal Server Error";
  int status = 500;
  try {
    std::rethrow_exception(ep);
  } catch (const QueryError& e) {
    status = 422;
    what = e.what();
  } catch (const BodyError& e) {
    what = e.what();
  } catch (const std::exception& e) {
    log::get("qiva.server")->error("{} {} failed: {}", req.method, req.path, e.what());
  } catch (...) {
    log::get("qiva.server")->error("{} {} failed", req.method, req.path);
  }
  send_json(res, {{"detail", what}}, status);
}

std::unique_ptr<httplib::Server> create_server(int) {
  auto svr = std::make_unique<httplib::Server>();
  // httplib takes ownership of the pool returned here.
  svr->new_task_queue = [] { return new ElasticPool(8, 1024); };
  svr->set_payload_max_length(MAX_BODY);
  svr->set_keep_alive_timeout(5);
  svr->set_read_timeout(30);
  svr->set_pre_routing_handler(guard);
  svr->set_exception_handler(on_exception);
  register_routes(*svr);
  return svr;
}

// Makes listen_after_bind return on the service thread, which then runs the shut-down steps. It
// does not wait for them; should_exit turns true when they are over.
void ServerHandle::stop() {
  if (http) http->stop();
}

std::shared_ptr<ServerHandle> start_server(int port) {
  SERVER_PORT = port;
  auto handle = std::make_shared<ServerHandle>();
  handle->http = create_server(port);
  // The lambda holds its own reference, so the server outlives a caller that drops the handle.
  std::thread([handle, port] {
    auto logger = log::get("qiva.server");
    try {
      // Binding comes first, so a taken port ends the thread before any start-up step has run and
      // there is nothing to shut down.
      if (!handle->http->bind_to_port("127.0.0.1", port)) {
        logger->error("cannot listen on 127.0.0.1:{}", port);
        handle->should_exit = true;
        return;
      }
      run_startup_steps();
      handle->started = true;
      handle->http->listen_after_bind();
    } catch (const std::exception& e) {
      logger->error("service start-up failed: {}", e.what());
    }
    // Also reached when a start-up step threw. should_exit is set last, so whoever sees it after a
    // successful bind knows the shut-down steps have ended.
    try {
      run_shutdown_steps();
    } catch (...) {
    }
    handle->should_exit = true;
  }).detach();
  for (int i = 0; i < 60 && !handle->started && !handle->should_exit; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return handle;
}

}  // namespace qiva::server
