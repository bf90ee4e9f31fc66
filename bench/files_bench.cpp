// File services on realistic sizes: a workspace of 6000 files (snapshot and
// listing) and a 3 MB text (decoding and diffing).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "tools/artifacts.h"
#include "tools/diff.h"
#include "tools/file_tools.h"
#include "tools/text_file.h"

using namespace qiva;
namespace fs = std::filesystem;

namespace {

// 30 folders × 10 sub-folders × 20 files, made once per process.
const test::TempDir& tree() {
  // The lambda runs on the first call only. Google Benchmark may enter a benchmark function
  // several times while it settles the iteration count, and each entry then reuses the same 6000
  // files.
  static std::unique_ptr<test::TempDir> dir = [] {
    auto d = std::make_unique<test::TempDir>();
    for (int a = 0; a < 30; ++a)
      for (int b = 0; b < 10; ++b) {
        fs::path folder = d->path() / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
        fs::create_directories(folder);
        for (int f = 0; f < 20; ++f) test::write_file(folder / ("file" + std::to_string(f) + ".py"), "print(1)\n");
      }
    return d;
  }();
  return *dir;
}

// About 3 MB of mixed Chinese and ASCII lines.
const std::string& big_text() {
  static const std::string text = [] {
    std::string s;
    // Stopping 64 bytes early leaves room for the last line, which is 51 bytes long with a
    // five-digit number, so the text ends just below 3,000,000 bytes.
    for (int i = 0; s.size() < 3000000 - 64; ++i) s += "第 " + std::to_string(i) + " 行：def handler(request): 返回结果\n";
    return s;
  }();
  return text;
}

const test::TempDir& text_files() {
  static std::unique_ptr<test::TempDir> dir = [] {
    auto d = std::make_unique<test::TempDir>();
    test::write_file(d->path() / "utf8.txt", big_text());
    // The same size in a legacy encoding: ASCII plus the two-byte GBK "中文".
    std::string gbk;
    while (gbk.size() < 3000000 - 64) gbk += "line \xD6\xD0\xCE\xC4 value\n";
    // 0xD6 followed by 0xD0 is not valid UTF-8, so this file cannot be decoded as UTF-8 and makes
    // the reader take another path than utf8.txt does.
    test::write_file(d->path() / "gbk.txt", gbk);
    return d;
  }();
  return *dir;
}

}  // namespace

static void BM_WorkspaceSnapshot6000(benchmark::State& state) {
  // Fetching the root before the loop keeps the creation of the tree out of the measured time.
  const fs::path root = tree().path();
  size_t n = 0;
  for (auto _ : state) n = tools::workspace_snapshot(root).size();
  state.counters["files"] = static_cast<double>(n);
}
BENCHMARK(BM_WorkspaceSnapshot6000)->Unit(benchmark::kMillisecond);

static void BM_ListFiles6000(benchmark::State& state) {
  tools::ToolContext ctx;
  ctx.root = tree().path();
  // The files sit three levels below the root (pkg/mod/file), so the registered depths 2 and 4 lie
  // on either side of that level.
  Json args{{"path", "."}, {"depth", state.range(0)}};
  size_t n = 0;
  for (auto _ : state) n = tools::list_files(ctx, args)["data"]["entries"].size();
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_ListFiles6000)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_ReadTextSmart3MB(benchmark::State& state) {
  // Argument 0 selects the UTF-8 file and 1 the GBK file; the label below follows the same rule.
  const fs::path p = text_files().path() / (state.range(0) ? "gbk.txt" : "utf8.txt");
  for (auto _ : state) benchmark::DoNotOptimize(tools::read_text_smart(p));
  // The rate counts bytes on disk, not the size of the decoded text, so both encodings are
  // compared by input size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
  state.SetLabel(state.range(0) ? "gbk" : "utf8");
}
BENCHMARK(BM_ReadTextSmart3MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_UnifiedDiff3MB(benchmark::State& state) {
  const std::string& old_text = big_text();
  std::string new_text = old_text;
  // Ten one-byte edits spread over the text: at 1000, then about every 300,000 bytes, until the
  // eleventh position falls past the end. The positions are byte offsets, so an X may land inside
  // a multi-byte character.
  for (size_t at = 1000; at < new_text.size(); at += new_text.size() / 10) new_text.insert(at, "X");
  for (auto _ : state) benchmark::DoNotOptimize(tools::unified_diff(old_text, new_text, "big.txt"));
}
BENCHMARK(BM_UnifiedDiff3MB)->Unit(benchmark::kMillisecond);
