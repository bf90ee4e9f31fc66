// The service over HTTP: guard, token, bootstrap, settings, logs, stats,
// static files, bad input, restarts and start failures.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <thread>

#include "db/connection.h"
#include "support/qiva_process.h"

using namespace qiva;
using qiva::test::QivaProcess;
namespace fs = std::filesystem;

// All tests of this suite share one process and its data, so a test has to undo what it changes.
// Others count on the light theme and on the single session and message of the first run.
class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new QivaProcess(); }
  static void TearDownTestSuite() {
    // The destructor stops the child process and removes its temporary directory.
    delete proc_;
    proc_ = nullptr;
  }
  static QivaProcess* proc_;
  QivaProcess& q() { return *proc_; }
};
QivaProcess* Service::proc_ = nullptr;

TEST_F(Service, HealthAnswersWithIdentity) {
  ASSERT_TRUE(q().ready());
  auto r = q().get("/api/health");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["app"], "Qiva");
  EXPECT_EQ(j["version"], "1.4.8");
  // The service reports the resolved path, so the expected one is resolved too; a temporary
  // directory may lie behind a symbolic link.
  EXPECT_EQ(j["data_dir"], fs::canonical(q().data_dir()).string());
  EXPECT_EQ(j["frozen"], false);
  // Seconds since the epoch: 1.7e9 falls in November 2023, so a zero or a time since start would
  // fail.
  EXPECT_GT(j["ts"].get<double>(), 1.7e9);
}

// Each row sets a single header and is tried on four paths. An Origin may have any port but must
// use http, and names are compared whole: a host that only begins with an allowed name is refused.
TEST_F(Service, GuardTable) {
  struct Case {
    httplib::Headers headers;
    int status;
    std::string error;
  } cases[] = {
      {{{"Host", "127.0.0.1"}}, 200, ""},
      {{{"Host", "localhost:1234"}}, 200, ""},
      {{{"Host", "localhost.evil.com"}}, 403, "invalid host"},
      {{{"Host", "evil.com"}}, 403, "invalid host"},
      {{{"Origin", "http://127.0.0.1:5173"}}, 200, ""},
      {{{"Origin", "http://localhost"}}, 200, ""},
      {{{"Origin", "null"}}, 403, "invalid origin"},
      {{{"Origin", "https://127.0.0.1"}}, 403, "invalid origin"},
      {{{"Origin", "https://localhost:8000"}}, 403, "invalid origin"},
      {{{"Origin", "http://127.0.0.1.evil.com"}}, 403, "invalid origin"},
  };
  for (const auto& c : cases) {
    // The last path has no route, which shows that the guard also answers for unknown paths.
    for (const char* path : {"/api/health", "/", "/assets/index.html", "/api/nope"}) {
      auto r = q().get(path, c.headers);
      std::string label = std::string(path) + " " + c.headers.begin()->second;
      if (c.status == 403) {
        EXPECT_EQ(r.status, 403) << label;
        EXPECT_EQ(r.json()["error"], c.error) << label;
        // A refusal carries neither of the two headers that other answers get.
        EXPECT_FALSE(r.has_header("X-Content-Type-Options")) << label;
        EXPECT_FALSE(r.has_header("Referrer-Policy")) << label;
      } else {
        // An allowed row only has to get past the guard. The unknown path does not answer 200, so
        // the row's status is not compared directly.
        EXPECT_NE(r.status, 403) << label;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << label;
        EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << label;
      }
    }
  }
}

TEST_F(Service, ForeignHostRefusedEvenWithToken) {
  // get() adds the valid token by default, so it is the host alone that causes the refusal.
  auto r = q().get("/api/health", {{"Host", "evil.com"}});
  EXPECT_EQ(r.status, 403);
}

