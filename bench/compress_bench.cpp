// History compression decision on a long session: the token estimate of 800
// stored messages and the split into an old and a kept part, without the
// model call. Runs at the start of every run, so it must stay far below
// 10 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/compress.h"

using namespace qiva;

namespace {

// 800 alternating user/assistant messages of mixed Chinese and ASCII text,
// 200 to 1400 characters each, as the store returns them.
std::vector<Json> long_session() {
  std::vector<Json> out;
  out.reserve(800);
  for (int i = 0; i < 800; ++i) {
    std::string content;
    size_t target = 200 + static_cast<size_t>(i * 37 % 1200);
    while (content.size() < target) content += i % 3 ? "请检查 src/agent/compress.cpp 的拆分逻辑。" : "run make test; ";
    out.push_back(Json{{"id", i + 1},
                       {"role", i % 2 ? "assistant" : "user"},
                       {"content", content},
                       {"meta", Json{{"kind", i % 2 ? "" : "user"}}},
                       {"created_at", 1.7e9 + i}});
  }
  return out;
}

void BM_CompressDecision800(benchmark::State& state) {
  std::vector<Json> session = long_session();
  std::string prior(3000, 's');
  for (auto _ : state) {
    agent::CompressionDecision d = agent::decide_history_compression(session, prior, 32768, 0.72);
    benchmark::DoNotOptimize(d);
    if (!d.keep_from) state.SkipWithError("the session should compress");
  }
  state.SetLabel("800 messages");
}
BENCHMARK(BM_CompressDecision800)->Unit(benchmark::kMillisecond);

}  // namespace
