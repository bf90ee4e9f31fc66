// Approvals and questions end to end through the routes: a test-only route
// starts a worker that asks (as a tool would), the event stream carries the
// request, the routes decide or answer, and the worker's result comes back
// as an event.
#include <gtest/gtest.h>

#include <memory>

#include "support/qiva_process.h"
#include "support/sse_client.h"

using namespace qiva;
using qiva::test::QivaProcess;
using qiva::test::SseClient;

namespace {

// The title is also the key by which approval_result() and audit_for() find their records, so
// tests sharing a process need distinct titles. The order of the members matters as well, because
// the first test compares dumped text.
Json approval_payload(const std::string& title, const std::string& kind, const std::string& run_id) {
  return Json{{"kind", kind},          {"title", title},        {"detail", "细节 " + title},
              {"dangerous", false},    {"run_id", run_id},      {"path", "a.txt"},
              {"session_id", "sess-1"}, {"project_id", "proj-1"}};
}

// The tests of this suite share one service process, so settings, audit entries and open approvals
// carry over from one test to the next. A test therefore has to close the requests it opens and
// restore the settings it changes. The event client, in contrast, is created anew for each test.
class Approvals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new QivaProcess(std::map<std::string, std::string>{{"QIVA_TEST_HOOKS", "1"}}); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a running
    // service and a connected stream.
    ASSERT_TRUE(q().ready());
    sse = std::make_unique<SseClient>(q().port(), q().token());
    // The stream must be up before a test asks anything; otherwise the request's event could pass
    // before the client listens.
    ASSERT_TRUE(sse->wait_hello(5));
  }
  static QivaProcess* proc_;
  QivaProcess& q() { return *proc_; }
  std::unique_ptr<SseClient> sse;

  // Starts a waiting approval; returns its id from the `approval` event.
  std::string ask_approval(const Json& payload) {
    // The count taken before the post is also the index of the new event: with 2 approvals seen so
    // far, the call waits for a third and reads at(2). This holds only while requests are started
    // one at a time.
    size_t before = sse->of_type("approval").size();
    EXPECT_EQ(q().post("/api/test/approval", {{"payload", payload}}).status, 200);
    EXPECT_TRUE(sse->wait_count("approval", before + 1, 5));
    return sse->of_type("approval").at(before)["data"]["id"];
  }
  // Uses the same counting as ask_approval(), on the `ask_user` events.
  std::string ask_question(const Json& payload) {
    size_t before = sse->of_type("ask_user").size();
    EXPECT_EQ(q().post("/api/test/ask", {{"payload", payload}}).status, 200);
    EXPECT_TRUE(sse->wait_count("ask_user", before + 1, 5));
    return sse->of_type("ask_user").at(before)["data"]["id"];
  }
  // The worker's result for the request titled `title`.
  Json approval_result(const std::string& title) {
    // Searches by title because workers may finish in a different order than they were started.
    // Each round scans the results received so far and, without a match, waits briefly for one
    // more. 100 rounds of 0.05 add up to at most 5, the limit of the other waits; after that the
    // result is null.
    Json found;
    for (int i = 0; i < 100 && found.is_null(); ++i) {
      for (const auto& e : sse->of_type("test_approval_result"))
        if (e["data"]["title"] == title) found = e["data"];
      if (found.is_null()) sse->wait_count("test_approval_result", sse->of_type("test_approval_result").size() + 1, 0.05);
    }
    return found;
  }
  // Works like approval_result() but matches on the question and returns just the inner `result`
  // member.
  Json ask_result(const std::string& question) {
    Json found;
    for (int i = 0; i < 100 && found.is_null(); ++i) {
      for (const auto& e : sse->of_type("test_ask_result"))
        if (e["data"]["question"] == question) found = e["data"]["result"];
      if (found.is_null()) sse->wait_count("test_ask_result", sse->of_type("test_ask_result").size() + 1, 0.05);
    }
    return found;
  }
  // Returns the first entry listed for the target, or null without one. The limit leaves room for
  // the entries that earlier tests of the shared process have added.
  Json audit_for(const std::string& target) {
    Json all = q().get("/api/audit?limit=500").json();
    for (const auto& a : all["audit"])
      if (a["target"] == target) return a;
    return nullptr;
  }
  std::vector<Json> pending_approvals() { return q().get("/api/approvals/pending").json()["approvals"]; }
};
QivaProcess* Approvals::proc_ = nullptr;

}  // namespace

