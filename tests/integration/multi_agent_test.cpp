// Multi-agent runs end to end: independents in parallel and a dependent
// after them, the cut to four agents, every summary model failing, and a
// stop while the sub-agents work.
#include <algorithm>
#include <map>

#include "core/text.h"
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

// The fake model takes its scripted replies in the order requests reach it, so the tests push the
// plan first, then one answer per sub-agent that asks the model, then the summary. In the recorded
// requests the planner is therefore index 0 and the sub-agents start at index 1.
class MultiAgent : public ChatFixture {
 public:
  void SetUp() override {
    ChatFixture::SetUp();
    // Unrestricted: the plan is approved without waiting.
    set_settings({{"permission_level", "unrestricted"}, {"auto_memory", false}});
  }

  std::string start_multi(const std::string& sid, const std::string& text) {
    Json r = chat({{"session_id", sid}, {"text", text}, {"multi_agent", true}});
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
    // refused start goes on with an empty run id, and the caller's status wait then reports it.
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("run_id", "");
  }

  // The plan travels as JSON text inside an ordinary model answer. The agents are passed on
  // untouched, so a test can leave out a name or depends_on to see what the service fills in.
  static Reply plan_reply(const Json& agents) { return text_reply(Json({{"goal", "目标"}, {"agents", agents}}).dump()); }
  // A sub-agent's answer that takes a while, so that parallel ones overlap.
  static Reply slow_answer(const std::string& text, double seconds = 0.4) {
    return Reply::stream().delay(seconds).content(text).finish("stop").done();
  }

  // Gives the first user message, or an empty string when there is none, so a missing message
  // shows up as a failed comparison.
  static std::string user_text(const RecordedRequest& r) {
    for (const Json& m : r.json["messages"])
      if (m["role"] == "user") return m["content"].get<std::string>();
    return "";
  }
  // Counts on the system prompt being the first message; the role is not checked.
  static std::string system_text(const RecordedRequest& r) { return r.json["messages"][0]["content"].get<std::string>(); }

  // Final agent_status event (progress 100) per agent id.
  std::map<std::string, Json> finals(const std::string& rid) {
    // Keyed by agent id, so a repeated final event replaces the earlier one and size() counts
    // distinct agents.
    std::map<std::string, Json> out;
    for (const Json& e : of_type(rid, "agent_status"))
      if (e["progress"] == 100) out[e["agent_id"].get<std::string>()] = e;
    return out;
  }
};

