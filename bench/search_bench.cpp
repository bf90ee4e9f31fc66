// search_code against ripgrep (single-threaded, caseless) on the same
// generated tree of about 20,000 source files, with a query that matches
// nothing so that both read every file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "tools/code_search.h"

// posix_spawn takes the child's environment explicitly; rg_once passes this one on unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int DIRS = 200;
constexpr int FILES_PER_DIR = 100;
// No entry of the word list in tree() contains this string, and it must stay that way: a match
// would give the two tools different work.
const char* QUERY = "qzxjv_no_such_word";

// The tree lives as long as the benchmark process.
const fs::path& tree() {
  static qiva::test::TempDir dir;
  // Initialising this static is what fills the folder, so the files are written once however many
  // benchmarks call tree().
  static bool made = [] {
    const char* words[] = {"int", "return", "value", "count", "struct", "const", "auto", "for", "if", "else",
                           "std::string", "buffer", "index", "result", "error", "config", "path", "name",
                           "函数", "数据", "= 0;", "{", "}", "(x)", "// note", "TODO", "self.items", "import os"};
    const char* suffixes[] = {".cpp", ".h", ".py", ".js", ".ts", ".md", ".json", ".go", ".rs", ".txt"};
    // The fixed seed repeats the same sequence, so runs built with the same standard library
    // search identical text.
    std::mt19937 rng(42);
    // Both bounds are inclusive, hence the minus one to stay inside words.
    std::uniform_int_distribution<int> word(0, sizeof words / sizeof *words - 1);
    std::uniform_int_distribution<int> lines(20, 160), per_line(3, 12);
    for (int d = 0; d < DIRS; ++d) {
      // Twenty folders share one pkg parent, which gives ten parents: d = 57 becomes pkg2/mod57.
      fs::path sub = dir.path() / ("pkg" + std::to_string(d / 20)) / ("mod" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < FILES_PER_DIR; ++f) {
        std::string body;
        int n = lines(rng);
        for (int l = 0; l < n; ++l) {
          body.append(static_cast<size_t>(2 * (l % 4)), ' ');
          int k = per_line(rng);
          for (int w = 0; w < k; ++w) {
            body += words[word(rng)];
            body += ' ';
          }
          body += '\n';
        }
        // With 100 files per folder each suffix occurs ten times. The temporary stream closes at
        // the end of the statement, so the file is complete before the next one starts.
        std::ofstream(sub / ("file" + std::to_string(f) + suffixes[f % 10]), std::ios::binary) << body;
      }
    }
    return true;
  }();
  (void)made;
  return dir.path();
}

// Call tree() before this: it is also called inside the timed span, and a first call there would
// add the generation of all files to the result.
double ours_once() {
  auto t0 = std::chrono::steady_clock::now();
  auto out = qiva::tools::search_code_tree(tree(), QUERY, {});
  benchmark::DoNotOptimize(out.scanned);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// -1 when ripgrep is not installed.
double rg_once() {
  static const std::string rg = qiva::platform::find_on_path("rg");
  if (rg.empty()) return -1;
  // One thread and caseless matching put ripgrep on the terms of the comparison, and -c prints
  // counts instead of lines. argv below points into these strings, so args must not change or go
  // away before the spawn.
  std::vector<std::string> args = {rg, "-j1", "-i", "--no-messages", "-c", QUERY, tree().string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 1 of the child goes to /dev/null, so writing to a terminal does not enter the time.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, rg.c_str(), &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // The time runs from spawn to exit and so includes process start-up. The exit status is not
  // examined, as ripgrep returns 1 when nothing matches, the expected outcome here.
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's samples keep their order. The vector must not be empty; for 5
// samples the result is index 2 after sorting, for an even count the upper of the two middle
// values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_SearchCodeNoMatch(benchmark::State& state) {
  tree();
  ours_once();  // warm the page cache
  std::vector<double> times;
  for (auto _ : state) times.push_back(ours_once());
  state.counters["median_ms"] = median(times);
  // One more search after the loop reads the file count, outside the measured iterations.
  state.counters["scanned"] = static_cast<double>(qiva::tools::search_code_tree(tree(), QUERY, {}).scanned);
}
BENCHMARK(BM_SearchCodeNoMatch)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RipgrepNoMatch(benchmark::State& state) {
  tree();
  // This probe both detects a missing ripgrep and reads the tree once, so the timed runs start
  // with a warm page cache.
  if (rg_once() < 0) {
    state.SkipWithError("rg not installed");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) times.push_back(rg_once());
  state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_RipgrepNoMatch)->Iterations(5)->Unit(benchmark::kMillisecond);

// Our time over ripgrep's, runs interleaved; target at most 2.
void BM_SearchCodeOverRipgrep(benchmark::State& state) {
  tree();
  if (rg_once() < 0) {
    state.SkipWithError("rg not installed");
    return;
  }
  ours_once();
  std::vector<double> ours, theirs;
  // Alternating the two spreads a slow change in machine load over both. The framework's own time
  // covers the pair together, so the counters carry the result.
  for (auto _ : state) {
    ours.push_back(ours_once());
    theirs.push_back(rg_once());
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["rg_ms"] = median(theirs);
  // This is a ratio of medians, not a median of per-pair ratios: 300 ms against 200 ms gives 1.5.
  state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_SearchCodeOverRipgrep)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
