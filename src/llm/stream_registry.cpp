// Stream registry and the cancellable line reader.
#include "llm/stream_registry.h"

#include <map>
#include <mutex>
#include <set>

#include "llm/tuning.h"

namespace qiva::llm {
namespace {
// Guards both STREAMS and ABORTED, so a run's entry and its abort mark change together.
std::recursive_mutex STREAM_LOCK;
std::map<std::string, std::shared_ptr<HttpStream>> STREAMS;
std::set<std::string> ABORTED;
}  // namespace

void register_stream(const std::string& run_id, std::shared_ptr<HttpStream> resp) {
  if (run_id.empty()) return;
  std::shared_ptr<HttpStream> replaced;  // released outside the lock
  std::lock_guard<std::recursive_mutex> lock(STREAM_LOCK);
  auto& slot = STREAMS[run_id];
  replaced = std::move(slot);
  slot = std::move(resp);
  // Without this, a new stream under an id stopped earlier would be cancelled at its first idle
  // poll.
  ABORTED.erase(run_id);
}

void unregister_stream(const std::string& run_id) {
  if (run_id.empty()) return;
  // Declared outside the locked block so that this reference, and the stream's destructor if it is
  // the last one, goes after the lock is released.
  std::shared_ptr<HttpStream> removed;
  {
    std::lock_guard<std::recursive_mutex> lock(STREAM_LOCK);
    auto it = STREAMS.find(run_id);
    if (it == STREAMS.end()) return;
    removed = std::move(it->second);
    STREAMS.erase(it);
  }
}

bool was_aborted(const std::string& run_id) {
  if (run_id.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(STREAM_LOCK);
  return ABORTED.count(run_id) > 0;
}

int close_run_streams(const std::string& run_id) {
  if (run_id.empty()) return 0;
  std::shared_ptr<HttpStream> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(STREAM_LOCK);
    auto it = STREAMS.find(run_id);
    if (it != STREAMS.end()) {
      taken = std::move(it->second);
      STREAMS.erase(it);
    }
    // Marked even if no stream was found, and before the shutdown below, so a reader woken by it
    // already sees was_aborted as true.
    ABORTED.insert(run_id);
  }
  if (!taken) return 0;
  _shutdown_response(taken);
  return 1;
}

void _shutdown_response(const std::shared_ptr<HttpStream>& resp) {
  if (!resp) return;
  try {
    resp->shutdown();
  } catch (...) {
  }
}

void _iter_stream_lines(HttpStream& resp, const CancelCheck& cancel, const std::string& run_id,
                        const std::function<bool(std::string_view)>& on_line) {
  const double poll = tuning().reader_poll;
  std::string line;
  while (true) {
    switch (resp.next(line, poll)) {
      case HttpStream::Next::Line:
        if (!on_line(line)) return;
        break;
      case HttpStream::Next::End:
        return;
      case HttpStream::Next::Failure:
        // On failure next() leaves the reason in line instead of body bytes.
        throw StreamReadError(line);
      case HttpStream::Next::Idle:
        // Both stop signals are tested only when a poll passed without a line; while lines keep
        // coming, on_line can end the loop by returning false.
        if ((cancel && cancel()) || was_aborted(run_id)) throw LLMCancelled();
        break;
    }
  }
}

}  // namespace qiva::llm