// Six requests are expected: the plan at 0, the three independent agents at 1 to 3 in no fixed
// order, the dependent one at 4 and the delivery note at 5.
TEST_F(MultiAgent, ThreeIndependentInParallelThenTheDependentWithTheirOutputs) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  // The dependent agent comes first in the plan: it still runs last, as agent-3.
  fake.push(plan_reply(Json::array({
      {{"name", "汇总员"}, {"role", "整合"}, {"task", "整合三份结果"}, {"depends_on", {"研究员"}}},
      {{"name", "研究员"}, {"role", "调研"}, {"task", "调研接口"}, {"depends_on", Json::array()}},
      {{"name", "编码员"}, {"role", "实现"}, {"task", "写代码"}},
      {{"name", ""}, {"role", "测试"}, {"task", "写测试"}, {"depends_on", Json::array()}},
  })));
  // Parallel agents may ask in any order, so which of them gets which of these three answers is
  // open. The checks below read each agent's output from its events instead of assuming a pairing.
  fake.push(slow_answer("输出甲"));
  fake.push(slow_answer("输出乙"));
  fake.push(slow_answer("输出丙"));
  fake.push(text_reply("输出丁"));
  // The padding shows that the note is trimmed: the final message is expected to begin with the
  // first character of the text.
  fake.push(text_reply("  已完成接口调研、实现与测试。  "));
  std::string rid = start_multi(sid, "做一个功能");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());

  auto reqs = fake.requests();
  // Fatal, because the checks below index up to reqs[5].
  ASSERT_EQ(reqs.size(), 6u);
  // The three independent sub-agents' requests overlap in time.
  double last_arrival = 0, first_end = 1e300;
  for (size_t i = 1; i <= 3; ++i) {
    last_arrival = std::max(last_arrival, reqs[i].arrived);
    first_end = std::min(first_end, reqs[i].ended);
  }
  // If the latest arrival comes before the earliest end, there was a moment when all three were
  // open. Arrivals at 0.01, 0.02 and 0.03 s with a first end at 0.41 s pass; run one after
  // another, the third would arrive after the first had ended.
  EXPECT_LT(last_arrival, first_end);
  // The dependent one starts after all three ended.
  for (size_t i = 1; i <= 3; ++i) EXPECT_LE(reqs[i].ended, reqs[4].arrived);

  // Each sub-agent's messages: its role in the system prompt, goal and task.
  std::map<std::string, std::string> output_of;  // name -> output
  auto fin = finals(rid);
  ASSERT_EQ(fin.size(), 4u);
  for (auto& [id, e] : fin) {
    EXPECT_EQ(e["status"], "done");
    output_of[e["name"].get<std::string>()] = e["output"].get<std::string>();
  }
  // Ids follow the order of starting, not the plan: the first plan entry becomes agent-3 and the
  // other three move up by one.
  EXPECT_EQ(fin["agent-0"]["name"], "研究员");
  EXPECT_EQ(fin["agent-1"]["name"], "编码员");
  // The empty name is filled in from the position after that reordering, index 2 plus 1, although
  // the agent is fourth in the plan.
  EXPECT_EQ(fin["agent-2"]["name"], "Agent 3");
  EXPECT_EQ(fin["agent-3"]["name"], "汇总员");
  std::vector<std::string> outs = {output_of["研究员"], output_of["编码员"], output_of["Agent 3"]};
  std::sort(outs.begin(), outs.end());
  // Sorting removes the open pairing. std::string compares bytes, and in UTF-8 丙 comes before 乙
  // and 乙 before 甲.
  EXPECT_EQ(outs, (std::vector<std::string>{"输出丙", "输出乙", "输出甲"}));
  EXPECT_EQ(output_of["汇总员"], "输出丁");

  // The researcher's request can be at any of three positions, so it is found by its exact user
  // text. The flag makes the test fail when no request matches, instead of skipping the checks
  // inside the loop.
  bool saw_research = false;
  for (size_t i = 1; i <= 3; ++i)
    if (user_text(reqs[i]) == "团队总目标：做一个功能\n\n你的子任务：调研接口") {
      saw_research = true;
      EXPECT_TRUE(system_text(reqs[i]).ends_with(
          "\n\n你是多智能体团队中的「研究员」，职责：调研。只负责你的子任务，完成后给出简洁、可验证的结果，不要重复他人的工作。"));
      // Just the system prompt and the task: a sub-agent gets no other conversation history.
      EXPECT_EQ(reqs[i].json["messages"].size(), 2u);
    }
  EXPECT_TRUE(saw_research);
  // The dependent agent names only 研究员 in depends_on, yet it receives the results of all three
  // agents that ran before it, in start order.
  std::string prior = "[研究员] " + output_of["研究员"] + "\n\n[编码员] " + output_of["编码员"] + "\n\n[Agent 3] " +
                      output_of["Agent 3"];
  EXPECT_EQ(user_text(reqs[4]), "团队总目标：做一个功能\n\n你的子任务：整合三份结果\n\n前置智能体结果：\n" + prior);

  // Stored agents in start order, with the task each received.
  Json stored = run_record(rid)["agents_json"];
  ASSERT_EQ(stored.size(), 4u);
  std::vector<std::string> ids, names;
  for (const Json& a : stored) {
    ids.push_back(a["id"]);
    names.push_back(a["name"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"agent-0", "agent-1", "agent-2", "agent-3"}));
  EXPECT_EQ(names, (std::vector<std::string>{"研究员", "编码员", "Agent 3", "汇总员"}));
  // The stored task includes the earlier results but not the team goal, which appears only in the
  // request.
  EXPECT_EQ(stored[3]["task"], "整合三份结果\n\n前置智能体结果：\n" + prior);
  EXPECT_EQ(stored[2]["role"], "测试");

  Json complete = wait_event(rid, "agents_complete");
  ASSERT_EQ(complete["agents"].size(), 4u);
  // Comparing the whole object also shows that this event carries no task or output.
  EXPECT_EQ(complete["agents"][3], Json({{"id", "agent-3"}, {"name", "汇总员"}, {"role", "整合"}, {"status", "done"}}));

  // The delivery note over the joined results, then the details.
  std::string joined = "### 研究员（调研）\n" + output_of["研究员"] + "\n\n### 编码员（实现）\n" + output_of["编码员"] +
                       "\n\n### Agent 3（测试）\n" + output_of["Agent 3"] + "\n\n### 汇总员（整合）\n输出丁";
  std::string note_prompt = user_text(reqs[5]);
  EXPECT_TRUE(note_prompt.starts_with("你是多智能体团队的汇总者。基于各成员结果，输出面向用户的最终交付说明："));
  EXPECT_TRUE(note_prompt.ends_with("禁止编造未出现的结果。\n\n" + joined));
  EXPECT_EQ(reqs[5].json["max_tokens"], 1500);
  Json msg = wait_event(rid, "assistant_message");
  ASSERT_FALSE(msg.is_null());
  EXPECT_EQ(msg["content"], "已完成接口调研、实现与测试。\n\n---\n\n**智能体明细**\n\n" + joined);
  EXPECT_EQ(msg["meta"]["multi_agent"], true);
  // The message names the model by its display name, not by the id "fake-a".
  EXPECT_EQ(msg["meta"]["model"], "Fake A");
}

