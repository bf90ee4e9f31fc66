/*
 * Runs web search, page fetching and the question to the user against HTTP servers on the local
 * machine. Search tries the official proxy first, then Bing, then Baidu; the cloud base and two
 * environment variables point these channels at servers that a test starts. The saved result pages
 * feed the parsers directly and also serve as answers of those servers. Each fixture test gets its
 * own data folder, home folder and recording context, and then checks the tool result, what the
 * servers saw and which approvals were asked.
 */
#include "tools/web_tools.h"

#include <gtest/gtest.h>
#include <httplib.h>


#include "cloud/client.h"
#include "cloud/search.h"
#include "support/temp_dir.h"
#include "tools/dispatch.h"
#include "tools/search_channels.h"
#include "unit/tools/page_server.h"
#include "unit/tools/tool_test_support.h"

using namespace qiva;

namespace {

using test::PageServer;

// Five list items, of which three are usable: one has no link and one is an advertisement. Two
// links differ just in the part after #, which the parser keeps apart and the search later merges.
const char* BING_PAGE = R"(<html><body><ol id="b_results">
<li class="b_algo" data-bm="1"><h2><a href="https://a.example/x?p=1&amp;q=2" h="ID=1">First <strong>result</strong></a></h2>
<div class="b_caption"><p class="b_lineclamp2">Snippet &amp; more
text</p></div></li>
<li class="b_algo"><div><h2 class="t"><a target="_blank" href="https://b.example/#top">Second</a></h2></div></li>
<li class="b_algo"><h2><a href="https://b.example/#other">Second again</a></h2></li>
<li class="b_algo"><h2>No link here</h2></li>
<li class="b_ad"><h2><a href="https://ad.example/">Ad</a></h2></li>
</ol></body></html>)";

// Covers a summary in its own block, one in a span whose class carries a suffix, and none at all;
// the title without a link must be skipped.
const char* BAIDU_PAGE = R"(<html><div id="content_left">
<div class="result c-container"><h3 class="t">
  <a data-click="{}" href="http://www.baidu.com/link?url=abc">百度 <em>结果</em></a></h3>
<div class="c-abstract">摘要&nbsp;一</div></div>
<div class="result"><h3 class="t"><a href="http://www.baidu.com/link?url=def">第二</a></h3>
<span class="content-right_8Zs40">右侧摘要</span></div>
<div class="result"><h3>plain title</h3></div>
<div class="result"><h3 class="t"><a href="http://www.baidu.com/link?url=ghi">第三</a></h3></div>
</div></html>)";

struct WebTest : ::testing::Test {
  // Member order matters: the two environment overrides need the folder's path, and the context's
  // hooks refer to `rec`, so each is declared after what it uses.
  test::TempDir dir;
  test::ScopedEnv data{"QIVA_DATA_DIR", (dir.path() / "data").string()};
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::Recorder rec;
  tools::ToolContext ctx = test::recording_context(dir.path(), rec);
  // The cloud base is shared by the whole process; resetting it keeps the address of a stopped
  // server from reaching the next test.
  ~WebTest() override { cloud::set_cloud_base_for_tests(""); }
};

}  // namespace

TEST(PercentEncode, KeepsOnlyTheUnreservedSet) {
  // The slash stays, a space becomes %20 and not a plus sign, and the Chinese character turns into
  // its three UTF-8 bytes.
  EXPECT_EQ(tools::percent_encode("a-Z_0.~/ +&中"), "a-Z_0.~/%20%2B%26%E4%B8%AD");
}

TEST(SearchPages, BingBlocks) {
  auto r = tools::parse_bing_page(BING_PAGE, 8);
  ASSERT_EQ(r.size(), 3u);
  // Inner tags are gone, references are decoded in the address as well as in the text, and the
  // line break in the snippet became a space.
  EXPECT_EQ(r[0], (Json{{"url", "https://a.example/x?p=1&q=2"}, {"title", "First result"},
                        {"snippet", "Snippet & more text"}}));
  EXPECT_EQ(r[1], (Json{{"url", "https://b.example/#top"}, {"title", "Second"}, {"snippet", ""}}));
  // The second argument caps the number of results.
  EXPECT_EQ(tools::parse_bing_page(BING_PAGE, 1).size(), 1u);
  EXPECT_TRUE(tools::parse_bing_page("<html>nothing</html>", 8).empty());
}

TEST(SearchPages, BaiduPieces) {
  auto r = tools::parse_baidu_page(BAIDU_PAGE, 8);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (Json{{"url", "http://www.baidu.com/link?url=abc"}, {"title", "百度 结果"},
                        {"snippet", "摘要 一"}}));
  EXPECT_EQ(r[1]["snippet"], "右侧摘要");
  EXPECT_EQ(r[2], (Json{{"url", "http://www.baidu.com/link?url=ghi"}, {"title", "第三"}, {"snippet", ""}}));
}

