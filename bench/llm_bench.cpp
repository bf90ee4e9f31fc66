// Model client: decoding throughput of a long streamed answer (MB/s of
// server-sent events, through the local fake server and in memory), and how
// fast a stop ends a call whose stream has gone silent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fixtures/fake_model_server.h"
#include "llm/client.h"
#include "llm/line_splitter.h"
#include "llm/sse.h"
#include "llm/stream_registry.h"

using namespace qiva;

namespace {

// A long answer in the usual provider shape: many small content chunks,
// a few reasoning pieces and one tool call split in fragments.
std::string long_stream(size_t target_bytes) {
  std::string out;
  out.reserve(target_bytes + 4096);
  test::Reply r = test::Reply::stream();
  size_t n = 0;
  while (out.size() < target_bytes) {
    test::Reply piece = test::Reply::stream();
    if (n % 50 == 0) piece.reasoning("思考一下 step " + std::to_string(n));
    else piece.content("token " + std::to_string(n) + " текст ");
    for (const auto& s : piece.steps) out += s.bytes;
    ++n;
  }
  test::Reply tail = test::Reply::stream()
                         .tool_call(0, "call_1", "write_file", "{\"path\":\"a.txt\",")
                         .tool_call(0, "", "", "\"content\":\"x\"}")
                         .finish("tool_calls")
                         .usage({{"prompt_tokens", 10}, {"completion_tokens", 20}, {"total_tokens", 30}})
                         .done();
  for (const auto& s : tail.steps) out += s.bytes;
  return out;
}

const Json MESSAGES = Json::array({Json{{"role", "user"}, {"content", "hi"}}});

}  // namespace

// The whole client path on one long local stream: HTTP, reader thread,
// line buffer, decoding and callbacks.
static void BM_LlmStreamThroughput(benchmark::State& state) {
  const std::string body = long_stream(32u << 20);
  test::FakeModelServer server;
  server.set_default(test::Reply::raw_sse(body, 1 << 20));
  llm::LLMClient client("bench", server.base_url(), "sk-bench", "m");
  size_t pieces = 0;
  for (auto _ : state) {
    auto r = client._chat_once(MESSAGES, Json::array(), [&](const std::string&) { ++pieces; }, {}, 0.4, 100, {}, "");
    if (r.tool_calls.size() != 1 || r.finish_reason != "tool_calls") {
      state.SkipWithError("stream not decoded whole");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  benchmark::DoNotOptimize(pieces);
}
BENCHMARK(BM_LlmStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone (line cutting and chunk parsing), no network.
static void BM_LlmDecodeInMemory(benchmark::State& state) {
  const std::string body = long_stream(8u << 20);
  for (auto _ : state) {
    llm::LineSplitter splitter;
    llm::StreamParser parser;
    std::vector<std::string> lines;
    for (size_t i = 0; i < body.size(); i += 16384) {
      splitter.feed(std::string_view(body).substr(i, 16384), lines);
      for (const auto& l : lines) parser.feed(l);
      lines.clear();
    }
    benchmark::DoNotOptimize(parser.result());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_LlmDecodeInMemory)->Unit(benchmark::kMillisecond);

// Time from a stop request to chat() raising LLMCancelled while the stream
// is stalled. Arg 0: the caller's cancel check (the idle poll notices it);
// arg 1: close_run_streams (socket shutdown).
static void BM_LlmStopLatencyStalled(benchmark::State& state) {
  const bool via_registry = state.range(0) == 1;
  test::FakeModelServer server;
  server.set_default(test::Reply::stream().content("partial").stall());
  llm::LLMClient client("bench", server.base_url(), "sk-bench", "m");
  std::vector<double> latencies;
  static int n = 0;  // run ids stay unique across benchmark runs
  for (auto _ : state) {
    std::string run_id = "run-bench" + std::to_string(n++);
    std::atomic<bool> cancel{false};
    size_t before = server.request_count();
    std::promise<std::chrono::steady_clock::time_point> ended;
    std::thread t([&] {
      try {
        client.chat(MESSAGES, Json::array(), [](const std::string&) {}, [&] { return cancel.load(); }, 0.4, 100, {},
                    {}, run_id);
      } catch (const llm::LLMError&) {
      }
      ended.set_value(std::chrono::steady_clock::now());
    });
    server.wait_for_requests(before + 1, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // into the silent part
    auto t0 = std::chrono::steady_clock::now();
    if (via_registry) llm::close_run_streams(run_id);
    else cancel = true;
    auto t1 = ended.get_future().get();
    t.join();
    double s = std::chrono::duration<double>(t1 - t0).count();
    latencies.push_back(s);
    state.SetIterationTime(s);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_s"] = latencies[latencies.size() / 2];
  state.counters["max_s"] = latencies.back();
}
BENCHMARK(BM_LlmStopLatencyStalled)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
