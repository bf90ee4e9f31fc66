/*
 * Runs the cloud search client against a small local HTTP server and checks the request it sends,
 * the results it shapes and the errors it raises. The fixture points the data, home and config
 * variables into a temporary folder, so the account file read is the one a test wrote there. The
 * service base URL is shared by the whole process, so a test sets it before searching and it has
 * to be put back afterwards.
 */
#include "cloud/search.h"

#include <gtest/gtest.h>

#include "cloud/client.h"
#include "platform/secrets.h"
#include "support/temp_dir.h"
#include "unit/tools/page_server.h"

using namespace qiva;

namespace {

// dir must stay the first member: the variables below take their values from it, and reverse
// destruction ends them before the folder goes.
struct CloudTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv data{"QIVA_DATA_DIR", (dir.path() / "data").string()};
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / ".config").string()};
  // Resets the shared base URL even when an assertion ended the test early.
  ~CloudTest() override { cloud::set_cloud_base_for_tests(""); }
  void state(const std::string& json) {
    std::filesystem::create_directories(dir.path() / "data");
    test::write_file(dir.path() / "data" / "account.json", json);
  }
};

}  // namespace

// A non-empty "detail" wins, then error.message. An "error" that is a plain string, or a body that
// is not JSON, falls back to the generic text with the status number.
TEST_F(CloudTest, ErrorAnswersGiveTheServicesMessage) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {401, R"({"detail":"登录已失效"})", "登录已失效"},
      {400, R"({"detail":"","error":{"message":"bad query"}})", "bad query"},
      {500, R"({"error":"plain"})", "官方服务返回 HTTP 500"},
      {502, "<html>gateway</html>", "官方服务返回 HTTP 502"},
  };
  for (const auto& c : cases) {
    test::PageServer srv([&](httplib::Server& s) {
      s.Post("/search", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    cloud::set_cloud_base_for_tests(srv.base());
    try {
      cloud::search_web("q");
      ADD_FAILURE() << c.body;
    } catch (const cloud::CloudError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Nothing is expected to listen on port 1, so the connection fails and the message ends with the
  // transport error's kind.
  cloud::set_cloud_base_for_tests("http://127.0.0.1:1");
  try {
    cloud::search_web("q");
    ADD_FAILURE();
  } catch (const cloud::CloudError& e) {
    EXPECT_EQ(std::string(e.what()), "无法连接官方服务，请检查网络：ConnectError");
  }
}

TEST_F(CloudTest, SearchSendsTheOpenedTokenAndShapesResults) {
  // Starts as "none" so that an empty value later proves the handler ran and saw no header.
  std::string auth = "none";
  test::PageServer srv([&](httplib::Server& s) {
    s.Post("/search", [&](const httplib::Request& req, httplib::Response& res) {
      auth = req.get_header_value("Authorization");
      // Four entries go in and two come out: the blank url and the bare string are dropped. An
      // empty or absent title becomes the url, 400 characters of snippet are cut to 300, and
      // "content" stands in for a missing snippet after trimming.
      res.set_content(R"({"results":[{"url":"u1","title":"","snippet":")" + std::string(400, 's') +
                          R"("},{"url":"  "},"junk",{"url":"u2","content":" c "}]})",
                      "application/json");
    });
  });
  cloud::set_cloud_base_for_tests(srv.base());
  auto r = cloud::search_web("q");
  EXPECT_EQ(auth, "");  // signed out: no token sent
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Json{{"url", "u1"}, {"title", "u1"}, {"snippet", std::string(300, 's')}}));
  EXPECT_EQ(r[1], (Json{{"url", "u2"}, {"title", "u2"}, {"snippet", "c"}}));

  // The file holds the token in protected form, so the header check proves it was opened. The
  // account is read again for the new search, without a restart.
  state(R"({"token": ")" + platform::protect("secret-token") + R"("})");
  cloud::search_web("q");
  EXPECT_EQ(auth, "Bearer secret-token");
  state("not json");
  EXPECT_EQ(cloud::account_token(), "");
}

TEST(CloudBase, TrailingSlashesAreRemoved) {
  cloud::set_cloud_base_for_tests("http://h/qiva/api//");
  EXPECT_EQ(cloud::cloud_base(), "http://h/qiva/api");
  // This test has no fixture to reset the base, so it does so itself; without an override a
  // built-in address is used.
  cloud::set_cloud_base_for_tests("");
  EXPECT_FALSE(cloud::cloud_base().empty());
}
