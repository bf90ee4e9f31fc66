// A tool context for tests that records events, approvals and audit rows.
#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::test {

struct Recorder {
  // Guards the three lists, since a tool may call the hooks from another thread than the test's.
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<Json> approvals;
  std::vector<std::vector<std::string>> audits;
  // Atomic because it is read outside the mutex; setting it makes ctx.cancelled() return true from
  // then on.
  std::atomic<bool> cancel{false};

  // Returns copies in emission order, so the caller can examine them after the lock is released.
  std::vector<Json> events_of(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Json> out;
    for (auto& [k, p] : events)
      if (k == kind) out.push_back(p);
    return out;
  }
};

// A context on `root` whose approvals answer `allow` and are recorded.
inline tools::ToolContext recording_context(const std::filesystem::path& root, Recorder& rec,
                                            bool allow = true, const std::string& level = "standard") {
  tools::ToolContext ctx;
  ctx.root = root;
  ctx.session_id = "sess-1";
  ctx.project_id = "proj-1";
  ctx.run_id = "run-test";
  ctx.permission_level = level;
  // This hook and those below hold a reference to `rec`, which must therefore outlive the context
  // and its copies.
  ctx.emit = [&rec](const std::string& kind, const Json& payload) {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.events.emplace_back(kind, payload);
  };
  // `allow` is copied in, so the answer is fixed when the context is made; a test wanting another
  // one replaces the hook.
  ctx.request_approval = [&rec, allow](const Json& request) {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.approvals.push_back(request);
    return tools::Verdict{allow, allow ? "" : ""};
  };
  ctx.audit = [&rec](const std::string& a, const std::string& t, const std::string& d, const std::string& s) {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.audits.push_back({a, t, d, s});
  };
  ctx.cancelled = [&rec] { return rec.cancel.load(); };
  return ctx;
}

}  // namespace qiva::test
