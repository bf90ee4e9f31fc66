// Event fan-out of the real service: envelopes published from 4 threads and
// delivered to 4 event-stream clients over HTTP. Reports envelopes per
// second and the publish-to-client latency (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "support/qiva_process.h"
#include "support/sse_client.h"

using namespace qiva;

// Each publisher sends chunks of `per_chunk` envelopes and starts the next
// chunk once every client has its previous one, so that at most
// publishers * per_chunk envelopes wait in a client's queue (under 4000):
// the figure is the throughput sustained without loss.
static void fan_out(benchmark::State& state, const int chunks, const int per_chunk) {
  constexpr int publishers = 4, clients = 4;
  const size_t total = size_t(publishers) * chunks * per_chunk;
  test::QivaProcess q(std::map<std::string, std::string>{{"QIVA_TEST_HOOKS", "1"}});
  if (!q.ready()) {
    state.SkipWithError("service did not start");
    return;
  }
  std::mutex mu;
  std::vector<double> latencies;
  latencies.reserve(total * clients);
  std::atomic<size_t> got[clients][publishers] = {};
  std::vector<std::unique_ptr<test::SseClient>> streams;
  for (int i = 0; i < clients; ++i) {
    streams.push_back(std::make_unique<test::SseClient>(q.port(), q.token(), [&, i](const Json& env) {
      if (!env.is_object() || env.value("type", "") != "bench") return;
      double lat = now() - env["ts"].get<double>();
      {
        std::lock_guard<std::mutex> lock(mu);
        latencies.push_back(lat);
      }
      ++got[i][env["data"]["p"].get<int>()];
    }));
  }
  for (auto& s : streams)
    if (!s->wait_hello(10)) {
      state.SkipWithError("stream did not open");
      return;
    }
  double elapsed = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pubs;
    for (int p = 0; p < publishers; ++p)
      pubs.emplace_back([&, p] {
        httplib::Client c = q.client();
        const std::string body =
            dump_json({{"kind", "bench"}, {"count", per_chunk}, {"data", {{"p", p}, {"text", "答案片段 piece"}}}});
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int k = 0; k < chunks; ++k) {
          c.Post("/api/test/publish", {{"X-Qiva-Token", q.token()}}, body, "application/json");
          const size_t want = size_t(k + 1) * per_chunk;
          for (int i = 0; i < clients; ++i)
            while (got[i][p].load() < want && std::chrono::steady_clock::now() < give_up)
              std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    for (auto& t : pubs) t.join();
    for (auto& s : streams) s->wait_count("bench", total, 60);
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(elapsed);
  }
  size_t delivered = 0;
  for (auto& s : streams) delivered += s->of_type("bench").size();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
  };
  state.counters["envelopes_per_s"] = double(total) / elapsed;
  state.counters["deliveries_per_s"] = double(delivered) / elapsed;
  state.counters["lost"] = double(total * clients - delivered);
  state.counters["latency_median_ms"] = pct(0.5) * 1000;
  state.counters["latency_p99_ms"] = pct(0.99) * 1000;
}
// Bursts of 400 envelopes per publisher: the sustained throughput.
static void BM_EventFanOutThroughput(benchmark::State& state) { fan_out(state, 100, 400); }
// One envelope per publish call from each thread: latency without bursts.
static void BM_EventFanOutLatency(benchmark::State& state) { fan_out(state, 2000, 1); }
BENCHMARK(BM_EventFanOutThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventFanOutLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
