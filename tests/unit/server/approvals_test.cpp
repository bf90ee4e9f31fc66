// The approval and question registries used directly from worker threads,
// as the gate and the ask tool use them (the routes are covered end to end
// by the integration tests).
#include "server/approvals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/settings.h"
#include "db/records.h"
#include "support/store_fixture.h"

using namespace qiva;
using namespace qiva::server;

namespace {

class ApprovalRegistry : public test::StoreTest {
 protected:
  // Zeros bring back the default timeouts, so a short one set by a test does not reach the next.
  void TearDown() override { set_timeouts_for_tests(0, 0); }
  // Waits until `n` approvals are open.
  static bool wait_open(size_t n) {
    // Polls for about 2.5 seconds at most, 500 rounds of 5 ms. Approvals and questions are counted
    // together and must add up to exactly n.
    for (int i = 0; i < 500; ++i) {
      if (pending_approvals().size() + pending_asks().size() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace

TEST_F(ApprovalRegistry, ManyWaitersDecidedFromOtherThreads) {
  // Must stay below 10, because the decision below is taken from the last digit of the title.
  const int n = 8;
  // Sized before the threads start, so each worker writes to its own element without a lock.
  std::vector<tools::Verdict> got(n);
  std::vector<Json> answers(n);
  std::vector<std::thread> workers;
  for (int i = 0; i < n; ++i) {
    workers.emplace_back([&, i] {
      got[i] = request_approval({{"kind", "write"}, {"title", "t" + std::to_string(i)}, {"run_id", "run-m"}});
    });
    workers.emplace_back([&, i] { answers[i] = request_user_input({{"question", "q" + std::to_string(i)}, {"run_id", "run-m"}}); });
  }
  // Each i opens one approval and one question. The loops below work on snapshots, so a request
  // opened later would get no decision.
  ASSERT_TRUE(wait_open(2 * n));
  std::vector<std::thread> deciders;
  for (const auto& p : pending_approvals()) {
    std::string id = p["id"], title = p["title"];
    // "t3" ends in 3, which is odd, so it is denied; "t4" is allowed.
    bool allow = (title.back() - '0') % 2 == 0;
    deciders.emplace_back([id, allow] { EXPECT_EQ(decide_approval(id, allow ? "allow" : "deny")["ok"], true); });
  }
  for (const auto& p : pending_asks()) {
    std::string id = p["id"], q = p["question"];
    // The added spaces must be trimmed, as the expected answer below has none.
    deciders.emplace_back([id, q] { EXPECT_EQ(answer_user_input(id, " " + q + " ", "free")["ok"], true); });
  }
  for (auto& d : deciders) d.join();
  for (auto& w : workers) w.join();
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[i].allowed, i % 2 == 0);
    EXPECT_EQ(got[i].reason, i % 2 == 0 ? "用户批准" : "用户拒绝");
    EXPECT_EQ(dump_json(answers[i]), dump_json(Json{{"answer", "q" + std::to_string(i)}, {"via", "free"}}));
  }
  EXPECT_TRUE(pending_approvals().empty());
  EXPECT_TRUE(pending_asks().empty());
}

TEST_F(ApprovalRegistry, StopRacesWithDecisionsWithoutLosingAWaiter) {
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i)
    workers.emplace_back([&] {
      request_approval({{"kind", "exec"}, {"title", "x"}, {"run_id", "run-race"}});
      ++done;
    });
  ASSERT_TRUE(wait_open(6));
  // Taken before the race starts, so the decider may use an id that the stop has already closed.
  // Its return value is therefore not checked.
  auto ids = pending_approvals();
  std::thread decider([&] {
    for (const auto& p : ids) decide_approval(p["id"], "allow");
  });
  int stopped = deny_run_approvals("run-race");
  decider.join();
  for (auto& w : workers) w.join();
  EXPECT_EQ(done.load(), 6);
  // The split between the two threads depends on timing; only the upper bound is certain.
  EXPECT_LE(stopped, 6);
  EXPECT_EQ(deny_run_approvals("run-race"), 0);
}

TEST_F(ApprovalRegistry, TimeoutKnobAndRememberWritesSettings) {
  set_timeouts_for_tests(0.05, 0.05);
  EXPECT_DOUBLE_EQ(approval_timeout(), 0.05);
  // Runs on the test's own thread: nobody decides, so the call returns through its timeout.
  tools::Verdict v = request_approval({{"kind", "write"}, {"title", "slow"}});
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason, "等待审批超时");
  EXPECT_EQ(dump_json(request_user_input({{"question", "slow q"}})), R"({"answer":"","timeout":true})");
  auto audit = db::list_audit(10);
  // The approval and the question each leave an audit row.
  ASSERT_GE(audit.size(), 2u);
  EXPECT_EQ(audit[0]["status"], "timeout");
  EXPECT_EQ(audit[1]["status"], "timeout");
  set_timeouts_for_tests(0, 0);
  EXPECT_DOUBLE_EQ(approval_timeout(), 900);
  EXPECT_DOUBLE_EQ(ask_timeout(), 1800);

  tools::Verdict allowed;
  std::thread w([&] { allowed = request_approval({{"kind", "network"}, {"title", "net"}}); });
  ASSERT_TRUE(wait_open(1));
  // The third argument remembers the decision: the request's kind, "network", is added to
  // auto_approve.
  EXPECT_EQ(decide_approval(pending_approvals()[0]["id"], "allow", true)["ok"], true);
  w.join();
  EXPECT_TRUE(allowed.allowed);
  EXPECT_EQ(config::settings_now()["auto_approve"], Json({"network"}));
}
