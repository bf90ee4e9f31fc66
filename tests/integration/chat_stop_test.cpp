// Stopping runs at once: a run stalled in a silent model stream, a run
// waiting for plan approval, and a run with open approvals and a question.
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using ChatStop = ChatFixture;

// A stopped run ends "cancelled" and stores no answer, also once its worker
// has finished.
void expect_stopped_without_answer(ChatStop& t, const std::string& sid, const std::string& rid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(t.of_type(rid, "assistant_message").empty());
  EXPECT_EQ(t.run_record(rid)["status"], "cancelled");
  auto stored = t.messages(sid);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["role"], "user");
}

TEST_F(ChatStop, RunStalledInASilentStream) {
  add_model("Fake A", "fake-a");
  fake.push(Reply::stream().content("开始回答").stall());
  std::string sid = new_session("auto");
  std::string rid = start(sid, "写一篇长文");
  ASSERT_FALSE(wait_event(rid, "assistant_delta").is_null());
  auto r = q->post("/api/runs/" + rid + "/cancel", Json::object());
  EXPECT_EQ(r.json(), Json({{"ok", true}, {"forced", true}, {"streams", 1}, {"processes", 0}, {"approvals", 0}, {"asks", 0}}));
  Json status = wait_status(rid, "cancelled", 2);
  ASSERT_FALSE(status.is_null());
  EXPECT_EQ(status["session_id"], sid);
  EXPECT_EQ(status["project_id"], project_id);
  EXPECT_TRUE(fake.wait_for_ended(1, 2));
  expect_stopped_without_answer(*this, sid, rid);
}

TEST_F(ChatStop, RunWaitingForPlanApproval) {
  add_model("Fake A", "fake-a");
  fake.push(text_reply(R"({"goal": "g", "steps": [{"title": "t", "detail": "d"}]})"));
  std::string sid = new_session("plan");
  std::string rid = start(sid, "计划一下");
  ASSERT_FALSE(wait_event(rid, "plan").is_null());
  auto r = q->post("/api/runs/" + rid + "/cancel", Json::object());
  EXPECT_EQ(r.json(), Json({{"ok", true}, {"forced", true}, {"streams", 0}, {"processes", 0}, {"approvals", 0}, {"asks", 0}}));
  ASSERT_FALSE(wait_status(rid, "cancelled", 2).is_null());
  expect_stopped_without_answer(*this, sid, rid);
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(ChatStop, RunWithTwoOpenApprovalsAndOneQuestion) {
  add_model("Fake A", "fake-a");
  fake.push(tool_call_reply({{"write_file", R"({"path": "x.txt", "content": "x"})", ""}}));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "写文件");
  ASSERT_FALSE(wait_event(rid, "approval").is_null());
  // Two more waiters of the same run: an approval and a question.
  q->post("/api/test/approval", {{"payload", {{"kind", "exec"}, {"title", "第二个审批"}, {"run_id", rid}}}});
  q->post("/api/test/ask", {{"payload", {{"question", "选哪个？"}, {"run_id", rid}}}});
  ASSERT_FALSE(wait_event(rid, "ask_user").is_null());
  ASSERT_FALSE(wait_event(rid, "approval", [](const Json& d) { return d.value("title", "") == "第二个审批"; }).is_null());

  auto r = q->post("/api/runs/" + rid + "/cancel", Json::object());
  EXPECT_EQ(r.json(), Json({{"ok", true}, {"forced", true}, {"streams", 0}, {"processes", 0}, {"approvals", 2}, {"asks", 1}}));
  ASSERT_FALSE(wait_status(rid, "cancelled", 2).is_null());
  // The tool saw the stop as its refusal reason; the question got an empty answer.
  Json result = wait_event(rid, "tool_result");
  ASSERT_FALSE(result.is_null());
  EXPECT_EQ(result["ok"], false);
  EXPECT_NE(result["error"].get<std::string>().find("用户已停止运行"), std::string::npos) << result.dump();
  std::unique_lock<std::mutex> lk(mu);
  bool released = cv.wait_for(lk, std::chrono::seconds(2), [&] {
    for (const Json& e : events)
      if (e["type"] == "test_ask_result" && e["data"]["result"] == Json({{"answer", ""}, {"via", "cancelled"}})) return true;
    return false;
  });
  lk.unlock();
  EXPECT_TRUE(released);
  expect_stopped_without_answer(*this, sid, rid);
  EXPECT_FALSE(std::filesystem::exists(ws / "x.txt"));
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(ChatStop, UnknownRunsAreNotFound) {
  EXPECT_EQ(q->post("/api/runs/run-0123456789/cancel", Json::object()).json(),
            Json({{"ok", false}, {"error", "运行不存在"}}));
}

}  // namespace
}  // namespace qiva::test
