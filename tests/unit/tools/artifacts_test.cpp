/*
 * Checks how files are classified and how the files changed by a run are listed. A snapshot of the
 * workspace is taken first, then files are written, changed and removed, and collect_artifacts
 * compares the tree with that snapshot and merges in the recorded files. Modification times are
 * set by hand where the order depends on them.
 */
#include "tools/artifacts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qiva;
using namespace qiva::tools;
namespace fs = std::filesystem;

namespace {
void set_mtime(const fs::path& p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}
// Folds each entry into one string such as report.md:created, so a single comparison checks the
// entries, their actions and their order.
std::vector<std::string> paths_of(const Json& list) {
  std::vector<std::string> out;
  for (const Json& a : list) out.push_back(a["path"].get<std::string>() + ":" + a["action"].get<std::string>());
  return out;
}
}  // namespace

TEST(ArtifactKind, BySuffix) {
  // Case does not matter in a suffix. A name that only starts with a dot has none (.bashrc), and a
  // dot in a folder name does not count (dir.d/file).
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a/b.PNG", "image"}, {"x.svg", "image"},  {"v.mkv", "video"}, {"s.flac", "audio"}, {"r.md", "text"},
      {"c.HTM", "text"},    {"d.pptx", "doc"},   {"m.r", "code"},    {"m.svelte", "code"}, {"m.java", "code"},
      {"Makefile", "other"}, {".bashrc", "other"}, {"x.tar.gz", "other"}, {"dir.d/file", "other"}};
  for (auto [path, kind] : cases) EXPECT_EQ(artifact_kind(path), kind) << path;
}

TEST(WorkspaceSnapshot, SkipsFoldersAndStopsAtTheLimit) {
  test::TempDir dir;
  for (const char* f : {"a.txt", "src/b.js", "node_modules/x.js", ".git/HEAD", ".github/w.yml", ".qiva-x/y",
                        ".hestan/z", "build/o", "deep/er/c.md"})
    test::write_file(dir / f, "12345");
  WorkspaceSnapshot s = workspace_snapshot(dir.path());
  std::vector<std::string> keys;
  for (auto& [k, v] : s) keys.push_back(k);
  // Six of the nine files lie in skipped folders. Keys are relative to the root and use forward
  // slashes.
  EXPECT_EQ(keys, (std::vector<std::string>{"a.txt", "deep/er/c.md", "src/b.js"}));
  EXPECT_EQ(s["a.txt"].size, 5u);
  // Ten to the 18th nanoseconds after the Unix epoch falls in 2001, so a larger value shows that
  // the time is in nanoseconds and counted from that epoch.
  EXPECT_GT(s["a.txt"].mtime_ns, 1000000000000000000LL);
  EXPECT_EQ(workspace_snapshot(dir.path(), 2).size(), 2u);
  // A root that is a file, or is missing, gives an empty snapshot and no exception.
  EXPECT_TRUE(workspace_snapshot(dir / "a.txt").empty());
  EXPECT_TRUE(workspace_snapshot(dir / "missing").empty());
}

TEST(CollectArtifacts, CreatedBeforeModifiedNewestFirst) {
  test::TempDir dir;
  test::write_file(dir / "app.js", "old");
  test::write_file(dir / "same.txt", "same");
  test::write_file(dir / "gone.md", "bye");
  WorkspaceSnapshot before = workspace_snapshot(dir.path());

  // The size goes from 3 to 12 bytes, so the file differs from the snapshot even where file times
  // are coarse.
  test::write_file(dir / "app.js", "changed code");
  set_mtime(dir / "app.js", 1);  // changed last, yet listed after what was created
  test::write_file(dir / "report.md", "# report");
  set_mtime(dir / "report.md", 100);
  test::write_file(dir / "blob.bin", "binary");  // kind other: only listed when recorded
  test::write_file(dir / "old.csv", "a,b");
  set_mtime(dir / "old.csv", 500);
  fs::remove(dir / "gone.md");

  // same.txt is unchanged and gone.md no longer exists, so neither is listed. report.md is 100
  // seconds old and old.csv 500, which decides their order.
  Json found = collect_artifacts(dir.path(), before, {});
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"report.md:created", "old.csv:created", "app.js:modified"}));
  const Json& r = found[0];
  EXPECT_EQ(r["name"], "report.md");
  EXPECT_EQ(r["kind"], "text");
  EXPECT_EQ(r["size"], 8);
  // The expected order is not alphabetical, so this also checks that the keys keep the order in
  // which they were added.
  EXPECT_EQ(std::vector<std::string>({"path", "name", "action", "kind", "size", "mtime"}),
            [&] {
              std::vector<std::string> k;
              for (auto it = r.begin(); it != r.end(); ++it) k.push_back(it.key());
              return k;
            }());

  // Recorded files come first in recording order, once each, with their
  // action; missing ones are dropped; kind other is kept when recorded.
  std::vector<Json> recorded = {Json{{"path", " app.js "}, {"action", "modified"}},
                                Json{{"path", "blob.bin"}, {"action", "created"}},
                                Json{{"path", "app.js"}, {"action", "created"}},
                                Json{{"path", "nope.txt"}, {"action", "created"}},
                                Json{{"path", (dir / "old.csv").string()}}};
  // Created entries still come before modified ones; recording order counts within each group. "
  // app.js " is trimmed, which makes the third record a repeat, and the action of the first one
  // stays. A record without an action counts as modified. Paths are compared as text, so the
  // absolute path of old.csv is an entry of its own.
  Json both = collect_artifacts(dir.path(), before, recorded);
  EXPECT_EQ(paths_of(both), (std::vector<std::string>{"blob.bin:created", "report.md:created", "old.csv:created",
                                                      "app.js:modified", (dir / "old.csv").string() + ":modified"}));
  EXPECT_EQ(collect_artifacts(dir.path(), before, recorded, 2).size(), 2u);
}
