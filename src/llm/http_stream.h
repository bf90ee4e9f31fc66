// One streamed HTTP POST on libcurl, read on its own thread ("qiva-stream").
//
// open() starts the transfer at once; the reader thread cuts the body into
// lines and keeps at most `line_buffer` of them unconsumed (it waits for the
// consumer rather than dropping any). An error answer (status ≥ 400) is kept
// as text instead. shutdown() may be called from any thread and makes a
// blocked read return at once; close() ends the transfer and joins the
// reader, and belongs to the owner.
//
// Thread safety: one consumer (wait_status, error_body, next, close) plus any
// number of threads calling shutdown().
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qiva::llm {

struct HttpStreamRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string ca_bundle;             // empty = libcurl's default trust store
  long connect_timeout_s = 20;
  long read_timeout_s = 600;
  size_t line_buffer = 4000;
  size_t max_line_bytes = 64u << 20;  // a longer line fails the read
};

// The transfer failed before an answer arrived (refused, name, TLS, time-out).
struct TransportFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HttpStream {
 public:
  static std::shared_ptr<HttpStream> open(HttpStreamRequest req);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Waits for the status line, checking `stop` every `poll` seconds. Returns
  // the status, or -1 when `stop` turned true; throws TransportFailure.
  int wait_status(const std::function<bool()>& stop, double poll);
  // For an error answer: waits for the end of the body (at most 64 KiB kept).
  std::string error_body(const std::function<bool()>& stop, double poll);

  enum class Next { Line, End, Failure, Idle };
  // The next line (Line), the end of the body (End), a read failure whose
  // text goes to `out` (Failure), or nothing within `wait_s` (Idle).
  Next next(std::string& out, double wait_s);

  // Hard stop from any thread: shuts the socket down in both directions and
  // ends the transfer. Never blocks on the network.
  void shutdown();
  // Ends the transfer if it still runs and joins the reader. Idempotent.
  void close();

  struct State;

 private:
  explicit HttpStream(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace qiva::llm
