/*
 * Drives code search, git_diff and run_tests on real files in a temporary workspace, in most cases
 * through execute_tool as a caller would. The fixture's context reports to a recorder, which lets
 * tests see whether a tool asked for approval. Small helpers write files, run a query and call the
 * shell. The last test compares the tree scanner with a plain line-by-line search on random text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/regex.h"
#include "core/text.h"
#include "tools/text_file.h"

#include "support/temp_dir.h"
#include "tools/code_search.h"
#include "tools/command_tools.h"
#include "tools/dispatch.h"
#include "unit/tools/tool_test_support.h"

using namespace qiva;
namespace fs = std::filesystem;

namespace {

// ctx is built from dir and rec, so both must stay declared before it.
struct CodeToolsTest : ::testing::Test {
  test::TempDir dir;
  test::Recorder rec;
  tools::ToolContext ctx = test::recording_context(dir.path(), rec);

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((dir.path() / rel).parent_path());
    test::write_file(dir.path() / rel, content);
  }
  // Without a path the key is left out altogether, so the tool's own default applies.
  Json search(const std::string& query, const std::string& path = "") {
    Json args{{"query", query}};
    if (!path.empty()) args["path"] = path;
    return tools::execute_tool(ctx, "search_code", args);
  }
  // The folder is put in single quotes, so its path must not contain one. The value is the raw
  // status of std::system; compare it only with 0.
  int sh(const std::string& cmd) {
    return std::system(("cd '" + dir.path().string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
  }
};

}  // namespace

TEST(SearchSuffix, TheTwentyTwoSuffixesCaselessly) {
  for (const char* yes : {"a.c", "a.H", "a.go", "x.tar.JS", "README.md", "a.py", "a.rs", "a.sh", "a.ts", "a.cpp",
                          "a.css", "a.jsx", "a.ps1", "a.sql", "a.tsx", "a.txt", "a.yml", "a.HTML", "a.java",
                          "a.json", "a.toml", "a.yaml"})
    EXPECT_TRUE(tools::has_search_suffix(yes)) << yes;
  // In .py the dot starts the name, so there is no suffix. a.pyc and a.py~ show that the suffix
  // must match to its end.
  for (const char* no : {"a.hpp", "a", ".py", "..md", "a.py~", "a.pyc", "Makefile", "a."})
    EXPECT_FALSE(tools::has_search_suffix(no)) << no;
}

TEST_F(CodeToolsTest, SearchIsCaseInsensitiveAndReportsPathLineText) {
  put("src/app.py", "import os\n    def HelloWorld():  \n");
  put("notes.MD", "hello world\nHELLOWORLD again\n");
  put("image.bin", "helloworld\n");
  Json r = search("helloworld");
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["data"]["scanned"], 2);
  // The files of a folder come before its subfolders.
  EXPECT_EQ(r["output"], "notes.MD:2: HELLOWORLD again\nsrc/app.py:2: def HelloWorld():");
  EXPECT_EQ(r["data"]["results"][1], (Json{{"path", "src/app.py"}, {"line", 2}, {"text", "def HelloWorld():"}}));
}

TEST_F(CodeToolsTest, InvalidPatternFailsWithTheCompilersMessage) {
  put("a.py", "x\n");
  Json r = search("(");
  EXPECT_FALSE(r["ok"]);
  std::string e = r["error"];
  // rfind with position 0 tests for a prefix. The message of the pattern compiler follows it, so
  // the user can see what is wrong with the pattern.
  EXPECT_EQ(e.rfind("工具异常：", 0), 0u) << e;
  EXPECT_NE(e.find("missing closing parenthesis"), std::string::npos) << e;
  EXPECT_EQ(tools::execute_tool(ctx, "search_code", {{"query", ""}})["error"], "搜索关键词为空");
}

TEST_F(CodeToolsTest, PathologicalPatternFailsInsteadOfHanging) {
  // Either branch of (a|a) can take each letter, so the ways to split the run double with every
  // letter, and the "!" makes all of them fail. The search must end with an error and not report
  // "no match".
  put("a.txt", std::string(5000, 'a') + "!\n");
  Json r = search("(a|a)+$");
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"].get<std::string>().rfind("工具异常：", 0), 0u);
}

TEST_F(CodeToolsTest, StopsAtTwoHundredResults) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "match " + std::to_string(i) + "\n";
  put("a.txt", many);
  put("b.txt", many);
  // The two files hold 300 matching lines together, so the limit of 200 is reached inside the
  // second one.
  Json r = search("MATCH");
  ASSERT_EQ(r["data"]["results"].size(), 200u);
  // Whichever file the folder lists first gives 150 lines, the other 50.
  EXPECT_EQ(r["data"]["results"][199]["line"], 50);
  EXPECT_NE(r["data"]["results"][199]["path"], r["data"]["results"][0]["path"]);
}

TEST_F(CodeToolsTest, SkipsFoldersOversizedFilesAndCountsScanned) {
  put("node_modules/x.js", "needle\n");
  put(".git/y.md", "needle\n");
  put("deep/build/z.c", "needle\n");
  put("big.txt", std::string(tools::CODE_SEARCH_MAX_FILE, 'n') + "needle");
  // One byte below the limit: MAX - 7 spaces and 6 letters make MAX - 1. big.txt above has MAX + 6
  // bytes and is left out.
  put("ok.txt", std::string(tools::CODE_SEARCH_MAX_FILE - 7, ' ') + "needle");
  put("other.txt", "nothing here\n");
  Json r = search("needle");
  // ok.txt and other.txt are the two files read. Skipped folders and the oversized file do not
  // count as scanned.
  EXPECT_EQ(r["data"]["scanned"], 2);
  ASSERT_EQ(r["data"]["results"].size(), 1u);
  EXPECT_EQ(r["data"]["results"][0]["path"], "ok.txt");
  EXPECT_EQ(search("absent")["output"], "未找到匹配（扫描 2 个文件）");
  // A path that names a file scans nothing, even though this file contains the word.
  EXPECT_EQ(search("needle", "ok.txt")["output"], "未找到匹配（扫描 0 个文件）");
}

TEST_F(CodeToolsTest, LinesFollowEveryLineBreakAndLongTextIsCut) {
  // Seven breaks make eight lines: CR, CRLF as one, VT, FS, U+0085, U+2028 and LF. The literals
  // are split after \x0b and \x1c because a hex escape takes in every hex digit that follows, and
  // the f of "four" or "five" would become part of it.
  put("a.txt", "one\rtwo\r\nthree\x0b" "four\x1c" "five\xc2\x85six\xe2\x80\xa8seven\n" + std::string(300, 'x') + "end\n");
  struct Case {
    const char* query;
    int line;
  } cases[] = {{"^two$", 2}, {"^four$", 4}, {"^five$", 5}, {"(?<=^)six", 6}, {"seven\\z", 7}, {"\\Athree", 3}, {"end$", 8}};
  for (const auto& c : cases) {
    Json res = search(c.query)["data"]["results"];
    ASSERT_EQ(res.size(), 1u) << c.query;
    EXPECT_EQ(res[0]["line"], c.line) << c.query;
  }
  // The match lies behind 300 x characters, but the reported text is the first 200 characters of
  // the line, so the match itself is not in it.
  Json longline = search("end$")["data"]["results"][0]["text"];
  EXPECT_EQ(longline, std::string(200, 'x'));
  // A pattern that spans a break matches no single line.
  EXPECT_EQ(search("one\\s+two")["data"]["results"].size(), 0u);
}

TEST_F(CodeToolsTest, FilesInOtherEncodingsAreDecoded) {
  put("gbk.txt", "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\n");  // 中文测试 in GB18030
  // The bytes are not valid UTF-8 while the query is UTF-8, so this matches only if the file is
  // decoded before the search.
  Json r = search("文测");
  ASSERT_EQ(r["data"]["results"].size(), 1u);
  EXPECT_EQ(r["data"]["results"][0]["text"], "中文测试");
}

TEST_F(CodeToolsTest, SearchOutsideTheWorkspaceIsRefused) {
  Json r = search("x", "/");
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"].get<std::string>().rfind("路径在工作区之外：", 0), 0u);
}

TEST_F(CodeToolsTest, GitDiffOutsideAndInsideARepository) {
  Json r = tools::execute_tool(ctx, "git_diff", Json::object());
  EXPECT_EQ(r["error"], "当前工作区不是 Git 仓库");

  put("f.txt", "old\n");
  // The name and address are given on the command line, so the commit also works where Git has no
  // user configured.
  ASSERT_EQ(sh("git init -q . && git add f.txt && git -c user.name=t -c user.email=t@x commit -qm init"), 0);
  r = tools::execute_tool(ctx, "git_diff", Json::object());
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["output"], "（工作区没有未提交改动）");
  EXPECT_EQ(r["data"]["diff"], "");

  // The new line ends in CRLF, yet the diff is expected with a bare LF after "new".
  put("f.txt", "new\r\n");
  r = tools::execute_tool(ctx, "git_diff", Json::object());
  ASSERT_TRUE(r["ok"]);
  std::string diff = r["data"]["diff"];
  EXPECT_NE(diff.find("-old\n+new\n"), std::string::npos) << diff;
  EXPECT_EQ(r["output"], diff);
  // git_diff runs without asking, unlike run_tests below, which passes the approval gate of
  // run_command.
  EXPECT_TRUE(rec.approvals.empty());
}

TEST_F(CodeToolsTest, RunTestsDetectionOrder) {
  // package.json wins over the pytest files, and node_modules only adds an argument. "py" is a
  // marker for either python or python3, since the name found depends on the machine.
  struct Case {
    std::vector<std::string> files;  // a trailing "/" makes a folder
    std::string command;
  } cases[] = {
      {{"package.json"}, "npm test"},
      {{"package.json", "node_modules/"}, "npm test -- --runInBand"},
      {{"package.json", "pytest.ini"}, "npm test"},
      {{"pytest.ini"}, "py"},
      {{"pyproject.toml"}, "py"},
      {{"tests/"}, "py"},
      {{"tests"}, ""},  // a file named tests is no test folder
      {{"setup.cfg"}, ""},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    for (const auto& f : c.files) {
      if (f.back() == '/') fs::create_directories(d.path() / f);
      else test::write_file(d.path() / f, "{}");
    }
    std::string got = tools::detect_test_command(d.path());
    if (c.command == "py")
      EXPECT_TRUE(got == "python -m pytest -q" || got == "python3 -m pytest -q") << got;
    else
      EXPECT_EQ(got, c.command);
  }
  // The loop used folders of its own, so the fixture's workspace is still empty here.
  Json r = tools::execute_tool(ctx, "run_tests", Json::object());
  EXPECT_EQ(r["error"], "未检测到测试配置（pytest.ini / pyproject.toml / tests/ / package.json）");
}

TEST_F(CodeToolsTest, RunTestsUsesTheProjectsVirtualEnvironment) {
  test::TempDir d;
  // The space, the quote and $HOME put the quoting to the test: without it the shell would split
  // the path and expand the variable.
  fs::path root = d.path() / "it's $HOME";
  fs::create_directories(root / ".venv" / "bin");
  test::write_file(root / "pytest.ini", "");
  // This script prints its arguments, so the output proves which interpreter was started and with
  // what. It can be started only with the execute permission set below.
  test::write_file(root / ".venv/bin/python", "#!/bin/sh\necho \"venv python $*\"\n");
  fs::permissions(root / ".venv/bin/python", fs::perms::owner_all);
  ctx.root = root;
  Json r = tools::execute_tool(ctx, "run_tests", Json::object());
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["output"], "退出码 0\nvenv python -m pytest -q\n");
  ASSERT_EQ(rec.approvals.size(), 1u);  // through run_command's gate
  // Inside single quotes a quote is written as '\'': close the string, add an escaped quote, open
  // it again.
  EXPECT_EQ(rec.approvals[0]["command"],
            "'" + d.path().string() + "/it'\\''s $HOME/.venv/bin/python' -m pytest -q");
}

// The scanner searches the whole text first and checks single lines only
// where that finds something; it must report exactly the lines that a plain
// line-by-line search reports.
TEST(CodeSearchScanner, AgreesWithALineByLineSearch) {
  // Each piece is a whole UTF-8 sequence, so any mix of them is valid UTF-8 and the expected lines
  // can be split from the raw content.
  const char* pieces[] = {"a", "b", "c", "ab", " ", "\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\xc2\x85",
                          "\xe2\x80\xa8", "\xc3\xa9", "A", "\t"};
  const char* patterns[] = {"a",     "^a",       "a$",      "^$",     "a\\s*b", "\\bab", "[^a]b",   "a.b",
                            "",      "(?:ab)+$", "b|^c",    "\\s",    "^\\s*$", "É",     "c\\R?a",  "(?<=a)b",
                            "\\Ab",  "b\\z",     "^(a|b)+", "\\Bb\\b"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof *pieces - 1), len(0, 40);
  // A text has at most 40 pieces and so at most 41 lines, which keeps it below the limit of 200
  // results. An empty text can come up too.
  for (int round = 0; round < 150; ++round) {
    std::string content;
    for (size_t n = len(rng); n > 0; --n) content += pieces[pick(rng)];
    test::TempDir d;
    test::write_file(d.path() / "f.txt", content);
    for (const char* p : patterns) {
      rx::Options o;
      o.caseless = true;
      rx::Regex re(p, o);
      Json expected = Json::array();
      auto lines = tools::split_lines(content);
      // Line numbers start at 1, and the text is trimmed before it is cut to 200 characters; the
      // other order could give a different text.
      for (size_t i = 0; i < lines.size(); ++i)
        if (re.search(lines[i]))
          expected.push_back(Json{{"path", "f.txt"}, {"line", i + 1}, {"text", text::cut(text::trim(lines[i]), 200)}});
      tools::CodeSearchOptions opts;
      opts.shown = [](const fs::path& f) { return f.filename().string(); };
      auto got = tools::search_code_tree(d.path(), p, opts);
      ASSERT_EQ(Json(got.results), expected) << "pattern " << p << " on " << Json(content).dump();
    }
  }
}
