/*
 * Exercises the HTTP client against a real local server, from plain requests to the ways a
 * transfer can fail. An answer with an error status is returned as a response, while transport
 * trouble is thrown as a TransportError whose kind the tests compare. Each test owns a Server,
 * which runs its listener on a thread of its own and offers routes that loop, overflow, stall or
 * trickle.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using namespace qiva;

namespace {

class Server {
 public:
  Server() {
    s.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", req.get_header_value("X-Test"));
      res.set_content("hello", "text/html; charset=\"GBK\"");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, req.get_header_value("Content-Type"));
    });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'b'), "text/plain"); });
    // Sends one byte at once and then goes silent, so the client has a started answer whose next
    // read never completes.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t off, httplib::DataSink& sink) {
        if (off == 0) {
          sink.write("x", 1);
          return true;
        }
        // Short sleeps let the worker notice stop_all soon; returning false ends the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !stop_all;
      });
    });
    // A byte arrives every 50 ms, so a limit on the gap between reads is never reached. Only a
    // limit on the whole request, or a cancel, can end it.
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.write("t", 1);
        return !stop_all;
      });
    });
    // Binding before the thread starts makes the port known by the time url() is used. The
    // constructor then waits until the server is running, so a test's first request finds it
    // listening.
    port = s.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { s.listen_after_bind(); });
    while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // The flag goes first so that the endless answers finish, then the listener is stopped and its
    // thread joined. A std::thread destroyed while still joinable would end the process.
    stop_all = true;
    s.stop();
    t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::atomic<bool> stop_all{false};

 private:
  httplib::Server s;
  int port = 0;
  std::thread t;
};

}  // namespace

TEST(HttpClient, GetWithHeadersAndCharset) {
  Server srv;
  http::Request req;
  req.url = srv.url("/ok");
  req.headers = {{"X-Test", "yes"}};
  http::Response r = http::request(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "hello");
  // The header says charset="GBK"; charset_of removes the quotes and lower-cases the name, and
  // gives an empty string when there is no charset.
  EXPECT_EQ(http::charset_of(r.content_type), "gbk");
  bool echoed = false;
  // The server adds headers of its own, so the loop looks for the echoed one without relying on
  // its position.
  for (auto& [k, v] : r.headers) echoed |= (k == "X-Echo" && v == "yes");
  EXPECT_TRUE(echoed);
  EXPECT_EQ(http::charset_of("text/html"), "");
}

TEST(HttpClient, PostSendsTheBody) {
  Server srv;
  http::Request req;
  req.method = "POST";
  req.url = srv.url("/echo");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  EXPECT_EQ(http::request(req).body, R"({"a":1})");
}

// A 418 must not throw: callers read the status themselves and catch only transport failures.
TEST(HttpClient, ErrorStatusIsAnAnswer) {
  Server srv;
  http::Request req;
  req.url = srv.url("/teapot");
  http::Response r = http::request(req);
  EXPECT_EQ(r.status, 418);
}

// The scheme is checked on the first URL and again on a redirect target, so both ftp cases give
// the same kind.
TEST(HttpClient, FailuresCarryTheirKind) {
  Server srv;
  struct Case {
    std::string url;
    std::string kind;
  } cases[] = {
      {"http://127.0.0.1:1/", "ConnectError"},
      {srv.url("/loop"), "TooManyRedirects"},
      {srv.url("/to-ftp"), "InvalidURL"},  // redirects stay on http(s)
      {"ftp://127.0.0.1/", "InvalidURL"},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.url = c.url;
    // Keeps the /loop case short: the route redirects to itself until this limit is passed.
    req.max_redirects = 3;
    try {
      http::request(req);
      ADD_FAILURE() << c.url;
    } catch (const http::TransportError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.url << ": " << e.what();
    }
  }
}

// The body has 5000 bytes and the cap is 1000. By default passing the cap is an error; with
// truncate_body the first 1000 bytes are returned and the flag tells the caller that the rest is
// missing.
TEST(HttpClient, BodyCapFailsOrTruncates) {
  Server srv;
  http::Request req;
  req.url = srv.url("/big");
  req.max_body = 1000;
  try {
    http::request(req);
    ADD_FAILURE();
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, "BodyTooLarge");
  }
  req.truncate_body = true;
  http::Response r = http::request(req);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.body, std::string(1000, 'b'));
}

TEST(HttpClient, StalledAnswerTimesOut) {
  Server srv;
  http::Request req;
  req.url = srv.url("/stall");
  // In seconds. The 4 second bound below leaves room for a slow machine and still shows that the
  // silent server was given up on.
  req.timeout = 1;
  auto t0 = std::chrono::steady_clock::now();
  try {
    http::request(req);
    ADD_FAILURE();
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, "TimeoutError") << e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0);
}

TEST(HttpClient, TricklingAnswerEndsAtTheTotalLimitOrOnCancel) {
  Server srv;
  http::Request req;
  req.url = srv.url("/trickle");
  req.timeout = 1;
  // With a byte every 50 ms the one second timeout above keeps being satisfied, so this limit is
  // what ends the first request.
  req.total_timeout = 1;
  auto t0 = std::chrono::steady_clock::now();
  try {
    http::request(req);
    ADD_FAILURE();
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, "TimeoutError") << e.what();
  }
  // Zero turns the total limit off, leaving the cancel callback as the only way out of the second
  // request.
  req.total_timeout = 0;
  // Measured from t0, before the first request. That one takes about 1 s, so the cancel comes
  // roughly 0.3 s into the second, which proves the callback is polled while the body is arriving.
  req.cancelled = [t0] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(1300); };
  try {
    http::request(req);
    ADD_FAILURE();
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, "Cancelled") << e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0);
}