TEST_F(Approvals, EventPendingListAllowAndLateDecision) {
  Json payload = approval_payload("写入文件 allow.txt", "write", "run-a");
  std::string id = ask_approval(payload);
  EXPECT_EQ(id.rfind("ap-", 0), 0u);
  // The prefix "ap-" takes 3 characters and leaves 10 for the rest: 3 + 10 = 13.
  EXPECT_EQ(id.size(), 13u);
  Json ev = sse->of_type("approval").back()["data"];
  Json expected_event = payload;
  // The service makes the id and the creation time, so both are taken from the event. Comparing
  // the dumps then checks the order too: the payload's members, then id, then created_at.
  expected_event["id"] = id;
  expected_event["created_at"] = ev["created_at"];
  EXPECT_EQ(dump_json(ev), dump_json(expected_event));
  // A lower bound is enough to rule out zero or a clock that counts from process start, without
  // depending on the time of the test run.
  EXPECT_GT(ev["created_at"].get<double>(), 1.7e9);

  auto pending = pending_approvals();
  ASSERT_EQ(pending.size(), 1u);
  // In the pending list the id comes first and created_at is missing; the loop appends the
  // payload's members in their own order.
  Json expected_pending{{"id", id}};
  for (auto it = payload.begin(); it != payload.end(); ++it) expected_pending[it.key()] = it.value();
  EXPECT_EQ(dump_json(pending[0]), dump_json(expected_pending));

  EXPECT_EQ(q().post("/api/approvals/" + id, {{"decision", "allow"}}).json(), Json({{"ok", true}}));
  // Waiting for the worker's result ensures that the decision has gone through before the pending
  // list and the audit are read.
  Json result = approval_result("写入文件 allow.txt");
  EXPECT_EQ(result["allowed"], true);
  EXPECT_EQ(result["reason"], "用户批准");
  EXPECT_TRUE(pending_approvals().empty());
  // A decided id is closed for good: even the opposite decision is refused, and the audit entry
  // below still says approved.
  EXPECT_EQ(dump_json(q().post("/api/approvals/" + id, {{"decision", "deny"}}).json()),
            R"({"ok":false,"error":"审批请求不存在或已过期"})");
  Json audit = audit_for("写入文件 allow.txt");
  ASSERT_TRUE(audit.is_object());
  EXPECT_EQ(audit["action"], "approval");
  EXPECT_EQ(audit["detail"], "用户批准");
  EXPECT_EQ(audit["status"], "approved");
  EXPECT_EQ(audit["session_id"], "sess-1");
  EXPECT_EQ(audit["project_id"], "proj-1");
  EXPECT_EQ(audit["actor"], "agent");
}

TEST_F(Approvals, MissingDecisionDeniesBadDecisionKeepsItOpen) {
  std::string id = ask_approval(approval_payload("删除 x", "delete", "run-b"));
  // An unknown word and a value that is not a string are both refused without closing the request.
  // The count of 1 afterwards shows this, and it also relies on earlier tests having left nothing
  // open.
  for (const Json& body : {Json{{"decision", "maybe"}}, Json{{"decision", 1}}}) {
    EXPECT_EQ(dump_json(q().post("/api/approvals/" + id, body).json()),
              R"({"ok":false,"error":"decision 必须是 allow / deny"})");
  }
  ASSERT_EQ(pending_approvals().size(), 1u);
  // A missing decision counts as a denial, whereas an invalid one is an error.
  EXPECT_EQ(q().post("/api/approvals/" + id, Json::object()).json()["ok"], true);
  Json result = approval_result("删除 x");
  EXPECT_EQ(result["allowed"], false);
  EXPECT_EQ(result["reason"], "用户拒绝");
  EXPECT_EQ(audit_for("删除 x")["status"], "denied");
  // An id of the right form that matches no open request gets the same answer as one already
  // decided.
  EXPECT_EQ(dump_json(q().post("/api/approvals/ap-0000000000", {{"decision", "allow"}}).json()),
            R"({"ok":false,"error":"审批请求不存在或已过期"})");
}

