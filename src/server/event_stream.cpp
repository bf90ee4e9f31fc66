// Framing and pumping of the event stream.
#include "server/event_stream.h"

#include <cstdlib>
#include <vector>

#include "core/clock.h"

namespace qiva::server {

// The value is fixed on the first call and shared by all streams, so changing the variable later
// has no effect.
std::chrono::milliseconds ping_interval() {
  static const std::chrono::milliseconds interval = [] {
    const char* v = std::getenv("QIVA_TEST_PING_SECONDS");
    if (v && *v) {
      char* end = nullptr;
      double s = std::strtod(v, &end);
      // Accepts only a number strictly between 0 and 3600 seconds; "0.5" gives 500 ms, while "0",
      // "abc" or "4000" falls through to the default.
      if (end != v && s > 0 && s < 3600) return std::chrono::milliseconds(static_cast<long long>(s * 1000));
    }
    return std::chrono::milliseconds(15000);
  }();
  return interval;
}

std::string data_frame(const std::string& envelope_json) { return "data: " + envelope_json + "\n\n"; }

std::string stream_preamble() {
  Json hello{{"type", "hello"}, {"data", {{"ts", now()}}}};
  return "retry: 1500\n\n" + data_frame(dump_json(hello));
}

// Subscribing here, before the first pump, lets envelopes published in between wait in the queue
// and go out after the preamble.
EventStream::EventStream() : sub_(BUS.subscribe()), last_write_(std::chrono::steady_clock::now()) {}

EventStream::~EventStream() { BUS.unsubscribe(sub_); }

// Each call writes one piece and returns, so the caller must call again until it gets false.
bool EventStream::pump(const WriteFn& write, const AliveFn& alive) {
  using namespace std::chrono;
  if (!greeted_) {
    greeted_ = true;
    last_write_ = steady_clock::now();
    return write(stream_preamble());
  }
  const milliseconds slice(1000);
  std::vector<Envelope> batch;
  for (;;) {
    if (alive && !alive()) return false;
    // last_write_ outlives the call and a timeout leaves it alone, so silence adds up across
    // slices.
    auto silent = duration_cast<milliseconds>(steady_clock::now() - last_write_);
    auto left = ping_interval() - silent;
    if (left <= milliseconds(0)) {
      last_write_ = steady_clock::now();
      return write(PING_FRAME);
    }
    // With 14,600 ms of silence and a 15,000 ms interval this waits 400 ms, not the full slice.
    switch (sub_->take(batch, std::min(left, slice))) {
      case Subscriber::Take::closed:
        return false;
      case Subscriber::Take::timeout:
        continue;
      case Subscriber::Take::envelopes: {
        std::string out;
        size_t size = 0;
        // The 8 is six bytes of "data: " plus two newlines; two 50-byte envelopes reserve 116.
        for (const auto& e : batch) size += e->size() + 8;
        out.reserve(size);
        for (const auto& e : batch) {
          out += "data: ";
          out += *e;
          out += "\n\n";
        }
        last_write_ = steady_clock::now();
        return write(out);
      }
    }
  }
}

}  // namespace qiva::server