// The third argument of get() being false leaves out the token header, so each request carries
// only what the test gives it.
TEST_F(Service, TokenRules) {
  auto none = q().get("/api/health", {}, false);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.json(), Json({{"error", "unauthorized"}}));
  // Unlike the guard's 403, a 401 does carry the extra headers.
  EXPECT_EQ(none.header("X-Content-Type-Options"), "nosniff");
  // A wrong token of the right length, so a check of the length alone would not pass.
  EXPECT_EQ(q().get("/api/health", {{"X-Qiva-Token", std::string(64, 'a')}}, false).status, 401);
  EXPECT_EQ(q().get("/api/health", {{"Cookie", "qiva_token=" + q().token()}}, false).status, 200);
  EXPECT_EQ(q().get("/lab-files/", {}, false).status, 401);
  // Root and assets are public; a valid token in the URL sets the cookie.
  auto root = q().get("/?token=" + q().token(), {}, false);
  EXPECT_EQ(root.status, 200);
  std::string cookie = root.header("Set-Cookie");
  EXPECT_EQ(cookie, "qiva_token=" + q().token() + "; HttpOnly; SameSite=Strict; Path=/");
  // A wrong token in the URL must not be stored as a cookie.
  EXPECT_FALSE(q().get("/?token=bad", {}, false).has_header("Set-Cookie"));
  EXPECT_EQ(q().get("/assets/index.html", {}, false).status, 200);
  auto lab = q().get("/lab-files/?token=" + q().token(), {}, false);
  // Only the token check matters here: the lab directory may have nothing to serve, so the status
  // itself is left open.
  EXPECT_NE(lab.status, 401);
  EXPECT_FALSE(lab.header("Set-Cookie").empty());
  // The token file is private to the user.
  EXPECT_EQ(fs::status(q().data_dir() / "api-token").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(q().token().size(), 64u);
  // The token must not reach the log, not even through the URLs requested above.
  EXPECT_EQ(q().log_text().find(q().token()), std::string::npos);
}

TEST_F(Service, BootstrapPayload) {
  Json b = q().get("/api/bootstrap").json();
  std::vector<std::string> keys;
  // The order of the keys is compared as well. The expected list is not alphabetical, so this also
  // needs Json to keep insertion order.
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "settings", "projects", "sessions", "models", "extensions",
                                            "stats", "paths", "active_project", "modes", "permission_levels",
                                            "reasoning_tiers"}));
  EXPECT_EQ(b["app"], Json({{"name", "Qiva"}, {"tagline", "Multi-agent desktop workspace"}, {"version", "1.4.8"}}));
  EXPECT_EQ(b["active_project"], "proj-default");
  // A fresh data directory starts with one session, made on the first run.
  EXPECT_EQ(b["sessions"].size(), 1u);
  EXPECT_EQ(b["modes"], Json::parse(R"([
    {"id":"readonly","name":"只读问答","desc":"只读检索，禁止写入/执行/联网"},
    {"id":"plan","name":"先规划后执行","desc":"生成计划，批准后执行"},
    {"id":"auto","name":"直接执行","desc":"直接推进，敏感操作仍需审批"}])"));
  EXPECT_EQ(b["permission_levels"], Json::parse(R"([
    {"id":"readonly","name":"只读","desc":"所有工具只读"},
    {"id":"standard","name":"标准","desc":"敏感操作逐一审批"},
    {"id":"trusted","name":"信任","desc":"工作区内写入自动通过，命令与联网仍审批"},
    {"id":"full","name":"完全","desc":"除危险命令外自动通过"},
    {"id":"unrestricted","name":"完全放开","desc":"不弹出任何审批，一次执行到底"}])"));
  EXPECT_EQ(b["reasoning_tiers"], Json::parse(R"([{"id":"minimal","name":"最低"},{"id":"low","name":"低"},
    {"id":"medium","name":"中"},{"id":"high","name":"高"},{"id":"max","name":"最高"}])"));
  EXPECT_EQ(b["settings"]["permission_level"], "standard");
}

