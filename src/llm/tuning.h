// Time-outs, waits and buffer sizes of the model client. The defaults are
// the production values; tests shrink them so retries and stalls stay fast.
//
// Thread safety: tuning() may be read from any thread; set_tuning_for_tests
// is meant for a test's set-up, before any call is running.
#pragma once
#include <cstddef>

namespace qiva::llm {

struct Tuning {
  double retry_wait_unit = 1.0;   // wait = min(unit × (attempts + 1), max)
  double retry_wait_max = 4.0;
  double retry_poll = 0.15;       // stop check during a retry wait
  double reader_poll = 0.1;       // stop check while the stream is idle
  long connect_timeout_s = 20;
  long read_timeout_s = 600;      // no byte for this long ends the stream
  size_t line_buffer = 4000;      // lines read but not yet consumed
  size_t max_line_bytes = 64u << 20;  // a longer line ends the stream as a read failure
};

Tuning tuning();
// Replaces the values (a default-constructed Tuning restores production).
void set_tuning_for_tests(const Tuning& t);

}  // namespace qiva::llm