// The cut keeps the first four agents in plan order, so A4 is the last one. That makes six
// requests: the plan, four agents and the note.
TEST_F(MultiAgent, SixPlannedAgentsKeepFourAllInParallel) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  Json agents = Json::array();
  for (int i = 1; i <= 6; ++i) agents.push_back({{"name", "A" + std::to_string(i)}, {"role", "r"}, {"task", "t"}});
  fake.push(plan_reply(agents));
  for (int i = 0; i < 4; ++i) fake.push(slow_answer("o" + std::to_string(i), 0.3));
  fake.push(text_reply("说明"));
  std::string rid = start_multi(sid, "分成六份");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());

  Json plan = wait_event(rid, "plan");
  // The plan event already shows four agents, so the cut is made before the plan is announced.
  EXPECT_EQ(plan["plan"]["agents"].size(), 4u);
  // Follows from the unrestricted permission level set in SetUp.
  EXPECT_EQ(plan["auto_approved"], true);
  Json stored = run_record(rid)["agents_json"];
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[3]["name"], "A4");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 6u);
  double last_arrival = 0, first_end = 1e300;
  for (size_t i = 1; i <= 4; ++i) {
    last_arrival = std::max(last_arrival, reqs[i].arrived);
    first_end = std::min(first_end, reqs[i].ended);
  }
  // The same overlap test as for three agents, now over requests 1 to 4.
  EXPECT_LT(last_arrival, first_end);
}