// The route takes the changes either inside "patch" or directly at the top level. Unknown keys are
// dropped without an error in both forms.
TEST_F(Service, SettingsPatchBothWays) {
  auto r = q().post("/api/settings", {{"patch", {{"theme", "dark"}, {"nonsense", 1}}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["ok"], true);
  EXPECT_EQ(r.json()["settings"]["theme"], "dark");
  EXPECT_FALSE(r.json()["settings"].contains("nonsense"));
  auto r2 = q().post("/api/settings", {{"language", "en"}, {"nonsense", 1}});
  EXPECT_EQ(r2.json()["settings"]["language"], "en");
  // The second request did not mention the theme, so this shows that changes are merged into the
  // stored settings.
  EXPECT_EQ(r2.json()["settings"]["theme"], "dark");
  Json s = q().get("/api/settings").json()["settings"];
  EXPECT_EQ(s["theme"], "dark");
  EXPECT_EQ(s["language"], "en");
  EXPECT_FALSE(s.contains("nonsense"));
  // Puts back the values other tests of the suite rely on; BadBodies expects the light theme.
  q().post("/api/settings", {{"patch", {{"theme", "light"}, {"language", "zh-CN"}}}});
}

TEST_F(Service, LogsLineLimits) {
  // Asks for more than the 600 entries the route gives at most.
  auto all = q().get("/api/logs?lines=1000").json()["logs"];
  ASSERT_GE(all.size(), 1u);
  EXPECT_LE(all.size(), 600u);
  bool started = false;
  for (auto& e : all)
    if (e["message"].get<std::string>().find("Qiva Agent 1.4.8 started; data=") == 0) {
      started = true;
      EXPECT_EQ(e["level"], "INFO");
      EXPECT_EQ(e["logger"], "qiva.server");
      // The data directory was new, so no run was left over to be marked as interrupted.
      EXPECT_NE(e["message"].get<std::string>().find("标记中断运行 0 条"), std::string::npos);
    }
  EXPECT_TRUE(started);
  auto zero = q().get("/api/logs?lines=0").json()["logs"];
  // Zero does not mean an empty list: it gives as many entries as the large request did.
  EXPECT_EQ(zero.size(), all.size());
  auto five = q().get("/api/logs?lines=5").json()["logs"];
  // The explicit type is needed because std::min takes two values of one type, and 5 is an int.
  // The smaller value covers a log with fewer than five entries.
  EXPECT_EQ(five.size(), std::min<size_t>(5, all.size()));
  // Entries run from old to new and a limit keeps the end of the list, so both lists share their
  // last entry.
  EXPECT_EQ(five.back(), zero.back());
  EXPECT_EQ(q().get("/api/logs?lines=abc").status, 422);
}

TEST_F(Service, StatsCountsAndRuns) {
  Json j = q().get("/api/stats").json();
  // Holds only as long as no other test of this suite adds a session or a message.
  EXPECT_EQ(j["stats"]["sessions"], 1);
  EXPECT_EQ(j["stats"]["messages"], 1);
  EXPECT_TRUE(j["runs"].is_array());
}

TEST_F(Service, StaticFiles) {
  auto root = q().get("/");
  ASSERT_EQ(root.status, 200);
  EXPECT_NE(root.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_EQ(q().get("/assets/index.html").body, root.body);
  EXPECT_EQ(q().get("/assets/missing.js").status, 404);
  EXPECT_EQ(q().get("/assets/../CMakeLists.txt").status, 404);
  fs::path lab = q().data_dir() / "lab";
  test::write_file(lab / "s1" / "index.html", "<p>lab</p>");
  EXPECT_EQ(q().get("/lab-files/s1/").body, "<p>lab</p>");
  // Without the slash the page comes back directly. The client is not set to follow redirects, so
  // a redirect would fail here.
  EXPECT_EQ(q().get("/lab-files/s1").body, "<p>lab</p>");
  EXPECT_EQ(q().get("/lab-files/s1/nothing.html").status, 404);
  // A 404.html at the top of the lab directory becomes the body for missing files in its
  // subdirectories too, while the status stays 404.
  test::write_file(lab / "404.html", "<p>gone</p>");
  auto missing = q().get("/lab-files/s1/nothing.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<p>gone</p>");
  // Removed again because the process and its lab directory are shared with the other tests.
  fs::remove(lab / "404.html");
}

TEST_F(Service, BadBodies) {
  // Unreadable JSON gives 500, whereas a bad query value gives 422.
  EXPECT_EQ(q().post_raw("/api/settings", "{not json", "application/json").status, 500);
  // 64 MiB plus 10 bytes, 67,108,874 in all, just enough to go over 64 MiB.
  std::string big(64 * 1024 * 1024 + 10, 'x');
  EXPECT_EQ(q().post_raw("/api/settings", big, "application/json").status, 413);
  // Neither rejected body changed the settings, and the process still answers.
  EXPECT_EQ(q().get("/api/settings").json()["settings"]["theme"], "light");
}

// The directories belong to the test, so they outlive the first process and the second one starts
// on the same data.
TEST(ServiceRestart, FirstRunOnceAndRunsInterrupted) {
  test::TempDir dir;
  fs::path data = dir / "data", home = dir / "home";
  {
    QivaProcess first(QivaProcess::SameData{}, data, home);
    ASSERT_TRUE(first.ready());
    db::Connection c((data / "qiva.db").string());
    // Written straight into the database to stand for a run that was under way when the service
    // went down. The connection is closed before the first process is stopped, since locals are
    // destroyed in reverse order.
    c.exec("INSERT INTO runs (id, session_id, project_id, mode, prompt, status, plan_json, agents_json,"
           " created_at, updated_at) VALUES ('run-a','s','p','auto','x','running','','',1,1),"
           " ('run-b','s','p','auto','x','done','','',2,2)");
  }
  QivaProcess second(QivaProcess::SameData{}, data, home);
  ASSERT_TRUE(second.ready());
  Json stats = second.get("/api/stats").json();
  // Still one session and one message: the second start did not create the first-run data again.
  EXPECT_EQ(stats["stats"]["sessions"], 1);
  EXPECT_EQ(stats["stats"]["messages"], 1);
  std::map<std::string, std::string> status;
  for (auto& r : stats["runs"]) status[r["id"]] = r["status"];
  EXPECT_EQ(status["run-a"], "interrupted");
  // Only running entries are marked; a finished run keeps its status.
  EXPECT_EQ(status["run-b"], "done");
  EXPECT_NE(second.log_text().find("标记中断运行 1 条"), std::string::npos);
}

TEST(ServiceStart, PortInUseExitsWithTwo) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the system picks a free one, and getsockname() below reads
  // back which.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Overrides the port the helper would choose. There is no waiting for readiness, because this
  // process is expected to exit.
  QivaProcess p({{"QIVA_PORT", std::to_string(ntohs(addr.sin_port))}}, false);
  EXPECT_EQ(p.wait_exit(15), 2);
  EXPECT_NE(p.log_text().find("local server failed to start"), std::string::npos);
  ::close(fd);
}

TEST(ServiceStart, PortNotANumberExitsWithOne) {
  // The helper's own port becomes 0 for this text, which does not matter as no request is sent.
  QivaProcess p({{"QIVA_PORT", "eighty"}}, false);
  EXPECT_EQ(p.wait_exit(15), 1);
  EXPECT_NE(p.log_text().find("启动失败"), std::string::npos);
}

TEST(ServiceStart, WindowedWithoutDisplayPrintsTokenUrl) {
  // "<unset>" removes a variable altogether, including the QIVA_HEADLESS=1 that the helper sets by
  // default.
  QivaProcess p({{"QIVA_HEADLESS", "<unset>"}, {"DISPLAY", "<unset>"}, {"WAYLAND_DISPLAY", "<unset>"}}, true);
  ASSERT_TRUE(p.ready());
  std::string out;
  // The process can be ready before its output is in the file, so this polls for up to 500 times
  // 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && out.find("token=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = test::read_file(p.home() / "stdout.txt");
  }
  EXPECT_NE(out.find("?token=" + p.token()), std::string::npos);
  std::string log = p.log_text();
  EXPECT_NE(log.find("no WebView2 / Edge available; visit http://127.0.0.1:"), std::string::npos);
  // The address with the token goes to standard output only; the log has the address without it.
  EXPECT_EQ(log.find(p.token()), std::string::npos);
}
