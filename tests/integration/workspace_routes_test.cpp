// Projects, sessions, messages and the context gauge over HTTP.
#include <gtest/gtest.h>

#include "db/connection.h"
#include "support/qiva_process.h"

using namespace qiva;
using qiva::test::QivaProcess;
namespace fs = std::filesystem;

// The process is an ordinary member, and a new fixture object is made for each test, so each one
// starts from first-run data and has nothing to undo.
class WorkspaceRoutes : public ::testing::Test {
 protected:
  QivaProcess q;
  // Opens a second connection to the database the running service uses, for states the routes
  // cannot set directly.
  db::Connection store() const { return db::Connection((q.data_dir() / "qiva.db").string()); }
};

TEST_F(WorkspaceRoutes, AddProjectRules) {
  ASSERT_TRUE(q.ready());
  // Empty, blank and null roots count as missing and give the same message.
  for (Json root : {Json(""), Json("   "), Json(nullptr)})
    EXPECT_EQ(q.post("/api/projects", {{"root", root}}).json(),
              Json({{"ok", false}, {"error", "请填写工作区绝对路径"}}));
  test::write_file(q.home() / "a-file.txt", "x");
  EXPECT_EQ(q.post("/api/projects", {{"root", (q.home() / "a-file.txt").string()}}).json()["error"], "路径不是目录");

  // The tilde stands for the HOME given to the process, not that of the test. The trailing slash
  // is dropped before the name is taken from the last part, and the missing parent directory is
  // created too.
  auto r = q.post("/api/projects", {{"root", "~/work/new-proj/"}});
  Json j = r.json();
  ASSERT_EQ(j["ok"], true) << r.body;
  EXPECT_EQ(j["project"]["name"], "new-proj");
  EXPECT_EQ(j["project"]["root"], (fs::canonical(q.home()) / "work" / "new-proj").string());
  EXPECT_TRUE(fs::is_directory(q.home() / "work" / "new-proj"));
  // A project added this way starts without a session, unlike the default one.
  EXPECT_EQ(j["sessions"], Json::array());
  auto audit = q.get("/api/audit").json()["audit"];
  bool found = false;
  for (auto& a : audit)
    if (a["action"] == "project" && a["target"] == j["project"]["id"]) {
      found = true;
      EXPECT_EQ(a["detail"], "添加工作区 " + j["project"]["root"].get<std::string>());
      EXPECT_EQ(a["actor"], "agent");
    }
  EXPECT_TRUE(found);

  auto named = q.post("/api/projects", {{"root", (q.home() / "named").string()}, {"name", "我的项目"}}).json();
  EXPECT_EQ(named["project"]["name"], "我的项目");
  auto list = q.get("/api/projects").json()["projects"];
  // The default project and the two added here; the newest comes first.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], named["project"]["id"]);

  std::string pid = j["project"]["id"];
  // Only the pin is taken from this patch, the name is ignored. The flag comes back as the number
  // 1, not as true.
  Json patched = q.patch("/api/projects/" + pid, {{"pinned", true}, {"name", "ignored"}}).json();
  EXPECT_EQ(patched["project"]["pinned"], 1);
  EXPECT_EQ(patched["project"]["name"], "new-proj");
  // A pinned project goes ahead of a newer one.
  EXPECT_EQ(q.get("/api/projects").json()["projects"][0]["id"], pid);
  // An unknown id gives a null project instead of an error.
  EXPECT_TRUE(q.patch("/api/projects/proj-none", {{"pinned", true}}).json()["project"].is_null());
  EXPECT_EQ(q.del("/api/projects/" + pid).json(), Json({{"ok", true}}));
  EXPECT_EQ(q.get("/api/projects").json()["projects"].size(), 2u);
}

