// The open model streams by run id, the runs stopped by the user, and the
// line reader that keeps a waiting caller responsive to a stop.
//
// Thread safety: every function may be called from any thread. The registry
// lock is held only for the map and set updates, never while a socket is
// shut down or a line is awaited.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "llm/http_stream.h"
#include "llm/types.h"

namespace qiva::llm {

// Stores `resp` as the run's current stream (replacing an earlier one) and
// clears the run's abort mark. Nothing for an empty run id.
void register_stream(const std::string& run_id, std::shared_ptr<HttpStream> resp);
// Removes the run's entry, whichever stream it holds.
void unregister_stream(const std::string& run_id);
bool was_aborted(const std::string& run_id);
// Takes the run's stream out, marks the run aborted, then shuts the stream
// down hard. Returns the number of streams closed (0 or 1); 0 for an empty
// run id, which marks nothing.
int close_run_streams(const std::string& run_id);

// Best-effort hard close: shuts the socket down both ways so a blocked read
// returns at once. Never throws.
void _shutdown_response(const std::shared_ptr<HttpStream>& resp);

// Raised in the calling thread when the reader's read failed.
struct StreamReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Hands each line of the body (raw bytes) to `on_line` until the body ends
// or `on_line` returns false. While no line arrives it wakes every reader
// poll (0.1 s) and raises LLMCancelled once `cancel()` holds or the run was
// aborted; a read failure is raised as StreamReadError.
void _iter_stream_lines(HttpStream& resp, const CancelCheck& cancel, const std::string& run_id,
                        const std::function<bool(std::string_view)>& on_line);

}  // namespace qiva::llm
