// The server-sent event stream of one connection, apart from HTTP: the
// preamble, the framing of envelopes and pings, and the pump that a chunked
// response calls repeatedly.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/bus.h"

namespace qiva::server {

// Seconds of silence before ": ping": 15, or QIVA_TEST_PING_SECONDS when set
// (read once, at first use).
std::chrono::milliseconds ping_interval();

// "retry: 1500\n\n" then the hello frame (no top-level ts).
std::string stream_preamble();
// "data: <envelope>\n\n"
std::string data_frame(const std::string& envelope_json);
inline constexpr const char* PING_FRAME = ": ping\n\n";

// One connection's stream; the subscription ends with this object.
class EventStream {
 public:
  EventStream();
  ~EventStream();  // unsubscribes
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  using WriteFn = std::function<bool(const std::string& text)>;
  using AliveFn = std::function<bool()>;
  // Writes the next piece of the stream: the preamble on the first call,
  // then every queued envelope, or a ping after ping_interval() of silence.
  // Checks `alive` about once a second while waiting. Returns false when the
  // stream should end (client gone, a write failed, the bus closed).
  bool pump(const WriteFn& write, const AliveFn& alive);

  const std::shared_ptr<Subscriber>& subscriber() const { return sub_; }

 private:
  std::shared_ptr<Subscriber> sub_;
  bool greeted_ = false;
  std::chrono::steady_clock::time_point last_write_;
};

}  // namespace qiva::server