TEST_F(Approvals, RememberAddsKindsSortedExceptExecAndDeny) {
  auto settings = [&] { return q().get("/api/settings").json()["settings"]["auto_approve"]; };
  // Kept for the last line of the test, which restores it. The first step expects exactly "write",
  // so the list has to be empty, or hold only that kind, at the start.
  Json before = settings();
  // The steps build on each other: "write" is added, "delete" is sorted in before it, a second
  // "write" changes nothing, an allowed "exec" is not remembered, and neither is the denied
  // "network".
  struct Step {
    std::string kind, decision;
    Json expect;
  } steps[] = {
      {"write", "allow", Json({"write"})},
      {"delete", "allow", Json({"delete", "write"})},
      {"write", "allow", Json({"delete", "write"})},
      {"exec", "allow", Json({"delete", "write"})},
      {"network", "deny", Json({"delete", "write"})},
  };
  size_t changes = sse->of_type("settings_changed").size();
  int n = 0;
  for (const auto& s : steps) {
    std::string title = "remember " + std::to_string(n++);
    std::string id = ask_approval(approval_payload(title, s.kind, "run-r"));
    EXPECT_EQ(q().post("/api/approvals/" + id, {{"decision", s.decision}, {"remember", true}}).json()["ok"], true);
    // The setting is read only after the worker has its result, so the decision has been handled
    // by then.
    EXPECT_EQ(approval_result(title)["allowed"], s.decision == "allow");
    EXPECT_EQ(settings(), s.expect) << s.kind << " " << s.decision;
  }
  // Remembering a kind changes the setting without a settings_changed event, so the count from
  // before the steps must still hold.
  EXPECT_EQ(sse->of_type("settings_changed").size(), changes);
  // With the kinds left in place, later tests in the same process could have their approvals
  // granted without asking.
  q().post("/api/settings", {{"auto_approve", before}});
}

TEST_F(Approvals, QuestionAnsweredTrimmedThenRefused) {
  Json payload{{"question", "用哪个库？"}, {"options", {"A", "B"}}, {"context", "说明"},
               {"run_id", "run-q"},       {"session_id", "sess-1"}, {"project_id", "proj-1"}};
  std::string id = ask_question(payload);
  EXPECT_EQ(id.rfind("ask-", 0), 0u);
  // The prefix "ask-" takes 4 characters and again leaves 10: 4 + 10 = 14.
  EXPECT_EQ(id.size(), 14u);
  Json ev = sse->of_type("ask_user").back()["data"];
  EXPECT_EQ(ev["question"], "用哪个库？");
  EXPECT_EQ(ev["id"], id);
  EXPECT_TRUE(ev.contains("created_at"));
  auto pending = q().get("/api/asks/pending").json()["asks"];
  ASSERT_EQ(pending.size(), 1u);
  // Same form as a pending approval: the id leads and the creation time is left out.
  EXPECT_EQ(pending[0].begin().key(), "id");
  EXPECT_FALSE(pending[0].contains("created_at"));
  EXPECT_EQ(pending[0]["options"], Json({"A", "B"}));

  // The blanks and the line break around "B" must be gone in the worker's result, while `via`
  // passes through as sent.
  EXPECT_EQ(q().post("/api/asks/" + id, {{"answer", "  B \n"}, {"via", "option"}}).json(), Json({{"ok", true}}));
  EXPECT_EQ(dump_json(ask_result("用哪个库？")), R"({"answer":"B","via":"option"})");
  EXPECT_EQ(dump_json(q().post("/api/asks/" + id, {{"answer", "again"}}).json()),
            R"({"ok":false,"error":"该提问已结束或不存在"})");
  Json audit = audit_for("用哪个库？");
  EXPECT_EQ(audit["action"], "ask");
  EXPECT_EQ(audit["detail"], "已收到用户回答");
  EXPECT_EQ(audit["status"], "ok");
  // Without an answer member the answer is empty.
  std::string id2 = ask_question({{"question", "空的？"}, {"run_id", "run-q"}});
  EXPECT_EQ(q().post("/api/asks/" + id2, Json::object()).json()["ok"], true);
  EXPECT_EQ(dump_json(ask_result("空的？")), R"({"answer":"","via":""})");
}