TEST_F(WorkspaceRoutes, SessionsAndMessages) {
  auto created = q.post("/api/sessions", {{"project_id", "proj-default"}, {"title", ""}}).json();
  ASSERT_EQ(created["ok"], true);
  Json s = created["session"];
  // An empty title counts as none and is replaced by the default.
  EXPECT_EQ(s["title"], "新的对话");
  EXPECT_EQ(s["mode"], "plan");
  EXPECT_EQ(s["model_id"], "");
  std::string sid = s["id"];
  auto sessions = q.get("/api/projects/proj-default/sessions").json()["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["id"], sid);

  std::string older = sessions[1]["id"];
  // The summary cannot be set through this route. The session returned here also serves as the
  // earlier state for the updated_at check below.
  Json before = q.patch("/api/sessions/" + older, {{"summary", "not accepted"}}).json()["session"];
  EXPECT_EQ(before["summary"], "");
  Json pinned = q.patch("/api/sessions/" + older, {{"pinned", true}, {"title", "T"}, {"mode", "auto"}}).json();
  EXPECT_EQ(pinned["session"]["pinned"], 1);
  EXPECT_EQ(pinned["session"]["title"], "T");
  EXPECT_EQ(pinned["session"]["mode"], "auto");
  EXPECT_GT(pinned["session"]["updated_at"].get<double>(), before["updated_at"].get<double>());
  // The pin moves the older session ahead of the one created later.
  EXPECT_EQ(q.get("/api/projects/proj-default/sessions").json()["sessions"][0]["id"], older);

  Json msgs = q.get("/api/sessions/" + older + "/messages").json();
  ASSERT_EQ(msgs["messages"].size(), 1u);
  EXPECT_EQ(msgs["messages"][0]["meta"]["kind"], "welcome");
  EXPECT_EQ(msgs["session"]["id"], older);
  EXPECT_TRUE(q.get("/api/sessions/sess-none/messages").json()["session"].is_null());

  EXPECT_EQ(q.del("/api/sessions/" + older).json(), Json({{"ok", true}}));
  // After the deletion the route still answers, with an empty list.
  EXPECT_EQ(q.get("/api/sessions/" + older + "/messages").json()["messages"], Json::array());
}

TEST_F(WorkspaceRoutes, ContextGauge) {
  EXPECT_EQ(q.get("/api/sessions/sess-none/context").json(), Json({{"ok", false}, {"error", "会话不存在"}}));
  std::string sid = q.post("/api/sessions", {{"project_id", "proj-default"}}).json()["session"]["id"];
  Json empty = q.get("/api/sessions/" + sid + "/context").json();
  // Without a model or messages the gauge still reports a window, here 32768, so the ratio has
  // something to divide by.
  EXPECT_EQ(empty, Json::parse(R"({"ok":true,"used_tokens":0,"estimate_tokens":0,"exact":false,"window":32768,
    "ratio":0.0,"compressed_upto":0,"summary_chars":0,"supports_vision":false,"model_id":"","model_name":""})"));
  {
    auto c = store();
    // Stored directly, because a real prompt count would need a model run.
    c.exec("UPDATE sessions SET last_prompt_tokens = 40000, summary = ? WHERE id = ?",
           {std::string(20, 'a'), sid});
    // The placeholders are filled in order: session, text, session.
    c.exec("INSERT INTO messages (session_id, role, content, meta, created_at) VALUES (?, 'user', ?, '{}', 1),"
           " (?, 'tool', 'x', '{}', 2)",
           {sid, std::string(60, 'b'), sid});
  }
  Json full = q.get("/api/sessions/" + sid + "/context").json();
  // The estimate is still worked out, 22 in all, although the stored count is the one reported as
  // used.
  EXPECT_EQ(full["estimate_tokens"], 10 + 8 + 4);
  EXPECT_EQ(full["used_tokens"], 40000);
  EXPECT_EQ(full["exact"], true);
  // 40000 of 32768 would be about 1.22, so the ratio is capped at 1.
  EXPECT_EQ(full["ratio"], 1.0);
  EXPECT_EQ(full["summary_chars"], 20);
}
