// Plan mode through HTTP and the event stream: the planner prompt, a plan
// wrapped in prose, approval with the approval messages, rejection with and
// without feedback, planner fallback, and unrestricted runs that do not wait.
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using ChatPlan = ChatFixture;

const char* PLAN_JSON = R"({"goal": "整理项目", "steps": [{"title": "阅读", "detail": "读取 README"}]})";

std::string planner_prompt(const std::string& text) {
  return "你是任务规划器。请把用户目标拆解为3-6 个可验证步骤，严格输出 JSON（不要 markdown 代码块），结构："
         R"({"goal": "一句话目标", "steps": [{"title": "步骤标题", "detail": "具体动作与验证方式"}]})"
         "。步骤必须能在当前工作区通过文件/命令/检索工具完成。若目标本身只是问答，给出 1-2 个分析步骤即可。\n"
         "用户目标：" + text;
}

TEST_F(ChatPlan, ApprovedPlanRunsWithTheApprovalMessages) {
  add_model("Fake A", "fake-a");
  fake.push(text_reply(std::string("好的，计划如下：\n") + PLAN_JSON + "\n请确认。", 2));
  fake.push(text_reply("已按计划完成"));
  std::string rid = start(new_session("plan"), "整理一下项目");
  Json plan_event = wait_event(rid, "plan");
  ASSERT_FALSE(plan_event.is_null()) << ::testing::PrintToString(types(rid));
  EXPECT_EQ(plan_event["multi"], false);
  EXPECT_EQ(plan_event["auto_approved"], false);
  const Json& plan = plan_event["plan"];
  EXPECT_EQ(plan["goal"], "整理项目");
  EXPECT_EQ(plan["steps"], Json::parse(PLAN_JSON)["steps"]);
  EXPECT_EQ(plan["offline"], false);
  EXPECT_EQ(plan["model"], "Fake A");
  EXPECT_EQ(run_record(rid)["plan_json"], plan);

  // The planner was asked once, with its prompt as the only message.
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json["messages"], Json::array({Json{{"role", "user"}, {"content", planner_prompt("整理一下项目")}}}));
  EXPECT_EQ(reqs[0].json["max_tokens"], 1200);
  EXPECT_EQ(reqs[0].json["temperature"], 0.2);
  EXPECT_FALSE(reqs[0].json.contains("tools"));

  auto r = q->post("/api/runs/" + rid + "/approve_plan", {{"approved", true}, {"feedback", "可以"}});
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  EXPECT_EQ(of_type(rid, "assistant_message").at(0)["content"], "已按计划完成");

  reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& msgs = reqs[1].json["messages"];
  size_t n = msgs.size();
  EXPECT_EQ(msgs[n - 3], Json({{"role", "user"}, {"content", "整理一下项目"}}));
  EXPECT_EQ(msgs[n - 2], Json({{"role", "system"}, {"content", "计划已获用户批准。请按计划执行，并在完成后给出结果摘要。"}}));
  EXPECT_EQ(msgs[n - 1]["role"], "system");
  std::string steps = msgs[n - 1]["content"].get<std::string>();
  ASSERT_EQ(steps.rfind("已批准计划：\n", 0), 0u);
  EXPECT_EQ(Json::parse(steps.substr(std::string("已批准计划：\n").size())), Json::parse(PLAN_JSON)["steps"]);
  EXPECT_NE(steps.find("阅读"), std::string::npos);  // non-ASCII unescaped

  bool audited = false;
  Json audit = q->get("/api/audit").json()["audit"];
  for (const Json& a : audit)
    if (a["action"] == "plan" && a["target"] == rid && a["detail"] == "计划批准" && a["status"] == "ok") audited = true;
  EXPECT_TRUE(audited) << audit.dump();
}

TEST_F(ChatPlan, RejectionWithAndWithoutFeedback) {
  add_model("Fake A", "fake-a");
  struct Case {
    std::string feedback, answer;
  };
  for (const Case& c : {Case{"请先写测试", "计划未获批准，未执行任何操作。请先写测试"},
                        Case{"", "计划未获批准，未执行任何操作。"}}) {
    fake.push(text_reply(PLAN_JSON));
    std::string sid = new_session("plan");
    std::string rid = start(sid, "改代码");
    ASSERT_FALSE(wait_event(rid, "plan").is_null());
    q->post("/api/runs/" + rid + "/approve_plan", {{"approved", false}, {"feedback", c.feedback}});
    ASSERT_FALSE(wait_status(rid, "cancelled").is_null());
    EXPECT_EQ(of_type(rid, "assistant_message").at(0)["content"], c.answer);
    EXPECT_EQ(run_record(rid)["status"], "cancelled");
    EXPECT_EQ(messages(sid).size(), 2u);
  }
  // Only the two planner calls reached the model.
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(q->post("/api/runs/run-0000000000/approve_plan", {{"approved", true}}).json(),
            Json({{"ok", false}, {"error", "运行不存在"}}));
}

TEST_F(ChatPlan, PlannerWithoutJsonFallsBackToTheNextModel) {
  add_model("Model A", "model-a", 0);
  add_model("Model B", "model-b", 1);
  fake.push(text_reply("我无法给出计划"));
  fake.push(text_reply(PLAN_JSON));
  std::string rid = start(new_session("plan"), "做点事");
  Json plan_event = wait_event(rid, "plan");
  ASSERT_FALSE(plan_event.is_null());
  EXPECT_EQ(plan_event["plan"]["model"], "Model B");
  Json notice = of_type(rid, "notice").at(0);
  EXPECT_EQ(notice["level"], "silent");
  EXPECT_EQ(notice["message"], "规划模型 Model A 失败：规划器未返回 JSON");
}

TEST_F(ChatPlan, UnrestrictedRunsPublishAutoApprovedAndDoNotWait) {
  add_model("Fake A", "fake-a");
  set_settings({{"permission_level", "unrestricted"}});
  fake.push(text_reply(PLAN_JSON));
  fake.push(text_reply("直接完成"));
  std::string rid = start(new_session("plan"), "整理一下项目");
  ASSERT_FALSE(wait_status(rid, "done").is_null()) << ::testing::PrintToString(types(rid));
  EXPECT_EQ(of_type(rid, "plan").at(0)["auto_approved"], true);
  EXPECT_EQ(of_type(rid, "assistant_message").at(0)["content"], "直接完成");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].json["messages"][0]["content"].get<std::string>().find("权限等级：完全放开（不弹出任何审批）"),
            std::string::npos);
}

}  // namespace
}  // namespace qiva::test
