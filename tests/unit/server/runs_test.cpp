// The run registry, plan waits, image cleaning, and tools run outside an
// agent run.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "config/settings.h"
#include "core/errors.h"
#include "db/records.h"
#include "server/bus.h"
#include "server/runs.h"
#include "support/store_fixture.h"

namespace qiva::server {
namespace {

// Tests give created_at by hand, so the age order of the runs is fixed and does not depend on the
// clock.
std::shared_ptr<RunControl> control_at(double created_at) {
  auto c = std::make_shared<RunControl>();
  c->created_at = created_at;
  return c;
}

TEST(RunRegistry, The201stRunRemovesThe50Oldest) {
  {
    // RUNS is shared by the whole process, so entries left by another test would shift the counts
    // below. The inner scope gives the lock back before the registry functions are called.
    std::lock_guard<std::mutex> g(RUN_LOCK);
    RUNS.clear();
  }
  for (int i = 0; i < 200; ++i) register_run("run-" + std::to_string(i), control_at(1000.0 + i));
  EXPECT_NE(find_run("run-0"), nullptr);
  // The 201st entry sets off the removal: 201 less 50 leaves 151. With created_at running from
  // 1000 for run-0 to 1199 for run-199, run-0 to run-49 go and run-50 is the oldest one left.
  register_run("run-200", control_at(2000.0));
  {
    std::lock_guard<std::mutex> g(RUN_LOCK);
    EXPECT_EQ(RUNS.size(), 151u);
  }
  EXPECT_EQ(find_run("run-0"), nullptr);
  EXPECT_EQ(find_run("run-49"), nullptr);
  EXPECT_NE(find_run("run-50"), nullptr);
  EXPECT_NE(find_run("run-200"), nullptr);
}

TEST(PlanWait, DecisionsStopsAndTimeOuts) {
  test::ScopedEnv timeout("QIVA_TEST_PLAN_TIMEOUT", "0.05");
  // A run that is not registered counts as ended: the wait answers "not approved" and does not
  // throw.
  EXPECT_EQ(wait_plan("run-unknown", Json::object()), Json({{"approved", false}, {"feedback", "运行已结束"}}));

  auto c = control_at(1.0);
  register_run("run-plan", c);
  // A decision that comes before the wait is not lost.
  EXPECT_EQ(decide_plan("run-missing", true, ""), Json({{"ok", false}, {"error", "运行不存在"}}));
  c->set_plan(true, "好");
  EXPECT_EQ(wait_plan("run-plan", Json::object()), Json({{"approved", true}, {"feedback", "好"}}));
  // The flag is fresh afterwards: the next wait times out.
  EXPECT_EQ(wait_plan("run-plan", Json::object()), Json({{"approved", false}, {"feedback", "等待计划审批超时"}}));

  // A decision from another thread wakes a waiting worker.
  test::ScopedEnv longer("QIVA_TEST_PLAN_TIMEOUT", "10");
  // The lambda holds its own shared_ptr to the control. The pause of 30 ms makes it likely that
  // wait_plan is already waiting; if the decision came first it would be kept, so the expected
  // result is the same either way.
  std::thread decider([c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c->set_plan(false, "用户已停止");
  });
  EXPECT_EQ(wait_plan("run-plan", Json::object()), Json({{"approved", false}, {"feedback", "用户已停止"}}));
  decider.join();
  // The second ScopedEnv is still in scope, so the limit read here is 10 and not 0.05.
  EXPECT_EQ(plan_wait_timeout(), 10.0);
}

TEST(CleanImages, AcceptedFormsAndRefusals) {
  const std::string png = "data:image/png;base64,AAAA";
  // Null and an empty array both mean "no images" and give null, not an empty array.
  EXPECT_TRUE(clean_images(nullptr).is_null());
  EXPECT_TRUE(clean_images(Json::array()).is_null());
  // A bare string and an object without a name are both stored under image.png, and a name of 100
  // characters is cut to 80.
  Json cleaned = clean_images(Json::array({png, Json{{"name", std::string(100, 'n')}, {"data", png}}, Json{{"data", png}}}));
  EXPECT_EQ(cleaned, Json::parse(R"([{"name":"image.png","data":")" + png + R"("},{"name":")" + std::string(80, 'n') +
                                 R"(","data":")" + png + R"("},{"name":"image.png","data":")" + png + R"("}])"));

