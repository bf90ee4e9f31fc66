// Whole-process start-up: time from spawning the binary to the first
// answered health check, and resident memory right after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/qiva_process.h"

using namespace qiva;

static long vm_rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

static void BM_StartToFirstHealth(benchmark::State& state) {
  std::vector<double> times;
  double rss_mb = 0;
  // A first start creates the data folder; the timed starts reuse it, as a
  // user's every start after the first does.
  test::TempDir dir;
  { test::QivaProcess first(test::QivaProcess::SameData{}, dir / "data", dir / "home"); }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    test::QivaProcess p(test::QivaProcess::SameData{}, dir / "data", dir / "home");
    auto t1 = std::chrono::steady_clock::now();
    if (!p.ready()) {
      state.SkipWithError("qiva did not start");
      return;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    rss_mb = static_cast<double>(vm_rss_kb(p.pid())) / 1024.0;
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["rss_mb"] = rss_mb;
}
BENCHMARK(BM_StartToFirstHealth)->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
