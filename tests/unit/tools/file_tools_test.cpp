/*
 * Calls the file tools directly on a real temporary workspace and checks the returned record, the
 * files on disk, the approval requests, the backups and the artifact notes. The fixture's context
 * approves by default and stores each request, and its fixed clock makes backup and trash names
 * predictable. With no execute_tool in between, exceptions reach the test: a path outside the
 * workspace throws, while failures such as a missing file come back in the record's error. Calls
 * with ctx go to the tools and see decoded text; get and test::read_file show the content as
 * stored.
 */
#include "tools/file_tools.h"

#include <thread>

#include "tools/artifacts.h"
#include "tools/shown_path.h"
#include "unit/tools/file_tools_fixture.h"

using namespace qiva;
using namespace qiva::tools;
namespace fs = std::filesystem;
using qiva::test::FileToolsTest;

namespace {
// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> entry_paths(const Json& r) {
  std::vector<std::string> out;
  for (const Json& e : r["data"]["entries"]) out.push_back(e["type"].get<std::string>() + " " + e["path"].get<std::string>());
  return out;
}
}  // namespace

TEST_F(FileToolsTest, BomFileReadWithoutMarkAndPatchedBackWithoutIt) {
  put("bom.txt", "\xEF\xBB\xBFhello\r\nworld\r\n");
  Json r = read_file(ctx, {{"path", "bom.txt"}});
  EXPECT_EQ(r["output"], "hello\nworld");
  // The size counts bytes on disk: 3 for the mark plus 7 for each line with its \r\n make 17,
  // although the output has only 11 characters.
  EXPECT_EQ(r["data"], (Json{{"path", "bom.txt"}, {"lines", 2}, {"start", 1}, {"size", 17}}));

  Json p = apply_patch(ctx, {{"path", "bom.txt"}, {"find", "world"}, {"replace", "there"}});
  ASSERT_TRUE(p["ok"]) << p.dump();
  EXPECT_EQ(p["output"], "已修改 bom.txt");
  EXPECT_EQ(get("bom.txt"), "hello\r\nthere\r\n");  // no mark, breaks as they were
  // The backup keeps the original bytes, mark included, so the file can be restored exactly.
  EXPECT_EQ(test::read_file(backups() / "bom.txt"), "\xEF\xBB\xBFhello\r\nworld\r\n");
}

TEST_F(FileToolsTest, GbkFileReadAndWrittenBackAsUtf8) {
  put("gbk.txt", "\xD6\xD0\xCE\xC4\n\xC4\xE3\xBA\xC3\n");  // 中文 / 你好
  // These bytes are not valid UTF-8, so the reader has to recognise the other encoding.
  EXPECT_EQ(read_file(ctx, {{"path", "gbk.txt"}})["output"], "中文\n你好");
  Json p = apply_patch(ctx, {{"path", "gbk.txt"}, {"find", "你好"}, {"replace", "再见"}});
  ASSERT_TRUE(p["ok"]) << p.dump();
  // The whole file is rewritten in UTF-8, including the line the patch did not touch.
  EXPECT_EQ(get("gbk.txt"), "中文\n再见\n");
}

TEST_F(FileToolsTest, ReadFileWindowsAndRefusals) {
  std::string text;
  for (int i = 1; i <= 450; ++i) text += std::to_string(i) + "\n";
  put("n.txt", text);
  Json first = read_file(ctx, {{"path", "n.txt"}});
  EXPECT_EQ(first["output"].get<std::string>().substr(0, 4), "1\n2\n");
  EXPECT_TRUE(first["output"].get<std::string>().ends_with("\n400"));
  Json tail = read_file(ctx, {{"path", "n.txt"}, {"start_line", 449}});
  EXPECT_EQ(tail["output"], "449\n450");
  EXPECT_EQ(tail["data"]["start"], 449);
  // A start past the end is not an error: the output is empty, and lines still gives the total.
  Json past = read_file(ctx, {{"path", "n.txt"}, {"start_line", 1000}});
  EXPECT_TRUE(past["ok"]);
  EXPECT_EQ(past["output"], "");
  EXPECT_EQ(past["data"]["lines"], 450);
  // A start below 1 is raised to 1.
  EXPECT_EQ(read_file(ctx, {{"path", "n.txt"}, {"start_line", -5}})["data"]["start"], 1);

  put("big.log", std::string(3000001, 'x'));
  EXPECT_EQ(read_file(ctx, {{"path", "big.log"}})["error"], "文件超过 3MB，请使用文件浏览器分段查看");
  // The limit is inclusive: exactly 3000000 bytes are read, one more is refused.
  put("exact.log", std::string(3000000, 'x'));
  EXPECT_TRUE(read_file(ctx, {{"path", "exact.log"}})["ok"]);
  EXPECT_EQ(read_file(ctx, {{"path", "missing.txt"}})["error"], "文件不存在：missing.txt");
  fs::create_directories(ws / "sub");
  EXPECT_EQ(read_file(ctx, {{"path", "sub"}})["error"], "目标是目录，无法读取");
}