TEST(SearchPages, SnippetIsCutTo300Characters) {
  std::string page = "<li class=\"b_algo\"><h2><a href=\"u\">t</a></h2><p>" + std::string(400, 'x') + "</p></li>";
  // 400 characters go in and exactly 300 come out, with no ellipsis added.
  EXPECT_EQ(tools::parse_bing_page(page, 8)[0]["snippet"], std::string(300, 'x'));
}

TEST_F(WebTest, ProxyAnsweringMeansNoPageRequests) {
  // Declared before the server whose handler writes to them, so they are still there until its
  // thread has been joined.
  std::string auth;
  Json body;
  PageServer cloud([&](httplib::Server& s) {
    s.Post("/qiva/api/search", [&](const httplib::Request& req, httplib::Response& res) {
      auth = req.get_header_value("Authorization");
      body = Json::parse(req.body);
      // The first entry has padded fields and "content" in place of a snippet, the second has no
      // address and is dropped, and the third has no title, so its address stands in for it.
      res.set_content(R"({"results":[{"url":" https://p.example/a ","title":" A ","content":"from content"},
                       {"title":"no url"},{"url":"https://p.example/b","snippet":"s"}]})",
                      "application/json");
    });
  });
  PageServer pages([](httplib::Server& s) {
    // Any request that strays to the page channels gets a 500.
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  });
  // The trailing slash checks the joining: the request must still arrive at /qiva/api/search.
  cloud::set_cloud_base_for_tests(cloud.base() + "/qiva/api/");
  test::ScopedEnv b("QIVA_BING_BASE", pages.base());
  test::ScopedEnv d("QIVA_BAIDU_BASE", pages.base());
  std::filesystem::create_directories(dir.path() / "data");
  // The account file in the data folder supplies the token that has to show up in the
  // Authorization header.
  test::write_file(dir.path() / "data" / "account.json", R"({"token": "tok-1"})");

  Json r = tools::execute_tool(ctx, "web_search", {{"query", "  qiva docs "}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["data"]["engine"], "tavily");
  EXPECT_EQ(r["data"]["query"], "qiva docs");
  EXPECT_EQ(auth, "Bearer tok-1");
  EXPECT_EQ(body, (Json{{"query", "qiva docs"}, {"limit", 8}}));
  // Each result is number and title, snippet, then address, with an empty line between results.
  EXPECT_EQ(r["output"], "1. A\nfrom content\nhttps://p.example/a\n\n2. https://p.example/b\ns\nhttps://p.example/b");
  // One approval covers the whole search, and it shows the trimmed query.
  ASSERT_EQ(rec.approvals.size(), 1u);
  EXPECT_EQ(rec.approvals[0]["kind"], "network");
  EXPECT_EQ(rec.approvals[0]["title"], "网页检索");
  EXPECT_EQ(rec.approvals[0]["query"], "qiva docs");
}