  struct Case {
    Json images;
    std::string error;
  };
  // The first two values are not arrays, and an object with valid data is refused just like a bare
  // string. Five images break the limit of 4 although each one is valid by itself.
  for (const Case& c : std::vector<Case>{
           {Json("data:image/png;base64,AA"), "图片参数格式无效"},
           {Json{{"data", png}}, "图片参数格式无效"},
           {Json::array({png, png, png, png, png}), "一次最多上传 4 张图片"},
           {Json::array({png, 42}), "仅支持 PNG / JPG / WEBP / GIF 图片"},
           {Json::array({Json{{"name", "x.bmp"}}}), "仅支持 PNG / JPG / WEBP / GIF 图片"},
           {Json::array({"data:application/pdf;base64,AA"}), "仅支持 PNG / JPG / WEBP / GIF 图片"},
           // The first failing item decides.
           {Json::array({Json{{"name", "big.png"}, {"data", "data:image/png;base64," + std::string(11000000, 'A')}}, 1}),
            "图片 big.png 过大，请压缩到 8MB 以内"},
       }) {
    try {
      clean_images(c.images);
      // Reached only when nothing was thrown; without it a wrongly accepted value would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const Refusal& r) {
      EXPECT_EQ(std::string(r.what()), c.error);
    }
  }
}

class DirectTools : public test::StoreTest {};

TEST_F(DirectTools, ContextFollowsTheSettingsAndTheSessionMode) {
  db::Connection c = db::connect();
  // The settings are read, changed and written back whole, so fields that this test does not set
  // keep their values.
  Json settings = config::read_settings(c);
  settings["permission_level"] = "trusted";
  settings["allow_outside_workspace"] = false;
  settings["auto_approve"] = Json::array({"network", "write"});
  config::write_settings(c, settings);
  Json project = db::create_project("p", dir.path().string());
  Json session = db::create_session(project["id"], "s", "auto");

  tools::ToolContext ctx = tool_context(session["id"], "tool-12345678");
  EXPECT_EQ(ctx.root, dir.path());
  EXPECT_EQ(ctx.project_id, project["id"]);
  EXPECT_EQ(ctx.permission_level, "trusted");
  EXPECT_FALSE(ctx.allow_outside);
  EXPECT_EQ(ctx.auto_approve, (std::set<std::string>{"network", "write"}));
  EXPECT_EQ(ctx.run_id, "tool-12345678");
  EXPECT_TRUE(ctx.ask_user);
  EXPECT_FALSE(ctx.cancelled());

  // The context goes on reading the shared flag: a change made after tool_context has returned
  // still shows in cancelled(). Without a flag, as above, cancelled() answers false.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  db::update_session(session["id"], {{"mode", "readonly"}});
  tools::ToolContext ro = tool_context(session["id"], "r", flag);
  // The readonly mode of the session wins over the trusted level in the settings, while mode auto
  // left that level as it was.
  EXPECT_EQ(ro.permission_level, "readonly");
  *flag = true;
  EXPECT_TRUE(ro.cancelled());

  // A session whose project does not exist still gets a context, rooted at the current folder.
  // Only the unknown session is refused.
  Json lonely = db::create_session("proj-gone", "s", "auto");
  EXPECT_EQ(tool_context(lonely["id"], "r").root, std::filesystem::path("."));
  EXPECT_THROW(tool_context("sess-missing", "r"), Refusal);
}

TEST_F(DirectTools, AMissingSessionPublishesAFailedToolResult) {
  BUS.set_loop();
  // The subscription comes before the tool is started, or the result could be published with
  // nobody there to receive it.
  auto sub = BUS.subscribe();
  Json started = run_tool_async("sess-missing", "list_files", Json::object());
  std::string rid = started["run_id"];
  EXPECT_TRUE(std::regex_match(rid, std::regex("tool-[0-9a-f]{8}"))) << rid;
  Json found;
  // Other events may come first, so batches are taken until a tool_result turns up. Fifty takes of
  // up to 100 ms each bound the wait at about 5 seconds.
  for (int i = 0; i < 50 && found.is_null(); ++i) {
    std::vector<Envelope> out;
    sub->take(out, std::chrono::milliseconds(100));
    for (const auto& env : out) {
      Json e = Json::parse(*env);
      if (e["type"] == "tool_result") found = e["data"];
    }
  }
  BUS.unsubscribe(sub);
  // The caller got only a run id back, so the missing session is reported through this event, with
  // the same fields as a normal result.
  EXPECT_EQ(found, Json({{"run_id", rid}, {"name", "list_files"}, {"ok", false}, {"output", ""}, {"error", "会话不存在"}}));
  // A given run id is kept; direct runs are not in the registry.
  EXPECT_EQ(run_tool_async("sess-missing", "list_files", nullptr, "lab-given")["run_id"], "lab-given");
  EXPECT_EQ(cancel_run(rid), Json({{"ok", false}, {"error", "运行不存在"}}));
}

}  // namespace
}  // namespace qiva::server
