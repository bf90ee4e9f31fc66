// Recognising local commands without a model: every rule, in its order.
#include <gtest/gtest.h>

#include "agent/intent.h"

namespace qiva::agent {
namespace {

struct Case {
  const char* text;
  const char* tool;  // nullptr: no command
  const char* args;  // JSON text
};

class IntentTable : public ::testing::TestWithParam<Case> {};

TEST_P(IntentTable, GivesTheToolOfTheFirstMatchingRule) {
  const Case& c = GetParam();
  auto got = heuristic_intent(c.text);
  if (!c.tool) {
    EXPECT_FALSE(got.has_value()) << c.text << " gave " << got->first << " " << got->second.dump();
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.text;
  EXPECT_EQ(got->first, c.tool) << c.text;
  EXPECT_EQ(got->second, Json::parse(c.args)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IntentTable,
    ::testing::Values(
        // Slash commands: any letter case, a word boundary, the rest trimmed.
        Case{"/ls src", "list_files", R"({"path":"src"})"}, Case{"/ls", "list_files", R"({"path":"."})"},
        Case{"  /LS   docs  ", "list_files", R"({"path":"docs"})"},
        Case{"/read a.txt", "read_file", R"({"path":"a.txt"})"},
        Case{"/search foo bar", "search_code", R"({"query":"foo bar"})"},
        Case{"/run echo hi", "run_command", R"({"command":"echo hi"})"},
        Case{"/web 今日天气", "web_search", R"({"query":"今日天气"})"},
        Case{"/diff", "git_diff", "{}"}, Case{"/Test", "run_tests", "{}"},
        Case{"/write a.txt :: hello", "write_file", R"({"path":"a.txt","content":"hello"})"},
        Case{"/write a.txt::x :: y", "write_file", R"({"path":"a.txt","content":"x :: y"})"},
        Case{"/ls-la", "list_files", R"({"path":"-la"})"},
        // Without "::" /write is no slash command and no phrase matches.
        Case{"/write a.txt", nullptr, ""},
        // No word boundary after the command word.
        Case{"/lsx", nullptr, ""}, Case{"/run测试", nullptr, ""},
        // A multi-line text is not a slash command.
        Case{"/run echo a\necho b", nullptr, ""},
        // 1. list phrases (at most 6 characters between the two words).
        Case{"列出文件", "list_files", R"({"path":"."})"},
        Case{"帮我查看一下src目录", "list_files", R"({"path":"."})"},
        Case{"浏览123456文件", "list_files", R"({"path":"."})"},
        Case{"浏览1234567文件", nullptr, ""}, Case{"查看\n文件", nullptr, ""},
        Case{"ls", "list_files", R"({"path":"."})"},
        // 查看文件 a.txt lists the workspace: rule 1 comes before rule 2.
        Case{"查看文件 a.txt", "list_files", R"({"path":"."})"},
        // 2. read phrases: the path is a run up to white space, "，" or "。".
        Case{"读取 a.txt", "read_file", R"({"path":"a.txt"})"},
        Case{"打开：src/main.py，然后解释", "read_file", R"({"path":"src/main.py"})"},
        Case{"读取README.md 并总结", "read_file", R"({"path":"README.md"})"},
        // 3. code search unless the text names the web.
        Case{"搜索 TODO", "search_code", R"({"query":"TODO"})"},
        Case{"查找：foo  ", "search_code", R"({"query":"foo"})"},
        Case{"搜索网页 天气", nullptr, ""}, Case{"搜索", nullptr, ""},
        Case{"搜索 a\nb", nullptr, ""},
        // 4. terminal commands; 运行测试 runs the command 测试.
        Case{"运行 npm start", "run_command", R"({"command":"npm start"})"},
        Case{"执行：ls -la", "run_command", R"({"command":"ls -la"})"},
        Case{"运行测试", "run_command", R"({"command":"测试"})"},
        // 5. web search.
        Case{"联网搜索 今日新闻", "web_search", R"({"query":"今日新闻"})"},
        Case{"检索：Rust 发布说明", "web_search", R"({"query":"Rust 发布说明"})"},
        Case{"网页搜索天气", "web_search", R"({"query":"天气"})"},
        // 6. tests (at most 4 characters between).
        Case{"跑一下测试", "run_tests", "{}"}, Case{"帮我执行单元测试", "run_tests", "{}"},
        Case{"帮我运行全部的单元测试", nullptr, ""}, Case{"test", "run_tests", "{}"},
        // 7. git diff.
        Case{"看看 Git  Diff", "git_diff", "{}"}, Case{"有什么改动", "git_diff", "{}"},
        Case{"对比差异", "git_diff", "{}"},
        // 8. nothing.
        Case{"你好", nullptr, ""}, Case{"", nullptr, ""}, Case{"   ", nullptr, ""}));

TEST(IntentJson, RoundTripsAsATwoElementArray) {
  auto intent = heuristic_intent("/ls src");
  Json j = intent_to_json(intent);
  EXPECT_EQ(j, Json::parse(R"(["list_files",{"path":"src"}])"));
  auto back = intent_from_json(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, "list_files");
  EXPECT_EQ(intent_to_json(std::nullopt), Json(nullptr));
  EXPECT_FALSE(intent_from_json(Json::parse(R"({"a":1})")));
  EXPECT_FALSE(intent_from_json(Json::parse(R"([1,2])")));
}

}  // namespace
}  // namespace qiva::agent