// Both models refuse the summary, yet the run still ends "done" with the joined results as its
// answer.
TEST_F(MultiAgent, EverySummaryModelFailingGivesTheFullResults) {
  add_model("Model A", "model-a", 0);
  add_model("Model B", "model-b", 1);
  std::string sid = new_session("auto");
  fake.push(plan_reply(Json::array({{{"role", "长文"}, {"task", "写长文"}}, {{"name", "短"}, {"role", "短文"}, {"task", "写短文"}}})));
  // 4501 characters, 501 over what an event carries. The last character differs from the rest, so
  // a cut in the store or the answer would be noticed.
  std::string long_output = std::string(4500, 'L') + "尾";
  // Both agents get the same text, so it does not matter which of them asks first.
  fake.push(slow_answer(long_output, 0.2));
  fake.push(slow_answer(long_output, 0.2));
  fake.push(Reply::http_error(401, R"({"error":{"message":"A rejected"}})"));
  fake.push(Reply::http_error(401, R"({"error":{"message":"B rejected"}})"));
  std::string rid = start_multi(sid, "写两篇");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());

  std::vector<std::string> failures;
  for (const Json& n : of_type(rid, "notice"))
    if (n["message"].get<std::string>().starts_with("汇总模型失败：")) {
      EXPECT_EQ(n["level"], "silent");
      failures.push_back(n["message"]);
    }
  EXPECT_EQ(failures.size(), 2u);
  auto reqs = fake.requests();
  // One plan, two agents and one summary attempt per model: a 401 is not retried on the same
  // model, the next model is asked instead.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].json["model"], "model-a");
  EXPECT_EQ(reqs[4].json["model"], "model-b");

  // The events carry 4000 characters of each output; the store and the
  // answer keep all of it.
  auto fin = finals(rid);
  // The first agent has no name key at all and gets the same kind of default as one with an empty
  // name.
  EXPECT_EQ(fin["agent-0"]["name"], "Agent 1");
  EXPECT_EQ(fin["agent-0"]["output"], std::string(4000, 'L'));
  Json stored = run_record(rid)["agents_json"];
  EXPECT_EQ(stored[0]["output"], long_output);
  Json msg = wait_event(rid, "assistant_message");
  // Without a note the answer has its own heading and leaves out the separator and the details
  // title.
  EXPECT_EQ(msg["content"],
            "## 多智能体汇总\n\n### Agent 1（长文）\n" + long_output + "\n\n### 短（短文）\n" + long_output);
}

// 乙 depends on 甲, whose only model call is refused. 乙 still runs, and the run as a whole ends
// "done".
TEST_F(MultiAgent, AFailingSubAgentEndsInErrorAndOthersGoOn) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  fake.push(plan_reply(Json::array({{{"name", "甲"}, {"role", "r"}, {"task", "t"}},
                                    {{"name", "乙"}, {"role", "r"}, {"task", "t2"}, {"depends_on", {"甲"}}}})));
  fake.push(Reply::http_error(401, R"({"error":{"message":"bad key"}})"));
  fake.push(text_reply("乙的结果"));
  fake.push(text_reply("说明"));
  std::string rid = start_multi(sid, "两步");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());
  Json stored = run_record(rid)["agents_json"];
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["status"], "error");
  // The error text takes the place of the output, so it is handed to the dependent agent like any
  // other result.
  std::string failure = stored[0]["output"];
  EXPECT_TRUE(failure.starts_with("执行失败：所有模型均不可用。最后一次错误：Fake A: ")) << failure;
  EXPECT_EQ(stored[1]["status"], "done");
  EXPECT_TRUE(stored[1]["task"].get<std::string>().ends_with("前置智能体结果：\n[甲] " + failure));
}

// 甲 depends on "x", which no agent in the plan is called, so there is no independent agent to
// start with. The two then run in plan order.
TEST_F(MultiAgent, AllDependentAgentsRunOneAfterAnother) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  fake.push(plan_reply(Json::array({{{"name", "甲"}, {"role", "r"}, {"task", "先做"}, {"depends_on", {"x"}}},
                                    {{"name", "乙"}, {"role", "r"}, {"task", "后做"}, {"depends_on", {"甲"}}}})));
  fake.push(slow_answer("甲的结果", 0.2));
  fake.push(text_reply("乙的结果"));
  fake.push(text_reply("说明"));
  std::string rid = start_multi(sid, "两步");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The first answer is delayed by 0.2 s, so a second agent started alongside it would arrive
  // before the first had ended.
  EXPECT_LE(reqs[1].ended, reqs[2].arrived);
  // A dependent agent gets the heading for earlier results even when there are none, with nothing
  // after it.
  EXPECT_EQ(user_text(reqs[1]), "团队总目标：两步\n\n你的子任务：先做\n\n前置智能体结果：\n");
  EXPECT_EQ(user_text(reqs[2]), "团队总目标：两步\n\n你的子任务：后做\n\n前置智能体结果：\n[甲] 甲的结果");
}