TEST_F(WebTest, ProxyFailingFallsBackToBingThenBaidu) {
  std::string bing_query, baidu_query, referer, ua;
  PageServer cloud([](httplib::Server& s) {
    s.Post("/search", [](const httplib::Request&, httplib::Response& res) {
      // A rejected login is a failure of this one channel and not of the search.
      res.status = 401;
      res.set_content(R"({"detail":"登录已失效"})", "application/json");
    });
  });
  PageServer bing([&](httplib::Server& s) {
    s.Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
      bing_query = req.get_param_value("q") + "|" + req.get_param_value("ensearch");
      ua = req.get_header_value("User-Agent");
      // A good status with no result blocks counts as a failure too, which sends the search on to
      // Baidu.
      res.set_content("<html>no blocks</html>", "text/html");
    });
  });
  PageServer baidu([&](httplib::Server& s) {
    s.Get("/s", [&](const httplib::Request& req, httplib::Response& res) {
      baidu_query = req.get_param_value("wd") + "|" + req.get_param_value("ie");
      referer = req.get_header_value("Referer");
      res.set_content(BAIDU_PAGE, "text/html; charset=utf-8");
    });
  });
  cloud::set_cloud_base_for_tests(cloud.base());
  test::ScopedEnv b("QIVA_BING_BASE", bing.base());
  test::ScopedEnv d("QIVA_BAIDU_BASE", baidu.base() + "/");
  Json r = tools::execute_tool(ctx, "web_search", {{"query", "中 文"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["data"]["engine"], "baidu");
  // The server sees the decoded value, so an unchanged query shows that the space and the Chinese
  // characters were encoded correctly.
  EXPECT_EQ(bing_query, "中 文|0");
  EXPECT_EQ(baidu_query, "中 文|utf-8");
  // One slash at the end even though the base was configured with one already.
  EXPECT_EQ(referer, baidu.base() + "/");
  EXPECT_EQ(ua, tools::SEARCH_UA);
  EXPECT_EQ(r["data"]["results"].size(), 3u);
}

TEST_F(WebTest, BingResultsAreDeduplicatedUpToTheFragment) {
  PageServer bing([](httplib::Server& s) {
    s.Get("/search", [](const httplib::Request&, httplib::Response& res) { res.set_content(BING_PAGE, "text/html"); });
  });
  // The refused connection takes the proxy out, which leaves Bing to answer.
  cloud::set_cloud_base_for_tests("http://127.0.0.1:1");  // nobody listens
  test::ScopedEnv b("QIVA_BING_BASE", bing.base());
  Json r = tools::execute_tool(ctx, "web_search", {{"query", "x"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["data"]["engine"], "bing");
  ASSERT_EQ(r["data"]["results"].size(), 2u);
  // The second result has no snippet, and its line stays empty instead of being left out.
  EXPECT_EQ(r["output"],
            "1. First result\nSnippet & more text\nhttps://a.example/x?p=1&q=2\n\n2. Second\n\nhttps://b.example/#top");
}

TEST_F(WebTest, AllChannelsFailingNamesTheThreeReasons) {
  PageServer cloud([](httplib::Server& s) {
    s.Post("/search", [](const httplib::Request&, httplib::Response& res) {
      // An empty result list with status 200 is a failure of its own, with its own reason.
      res.set_content(R"({"results":[]})", "application/json");
    });
  });
  PageServer bing([](httplib::Server& s) {
    s.Get("/search", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  });
  PageServer baidu([](httplib::Server& s) {
    s.Get("/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("<h3>x</h3>", "text/html"); });
  });
  cloud::set_cloud_base_for_tests(cloud.base());
  test::ScopedEnv b("QIVA_BING_BASE", bing.base());
  test::ScopedEnv d("QIVA_BAIDU_BASE", baidu.base());
  Json r = tools::execute_tool(ctx, "web_search", {{"query", "x"}});
  EXPECT_FALSE(r["ok"]);
  std::string e = r["error"];
  // Only the start is compared, as the text after the 503 is not pinned down here; the Baidu
  // reason is looked for separately.
  EXPECT_EQ(e.rfind("网页检索失败：官方代理（官方检索未返回结果）；Bing（HTTPStatusError: HTTP 503", 0), 0u) << e;
  EXPECT_NE(e.find("）；百度（百度未解析到结果）"), std::string::npos) << e;

  // The same search with an unreachable proxy: the first reason now names the connection error
  // instead of the empty list.
  cloud::set_cloud_base_for_tests("http://127.0.0.1:1");
  e = tools::execute_tool(ctx, "web_search", {{"query", "x"}})["error"];
  EXPECT_EQ(e.rfind("网页检索失败：官方代理（官方代理 CloudError: 无法连接官方服务，请检查网络：ConnectError）", 0), 0u)
      << e;
}

TEST_F(WebTest, SearchRefusalsAndEmptyQuery) {
  // The level still allows asking at this point, so the empty approval list at the end shows that
  // a blank query is turned down before the gate.
  EXPECT_EQ(tools::web_search(ctx, {{"query", " "}})["error"], "搜索词为空");
  ctx.permission_level = "readonly";
  EXPECT_EQ(tools::web_search(ctx, {{"query", "x"}})["error"], std::string("网页检索被拒绝：") + tools::READONLY_REFUSAL);
  EXPECT_TRUE(rec.approvals.empty());
}

TEST_F(WebTest, FetchDropsScriptAndStyleAndKeepsReferences) {
  PageServer site([](httplib::Server& s) {
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>T</title><style>p{x:1}</style></head><body>"
                      "<script type=\"text/javascript\">\nvar hidden=1;\n</script><p>Tom &amp; Jerry &copy;</p>"
                      "</body></html>",
                      "text/html");
    });
    // The redirect must be followed, while the result goes on reporting the address that was asked
    // for.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    s.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
      // These bytes are 中文 in GBK; the output must be UTF-8.
      res.set_content("<p>\xd6\xd0\xce\xc4</p>", "text/html; charset=GBK");
    });
    s.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
      // Sends the header back as the page, so the output shows what the fetcher called itself.
      res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
  });
  Json r = tools::execute_tool(ctx, "web_fetch", {{"url", site.base() + "/moved"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["output"], "T Tom &amp; Jerry &copy;");
  // 24 counts the text as returned, with &amp; and &copy; still written out at five and six
  // characters.
  EXPECT_EQ(r["data"], (Json{{"url", site.base() + "/moved"}, {"status", 200}, {"chars", 24}}));
  EXPECT_EQ(rec.approvals.at(0)["title"], "抓取网页");
  EXPECT_EQ(rec.approvals.at(0)["url"], site.base() + "/moved");
  EXPECT_EQ(tools::execute_tool(ctx, "web_fetch", {{"url", site.base() + "/gbk"}})["output"], "中文");
  EXPECT_EQ(tools::execute_tool(ctx, "web_fetch", {{"url", site.base() + "/ua"}})["output"], "Mozilla/5.0 Qiva/1.0");
}

TEST_F(WebTest, FetchOfAMissingPageFails) {
  // No routes are installed, so the server answers 404 to every path.
  PageServer site([](httplib::Server&) {});
  Json r = tools::execute_tool(ctx, "web_fetch", {{"url", site.base() + "/nope"}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], "抓取失败：HTTP 404 Not Found for url " + site.base() + "/nope");
}

TEST_F(WebTest, FetchRefusesOtherSchemesBeforeAnyApproval) {
  for (const char* url : {"ftp://example.com/file", "HTTP://example.com/", "file:///etc/passwd", "example.com"}) {
    EXPECT_EQ(tools::execute_tool(ctx, "web_fetch", {{"url", url}})["error"], "仅支持 http/https URL") << url;
  }
  EXPECT_TRUE(rec.approvals.empty());
  ctx.permission_level = "readonly";
  // The address is valid this time, so the refusal comes from the permission level.
  EXPECT_EQ(tools::web_fetch(ctx, {{"url", "https://example.com/"}})["error"],
            std::string("网页抓取被拒绝：") + tools::READONLY_REFUSAL);
  EXPECT_TRUE(rec.approvals.empty());
}

TEST_F(WebTest, FetchCapsAHugeBody) {
  PageServer site([](httplib::Server& s) {
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 100000 bytes more than the fetcher may take, all ASCII so that bytes and characters agree.
      res.set_content(std::string(tools::WEB_FETCH_MAX_BYTES + 100000, 'a'), "text/plain");
    });
  });
  Json r = tools::execute_tool(ctx, "web_fetch", {{"url", site.base() + "/big"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  // Two limits apply one after the other: the body is capped first and counted in "chars", then
  // the output is cut to the shorter MAX_OUTPUT.
  EXPECT_EQ(r["data"]["chars"], tools::WEB_FETCH_MAX_BYTES);
  EXPECT_EQ(r["output"].get<std::string>().size(), tools::MAX_OUTPUT);
}

TEST_F(WebTest, AskUserOffersCleanedOptionsAndReportsEachOutcome) {
  Json asked;
  Json answer;
  // Both variables are captured by reference, so the loop below can change the answer without
  // installing the hook again.
  ctx.ask_user = [&](const Json& q) {
    asked = q;
    return answer;
  };
  ctx.permission_level = "readonly";  // asking is never gated
  // Of seven options the two blank ones go, "b " is trimmed and the list stops at four, so "e" is
  // lost. The context is cut from 900 to 800 characters.
  Json args{{"question", "  用哪个？ "},
            {"options", {"a", " ", "b ", "", "c", "d", "e"}},
            {"context", std::string(900, 'x')}};
  // An empty object reads the same as a timeout, while "cancelled" gets a text of its own. All of
  // them are successes, so the run can go on without an answer.
  struct Case {
    Json answer;
    std::string output;
  } cases[] = {
      {Json{{"answer", " 选 b "}, {"via", "option"}}, "用户的回答：选 b\n请根据这个回答继续推进任务。"},
      {Json{{"answer", ""}, {"timeout", true}}, "用户暂时没有回答。请说明你的假设并继续推进，不要重复提问。"},
      {Json::object(), "用户暂时没有回答。请说明你的假设并继续推进，不要重复提问。"},
      {Json{{"answer", "  "}, {"via", "cancelled"}}, "用户跳过了这个问题。请基于现有信息选择最合理的方案继续。"},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    Json r = tools::execute_tool(ctx, "ask_user", args);
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["output"], c.output);
  }
  // Holds the question from the last round; the arguments were the same in each.
  EXPECT_EQ(asked["question"], "用哪个？");
  EXPECT_EQ(asked["options"], (Json{"a", "b", "c", "d"}));
  EXPECT_EQ(asked["context"], std::string(800, 'x'));
  EXPECT_TRUE(rec.approvals.empty());

  // An exception from the hook must come back as a failed result and not leave the tool.
  ctx.ask_user = [](const Json&) -> Json { throw std::runtime_error("broken"); };
  EXPECT_EQ(tools::ask_user(ctx, args)["error"], "等待用户回答失败：broken");
  EXPECT_EQ(tools::ask_user(ctx, {{"question", " "}})["error"], "问题不能为空");
  // With no hook there is nobody to ask, which is a failure and not an unanswered question.
  ctx.ask_user = nullptr;
  EXPECT_EQ(tools::ask_user(ctx, args)["error"], "当前环境不支持向用户提问，请基于现有信息继续");
}