TEST_F(FileToolsTest, WriteNewFileInMissingFolders) {
  Json r = write_file(ctx, {{"path", "a/b/new.md"}, {"content", "一二三"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  // The count is in characters, not bytes: the three characters take 9 bytes in UTF-8.
  EXPECT_EQ(r["output"], "已写入 a/b/new.md（3 字符）");
  EXPECT_EQ(get("a/b/new.md"), "一二三");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["title"], "写入文件 a/b/new.md");
  EXPECT_EQ(approvals[0]["detail"], "将写入 3 字符（新建文件）");
  EXPECT_EQ(approvals[0]["path"], "a/b/new.md");
  // The diff puts a/ and b/ before the shown path, which itself starts with a/, hence
  // "a/a/b/new.md".
  EXPECT_EQ(approvals[0]["diff"], "--- a/a/b/new.md\n+++ b/a/b/new.md\n@@ -0,0 +1 @@\n+一二三");
  EXPECT_EQ(approvals[0]["diff_rows"].size(), 2u);
  EXPECT_EQ(ctx.artifacts->items(), (std::vector<Json>{Json{{"path", "a/b/new.md"}, {"action", "created"}}}));
  // There was no earlier content to keep, so no backups folder is made.
  EXPECT_FALSE(fs::exists(data() / "backups"));
  EXPECT_EQ(r["data"]["path"], "a/b/new.md");
  // The record returns the same diff the user was asked to approve.
  EXPECT_EQ(r["data"]["diff"], approvals[0]["diff"]);
}

TEST_F(FileToolsTest, OverwriteBacksUpFirst) {
  put("app.js", "old();\n");
  Json r = write_file(ctx, {{"path", "app.js"}, {"content", "new();\n"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  // "new();\n" is 7 characters, the line break included.
  EXPECT_EQ(approvals.at(0)["detail"], "将写入 7 字符（覆盖已有文件）");
  EXPECT_EQ(test::read_file(backups() / "app.js"), "old();\n");
  EXPECT_EQ(get("app.js"), "new();\n");
  EXPECT_EQ(ctx.artifacts->items().at(0)["action"], "modified");
}

TEST_F(FileToolsTest, ApplyPatchChangesTheFirstOccurrenceOnly) {
  put("t.py", "x = 1\ny = 1\n");
  // "1" occurs on both lines, and only the one on the first line may change.
  Json r = apply_patch(ctx, {{"path", "t.py"}, {"find", "1"}, {"replace", "2"}});
  ASSERT_TRUE(r["ok"]);
  EXPECT_EQ(get("t.py"), "x = 2\ny = 1\n");
  EXPECT_EQ(approvals.at(0)["title"], "修改文件 t.py");
  EXPECT_EQ(approvals.at(0)["detail"], "精确文本替换");
  EXPECT_EQ(apply_patch(ctx, {{"path", "t.py"}, {"find", ""}, {"replace", "z"}})["error"], "find 不能为空");
  EXPECT_EQ(apply_patch(ctx, {{"path", "t.py"}, {"find", "zzz"}, {"replace", "z"}})["error"],
            "未找到要替换的文本（未做任何修改）");
  EXPECT_EQ(apply_patch(ctx, {{"path", "none.py"}, {"find", "a"}, {"replace", "b"}})["error"], "文件不存在：none.py");
  EXPECT_EQ(approvals.size(), 1u);  // failures before the gate never ask
}

TEST_F(FileToolsTest, BatchReplaceAcrossMatchingFiles) {
  put("a.txt", "foo foo foo");
  put("src/b.txt", "a foo");
  put("src/c.md", "foo");
  put("node_modules/d.txt", "foo");
  put("src/build", "foo");  // a file named like a skipped folder
  put("big.txt", std::string(2000000, 'f') + "foo");
  Json r = batch_replace(ctx, {{"glob", "**/*.txt"}, {"find", "foo"}, {"replace", "bar"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["output"], "已在 2 个文件中完成替换");
  EXPECT_EQ(r["data"]["files"], (Json{"a.txt", "src/b.txt"}));
  // count gives the replacements within one file, whereas the output message counts files.
  EXPECT_EQ(r["data"]["diffs"][0]["count"], 3);
  EXPECT_EQ(approvals.at(0)["title"], "批量替换");
  EXPECT_EQ(approvals.at(0)["detail"], "将在 2 个文件中把「foo」替换为「bar」");
  EXPECT_EQ(approvals.at(0)["diffs"].size(), 2u);
  EXPECT_EQ(get("a.txt"), "bar bar bar");
  EXPECT_EQ(get("src/c.md"), "foo");
  EXPECT_EQ(get("node_modules/d.txt"), "foo");
  EXPECT_EQ(test::read_file(backups() / "a.txt"), "foo foo foo");

  // The default pattern takes every file, the skipped names still excepted.
  Json all = batch_replace(ctx, {{"find", "foo"}, {"replace", "baz"}});
  // a.txt and src/b.txt now hold "bar", so src/c.md is the only eligible file still containing
  // "foo".
  EXPECT_EQ(all["data"]["files"], (Json{"src/c.md"}));
  EXPECT_EQ(get("src/build"), "foo");
}

TEST_F(FileToolsTest, BatchReplaceWithoutHitsStillAsks) {
  put("a.txt", "nothing here");
  Json r = batch_replace(ctx, {{"glob", "*.txt"}, {"find", "absent"}, {"replace", "x"}});
  EXPECT_EQ(r["output"], "已在 0 个文件中完成替换");
  ASSERT_EQ(approvals.size(), 1u);
  // The request carries an empty list rather than lacking the field.
  EXPECT_EQ(approvals[0]["diffs"], Json::array());
  EXPECT_EQ(batch_replace(ctx, {{"find", ""}, {"replace", "x"}})["error"], "find 不能为空");
}

TEST_F(FileToolsTest, DeleteMovesToTrashAndNeverTheRoot) {
  EXPECT_EQ(delete_path(ctx, {{"path", "."}})["error"], "拒绝删除工作区根目录");
  // An empty path resolves to the root just as "." does, so both must be refused before the gate.
  EXPECT_EQ(delete_path(ctx, {{"path", ""}})["error"], "拒绝删除工作区根目录");
  EXPECT_EQ(delete_path(ctx, {{"path", "nope"}})["error"], "路径不存在");
  EXPECT_TRUE(approvals.empty());

  put("old/x.txt", "keep me");
  Json r = delete_path(ctx, {{"path", "old"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  // The trash name is the time stamp followed by the item's own name; a folder moves as a whole
  // with its content.
  fs::path moved = trash() / "20251220-203456-old";
  EXPECT_EQ(r["output"], "已移入回收站：" + moved.string());
  EXPECT_EQ(test::read_file(moved / "x.txt"), "keep me");
  EXPECT_FALSE(fs::exists(ws / "old"));
  EXPECT_EQ(approvals.at(0)["kind"], "delete");
  EXPECT_EQ(approvals.at(0)["title"], "删除 old");
  EXPECT_EQ(approvals.at(0)["detail"], "文件将移入应用回收站（可恢复）");
}

TEST_F(FileToolsTest, CreateAndMove) {
  Json c = create_dir(ctx, {{"path", "x/y"}});
  EXPECT_EQ(c["output"], "已创建目录 x/y");
  EXPECT_EQ(c["data"], Json::object());
  EXPECT_TRUE(create_dir(ctx, {{"path", "x/y"}})["ok"]);  // already there is fine
  // Creating folders leaves no artifact note.
  EXPECT_TRUE(ctx.artifacts->items().empty());

  put("a.txt", "A");
  Json into = move_path(ctx, {{"src", "a.txt"}, {"dst", "x"}});  // into an existing folder
  // The message repeats the destination as given, not the final path x/a.txt.
  EXPECT_EQ(into["output"], "已移动到 x");
  EXPECT_EQ(get("x/a.txt"), "A");
  EXPECT_EQ(approvals.back()["title"], "移动 a.txt → x");
  EXPECT_EQ(approvals.back()["detail"], "文件移动");
  // A move concerns two paths, so the request names them in the title and has no path field.
  EXPECT_FALSE(approvals.back().contains("path"));

  EXPECT_TRUE(move_path(ctx, {{"src", "x/a.txt"}, {"dst", "new/dir/b.txt"}})["ok"]);  // parents made
  EXPECT_EQ(get("new/dir/b.txt"), "A");
  EXPECT_EQ(move_path(ctx, {{"src", "gone"}, {"dst", "y"}})["error"], "源路径不存在");

  // Replacing a file: the replaced one is kept in the backups.
  put("target.txt", "precious");
  EXPECT_TRUE(move_path(ctx, {{"src", "new/dir/b.txt"}, {"dst", "target.txt"}})["ok"]);
  EXPECT_EQ(get("target.txt"), "A");
  EXPECT_EQ(test::read_file(backups() / "target.txt"), "precious");

  // Moving into a folder that already holds that name never replaces it.
  put("z/target.txt", "other");
  put("w/target.txt", "mine");
  // The destination is the folder z, so the final target is z/target.txt, which exists. The
  // failure arrives as an exception, not as an error record.
  EXPECT_THROW(move_path(ctx, {{"src", "w/target.txt"}, {"dst", "z"}}), std::system_error);
  EXPECT_EQ(get("z/target.txt"), "other");
}

TEST_F(FileToolsTest, ListFilesDepthsAndShapes) {
  put("top.txt", "12345");
  put("a/in_a.txt", "x");
  put("a/b/in_b.txt", "x");
  put("a/b/c/in_c.txt", "x");
  put("node_modules/skip.js", "x");
  put(".qiva-cache/skip", "x");

  Json d1 = list_files(ctx, {{"depth", 1}});
  EXPECT_EQ(entry_paths(d1), (std::vector<std::string>{"dir a", "file top.txt", "file a/in_a.txt"}));
  Json d2 = list_files(ctx, {});  // default depth 2
  EXPECT_EQ(entry_paths(d2), (std::vector<std::string>{"dir a", "file top.txt", "dir a/b", "file a/in_a.txt",
                                                       "file a/b/in_b.txt"}));
  // Zero counts as not given and yields the default of 2, while a negative depth is raised to 1.
  EXPECT_EQ(entry_paths(list_files(ctx, {{"depth", 0}})), entry_paths(d2));
  EXPECT_EQ(entry_paths(list_files(ctx, {{"depth", -3}})), entry_paths(d1));
  EXPECT_EQ(d2["output"],
            "D           -  a\nF           5  top.txt\nD           -  a/b\nF           1  a/in_a.txt\n"
            "F           1  a/b/in_b.txt");
  EXPECT_EQ(d2["data"]["root"], ".");
  EXPECT_EQ(d2["data"]["truncated"], false);
  // A folder has size 0 in the data but shows "-" in the text output.
  EXPECT_EQ(d2["data"]["entries"][0], (Json{{"name", "a"}, {"type", "dir"}, {"path", "a"}, {"size", 0}}));

  Json sub = list_files(ctx, {{"path", "a"}, {"depth", 1}});
  EXPECT_EQ(entry_paths(sub), (std::vector<std::string>{"dir a/b", "file a/in_a.txt", "file a/b/in_b.txt"}));
  EXPECT_EQ(sub["data"]["root"], "a");

  Json file = list_files(ctx, {{"path", " top.txt"}});
  // The lookup ignores the leading space and the data holds the trimmed path, but the message
  // quotes the argument as given.
  EXPECT_EQ(file["output"], " top.txt 是文件");
  EXPECT_EQ(file["data"]["entries"],
            (Json::array({Json{{"name", "top.txt"}, {"type", "file"}, {"size", 5}, {"path", "top.txt"}}})));
  EXPECT_EQ(list_files(ctx, {{"path", "nope/x"}})["error"], "路径不存在：nope/x");
  fs::create_directories(ws / "empty");
  EXPECT_EQ(list_files(ctx, {{"path", "empty"}})["output"], "（空目录）");
}

TEST_F(FileToolsTest, ListFilesLimits) {
  // 150 files in one folder: 100 shown. 8 folders of 100 files: stops past 600.
  for (int i = 0; i < 150; ++i) put("many/f" + std::to_string(1000 + i), "");
  Json one = list_files(ctx, {{"path", "many"}});
  EXPECT_EQ(one["data"]["entries"].size(), 100u);
  // Numbering from 1000 gives all names the same width, so name order equals number order and the
  // hundredth entry is f1099.
  EXPECT_EQ(one["data"]["entries"][99]["name"], "f1099");

  for (int d = 0; d < 8; ++d)
    for (int i = 0; i < 100; ++i) put("wide/d" + std::to_string(d) + "/f" + std::to_string(i), "");
  Json wide = list_files(ctx, {{"path", "wide"}});
  EXPECT_EQ(wide["data"]["truncated"], true);
  EXPECT_EQ(wide["data"]["entries"].size(), 600u);
  std::string text = wide["output"];
  // 199 breaks separate 200 lines: the text is cut much earlier than the data, which keeps 600
  // entries.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 199);  // 200 lines

  for (int i = 0; i < 120; ++i) fs::create_directories(ws / "dirs" / ("d" + std::to_string(100 + i)) / "inner");
  Json dirs = list_files(ctx, {{"path", "dirs"}});
  // 100 folders listed at the top, yet all 120 entered (each shows its "inner").
  size_t top = 0, inner = 0;
  // The conditional picks one of the two counters, and the ++ applies to the one picked.
  for (const Json& e : dirs["data"]["entries"]) (e["path"].get<std::string>().ends_with("/inner") ? inner : top)++;
  EXPECT_EQ(top, 100u);
  EXPECT_EQ(inner, 120u);
}

TEST_F(FileToolsTest, RunArtifactsListCreatedBeforeChanged) {
  put("app.js", "let a = 1;\n");
  // The snapshot must be taken before the edits, as collect_artifacts receives it as the state
  // before the run.
  WorkspaceSnapshot before = workspace_snapshot(ws);
  ASSERT_TRUE(apply_patch(ctx, {{"path", "app.js"}, {"find", "1"}, {"replace", "2"}})["ok"]);
  ASSERT_TRUE(write_file(ctx, {{"path", "report.md"}, {"content", "# 报告\n"}})["ok"]);
  Json list = collect_artifacts(ws, before, ctx.artifacts->items());
  ASSERT_EQ(list.size(), 2u);
  // report.md was written second yet comes first, because created files precede modified ones.
  EXPECT_EQ(list[0]["path"], "report.md");
  EXPECT_EQ(list[0]["action"], "created");
  EXPECT_EQ(list[1]["path"], "app.js");
  EXPECT_EQ(list[1]["action"], "modified");
}

TEST_F(FileToolsTest, PathsOutsideTheWorkspaceTouchNothing) {
  test::write_file(dir / "outside.txt", "secret");
  // The path is checked before the gate, so the user is never asked about a target outside.
  EXPECT_THROW(write_file(ctx, {{"path", "../outside.txt"}, {"content", "x"}}), AccessDenied);
  EXPECT_THROW(delete_path(ctx, {{"path", (dir / "outside.txt").string()}}), AccessDenied);
  EXPECT_EQ(test::read_file(dir / "outside.txt"), "secret");
  EXPECT_TRUE(approvals.empty());
}

TEST_F(FileToolsTest, ShownPaths) {
  fs::path root = ctx.root_path();
  EXPECT_EQ(_rel(ctx, root), ".");
  EXPECT_EQ(_rel(ctx, root / "a" / "b.txt"), "a/b.txt");
  // ws2 begins with the same letters as ws, so a plain string prefix test would take it for the
  // inside. Paths outside are shown in full.
  EXPECT_EQ(_rel(ctx, root.parent_path() / "ws2" / "x"), (root.parent_path() / "ws2" / "x").string());
  EXPECT_EQ(_rel(ctx, "/etc/hosts"), "/etc/hosts");
}

TEST_F(FileToolsTest, ArtifactNotesFromParallelAgentsAreAllKept) {
  std::vector<std::thread> agents;
  for (int t = 0; t < 4; ++t)
    agents.emplace_back([this, t, copy = ctx] {
      // Each thread works on its own copy of ctx, but the copies share one artifact list with the
      // original. The names differ between threads and rounds, so no two notes can fall together.
      for (int i = 0; i < 250; ++i) note_artifact(copy, ws / ("f" + std::to_string(t) + "_" + std::to_string(i)), "created");
    });
  for (auto& a : agents) a.join();
  // Read only after all threads are joined; 4 threads with 250 notes each give 1000, and a lost
  // update would lower the count.
  EXPECT_EQ(ctx.artifacts->items().size(), 1000u);
}