TEST_F(MultiAgent, EveryPlannerFailingGivesAnEmptyGroupAndANoteOverIt) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  // A reply that is not JSON gives no plan. The service falls back to an offline plan without
  // agents, and the next request is already the note.
  fake.push(text_reply("我不会输出 JSON"));
  fake.push(text_reply("没有成员结果"));
  std::string rid = start_multi(sid, "随便");
  ASSERT_FALSE(wait_status(rid, "done", 15).is_null());
  EXPECT_EQ(wait_event(rid, "plan")["plan"]["offline"], true);
  EXPECT_EQ(wait_event(rid, "agents_complete")["agents"], Json::array());
  EXPECT_TRUE(of_type(rid, "agent_status").empty());
  ASSERT_EQ(fake.request_count(), 2u);
  // No agents means an empty joined text, so the message ends right after the details title.
  EXPECT_EQ(wait_event(rid, "assistant_message")["content"], "没有成员结果\n\n---\n\n**智能体明细**\n\n");
}

TEST_F(MultiAgent, StopEndsEverySubAgentAndTheRunCancelled) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  fake.push(plan_reply(Json::array({{{"name", "甲"}, {"role", "r"}, {"task", "t"}},
                                    {{"name", "乙"}, {"role", "r"}, {"task", "t"}},
                                    {{"name", "丙"}, {"role", "r"}, {"task", "t"}, {"depends_on", {"甲"}}}})));
  // Both streams send one character and then hang, so nothing but the cancel can end these agents.
  fake.push(Reply::stream().content("半").stall());
  fake.push(Reply::stream().content("截").stall());
  std::string rid = start_multi(sid, "慢慢做");
  // The plan and both independent agents must have reached the model, and some text must have come
  // through, before the cancel. Otherwise it could hit the run before the agents are at work.
  ASSERT_TRUE(fake.wait_for_requests(3, 10));
  ASSERT_FALSE(wait_event(rid, "assistant_delta").is_null());

  auto r = q->post("/api/runs/" + rid + "/cancel", Json::object());
  EXPECT_TRUE(r.json().value("ok", false)) << r.body;
  ASSERT_FALSE(wait_event(rid, "agents_complete", nullptr, 5).is_null());
  ASSERT_FALSE(wait_status(rid, "cancelled", 5).is_null());
  // The stalled requests end only if the service drops its connections to the model.
  EXPECT_TRUE(fake.wait_for_ended(3, 5));
  // The checks below are about things that must not happen. The pause gives a late request or
  // message time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Every sub-agent ended "done" without output; the dependent one still
  // started and ended at once; no note was asked for and nothing stored.
  auto fin = finals(rid);
  ASSERT_EQ(fin.size(), 3u);
  for (auto& [id, e] : fin) {
    EXPECT_EQ(e["status"], "done") << id;
    EXPECT_EQ(e["output"], "") << id;
  }
  EXPECT_EQ(fin["agent-2"]["name"], "丙");
  // The plan and two agents: 丙 got its final event without asking the model.
  EXPECT_EQ(fake.request_count(), 3u);
  EXPECT_TRUE(of_type(rid, "assistant_message").empty());
  EXPECT_EQ(run_record(rid)["status"], "cancelled");
  EXPECT_EQ(run_record(rid)["agents_json"].size(), 3u);
  // The partial text is not kept as an answer in the session.
  EXPECT_EQ(messages(sid).size(), 1u);
}

}  // namespace
}  // namespace qiva::test