// Two approvals and one question belong to run-s and a third approval to run-t, which shows that a
// stop is limited to its own run.
TEST_F(Approvals, StoppingARunDeniesItsApprovalsAndReleasesItsQuestions) {
  std::string a1 = ask_approval(approval_payload("stop 1", "exec", "run-s"));
  std::string a2 = ask_approval(approval_payload("stop 2", "write", "run-s"));
  std::string other = ask_approval(approval_payload("stop other", "write", "run-t"));
  ask_question({{"question", "stop q"}, {"run_id", "run-s"}, {"session_id", "sess-1"}});
  // Counts what was released: "stop 1" and "stop 2" make 2 approvals and "stop q" makes 1
  // question; run-t adds nothing.
  EXPECT_EQ(dump_json(q().post("/api/test/stop/run-s", Json::object()).json()), R"({"approvals":2,"asks":1})");
  for (const char* t : {"stop 1", "stop 2"}) {
    Json r = approval_result(t);
    EXPECT_EQ(r["allowed"], false) << t;
    EXPECT_EQ(r["reason"], "用户已停止运行") << t;
    EXPECT_EQ(audit_for(t)["status"], "denied");
    EXPECT_EQ(audit_for(t)["detail"], "用户已停止运行");
  }
  // A released question yields an empty answer marked "cancelled" and is audited as ok, unlike the
  // stopped approvals, which are audited as denied.
  EXPECT_EQ(dump_json(ask_result("stop q")), R"({"answer":"","via":"cancelled"})");
  EXPECT_EQ(audit_for("stop q")["status"], "ok");
  auto pending = pending_approvals();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["id"], other);
  // The first stop has already released everything, so a second one finds nothing to count.
  EXPECT_EQ(dump_json(q().post("/api/test/stop/run-s", Json::object()).json()), R"({"approvals":0,"asks":0})");
  // Closes the remaining approval and waits for its worker, so that no open request is left for
  // other tests in the shared process.
  EXPECT_EQ(q().post("/api/approvals/" + other, {{"decision", "deny"}}).json()["ok"], true);
  approval_result("stop other");
}

// A service whose waits are cut short through the test-only knobs.
TEST(ApprovalTimeouts, ApprovalAndQuestionTimeOut) {
  // Runs its own process because waits this short would let the approvals of the other tests
  // expire before they are decided.
  QivaProcess q(std::map<std::string, std::string>{
      {"QIVA_TEST_HOOKS", "1"}, {"QIVA_TEST_APPROVAL_TIMEOUT", "0.3"}, {"QIVA_TEST_ASK_TIMEOUT", "0.3"}});
  ASSERT_TRUE(q.ready());
  SseClient sse(q.port(), q.token());
  ASSERT_TRUE(sse.wait_hello(5));
  q.post("/api/test/approval", {{"payload", approval_payload("late one", "write", "run-x")}});
  q.post("/api/test/ask", {{"payload", {{"question", "late q"}, {"run_id", "run-x"}, {"project_id", "proj-9"}}}});
  // These results come without any decision or answer being posted, so the timeout alone must have
  // ended both waits.
  ASSERT_TRUE(sse.wait_count("test_approval_result", 1, 10));
  ASSERT_TRUE(sse.wait_count("test_ask_result", 1, 10));
  std::string aid = sse.of_type("approval").at(0)["data"]["id"];
  std::string qid = sse.of_type("ask_user").at(0)["data"]["id"];
  Json r = sse.of_type("test_approval_result")[0]["data"];
  EXPECT_EQ(r["allowed"], false);
  EXPECT_EQ(r["reason"], "等待审批超时");
  // A timeout is told by its own flag and has no `via`, unlike a question released by a stop.
  EXPECT_EQ(dump_json(sse.of_type("test_ask_result")[0]["data"]["result"]), R"({"answer":"","timeout":true})");
  // An expired id is treated like a decided one, so a late approval cannot take effect.
  EXPECT_EQ(q.post("/api/approvals/" + aid, {{"decision", "allow"}}).json()["error"], "审批请求不存在或已过期");
  EXPECT_EQ(q.post("/api/asks/" + qid, {{"answer", "x"}}).json()["error"], "该提问已结束或不存在");
  std::map<std::string, Json> audits;
  Json all = q.get("/api/audit").json();
  // Indexed by target because the order of the two entries depends on which wait ends first.
  for (const auto& a : all["audit"]) audits[a["target"]] = a;
  EXPECT_EQ(audits["late one"]["status"], "timeout");
  EXPECT_EQ(audits["late one"]["detail"], "等待用户审批超时");
  EXPECT_EQ(audits["late q"]["status"], "timeout");
  EXPECT_EQ(audits["late q"]["detail"], "等待用户回答超时");
  EXPECT_EQ(audits["late q"]["project_id"], "proj-9");
  // The question was sent without a session_id, which the audit records as empty text and not as a
  // missing member.
  EXPECT_EQ(audits["late q"]["session_id"], "");
}
