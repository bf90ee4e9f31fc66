// Agent runs end to end, through the real service and its event stream with
// the fake model server on loopback: the time from the model's last byte to
// `assistant_message` on the stream, and the stop latency from
// POST /api/runs/{rid}/cancel to `run_status` cancelled for a run stalled in
// a silent model stream (target: median under 0.15 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fixtures/fake_model_server.h"
#include "support/qiva_process.h"
#include "support/sse_client.h"
#include "support/temp_dir.h"

using namespace qiva;

namespace {

// The service, its project, one model pointing at the fake server, and the
// arrival time (epoch seconds) of every run event on the stream.
struct AgentBench {
  test::FakeModelServer fake;
  test::TempDir ws;
  std::unique_ptr<test::QivaProcess> q;
  std::unique_ptr<test::SseClient> sse;
  std::string project_id;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, double> seen;  // run_id + "/" + type (+ "/" + status) → arrival

  ~AgentBench() {
    if (sse) sse->close();
    q.reset();
    fake.stop();
  }

  AgentBench() {
    q = std::make_unique<test::QivaProcess>();
    sse = std::make_unique<test::SseClient>(q->port(), q->token(), [this](const Json& e) {
      double t = now();
      const Json& d = e.value("data", Json::object());
      std::string key = d.value("run_id", "") + "/" + e.value("type", "");
      if (e.value("type", "") == "run_status") key += "/" + d.value("status", "");
      {
        std::lock_guard<std::mutex> g(mu);
        seen[key] = t;
      }
      cv.notify_all();
    });
    sse->wait_hello(5);
    project_id = q->post("/api/projects", {{"name", "bench"}, {"root", ws.path().string()}}).json()["project"]["id"];
    q->post("/api/models", {{"name", "Bench"},
                            {"base_url", fake.base_url()},
                            {"api_key", "sk-bench"},
                            {"model", "bench-model"},
                            {"context_window", 32768}});
  }

  std::string run(const std::string& text) {
    std::string sid = q->post("/api/sessions", {{"project_id", project_id}, {"mode", "auto"}}).json()["session"]["id"];
    return q->post("/api/chat", {{"session_id", sid}, {"text", text}}).json().value("run_id", "");
  }

  // Arrival time of the event, or 0 on time-out.
  double wait(const std::string& key, double seconds = 10) {
    std::unique_lock<std::mutex> lk(mu);
    double t = 0;
    cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
      auto it = seen.find(key);
      if (it == seen.end()) return false;
      t = it->second;
      return true;
    });
    return t;
  }
};

AgentBench& bench() {
  static AgentBench b;  // the service is stopped when the benchmarks end
  return b;
}

void report(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2] * 1000.0;
  state.counters["p90_ms"] = samples[samples.size() * 9 / 10] * 1000.0;
  state.counters["max_ms"] = samples.back() * 1000.0;
}

}  // namespace

static void BM_AgentLastByteToAssistantMessage(benchmark::State& state) {
  AgentBench& b = bench();
  std::vector<double> samples;
  for (auto _ : state) {
    b.fake.clear_requests();
    b.fake.push(test::text_reply("这是一个用于测量的回答。", 8));
    std::string rid = b.run("你好");
    double arrived = b.wait(rid + "/assistant_message");
    b.fake.wait_for_ended(1, 5);
    auto reqs = b.fake.requests();
    if (arrived == 0 || reqs.empty() || reqs.back().ended == 0) {
      state.SkipWithError("no answer");
      break;
    }
    double latency = std::max(0.0, arrived - reqs.back().ended);
    samples.push_back(latency);
    state.SetIterationTime(latency);
  }
  report(state, samples);
}
BENCHMARK(BM_AgentLastByteToAssistantMessage)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

static void BM_AgentStopLatencyStalled(benchmark::State& state) {
  AgentBench& b = bench();
  std::vector<double> samples;
  for (auto _ : state) {
    b.fake.push(test::Reply::stream().content("开始").stall());
    std::string rid = b.run("写一篇长文");
    if (b.wait(rid + "/assistant_delta") == 0) {
      state.SkipWithError("no stream");
      break;
    }
    double sent = now();
    b.q->post("/api/runs/" + rid + "/cancel", Json::object());
    double arrived = b.wait(rid + "/run_status/cancelled");
    if (arrived == 0) {
      state.SkipWithError("not cancelled");
      break;
    }
    double latency = std::max(0.0, arrived - sent);
    samples.push_back(latency);
    state.SetIterationTime(latency);
  }
  report(state, samples);
}
BENCHMARK(BM_AgentStopLatencyStalled)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
