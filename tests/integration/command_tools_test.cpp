// The command and web tools inside real chat runs: live output, stopping a
// run that waits on a command, the audit record, and a refused fetch.
#include <fstream>

#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using CommandRun = ChatFixture;

// Polls for at most 200 rounds of 10 ms, about 2 seconds. A stat file that can't be opened or read
// counts as gone, and so does a zombie, which has ended but has not been reaped by its parent.
bool process_gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The command name in the stat line is in parentheses and may itself hold ")" or spaces, so
    // the search runs from the right. In "42 (a) b) Z 1" the last ")" is followed by a space and
    // then the state letter.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CommandRun, LiveOutputAndTheAuditRecord) {
  add_model("Fake A", "fake-a");
  set_settings({{"permission_level", "unrestricted"}});
  fake.push(tool_call_reply({{"run_command", R"({"command": "echo one; echo two; exit 3"})", ""}}));
  fake.push(text_reply("done"));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "run it");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  auto out = of_type(rid, "tool_output");
  // One event for the echoed command line, then one for each line of output.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["text"], "$ echo one; echo two; exit 3\n");
  EXPECT_EQ(out[2]["text"], "two\n");
  EXPECT_EQ(out[2]["session_id"], sid);
  auto result = of_type(rid, "tool_result");
  ASSERT_EQ(result.size(), 1u);
  // A non-zero exit still counts as a successful tool call, since the model gets the code and the
  // output. The audit row for the same command has status "error", and its 8 characters are
  // "one\ntwo\n".
  EXPECT_EQ(result[0]["ok"], true);
  EXPECT_EQ(result[0]["output"], "退出码 3\none\ntwo\n");
  // The model got the result as the tool's answer.
  Json second = fake.requests().at(1).json;
  EXPECT_EQ(second["messages"].back()["role"], "tool");
  EXPECT_NE(second["messages"].back()["content"].get<std::string>().find("退出码 3"), std::string::npos);
  bool audited = false;
  const Json audit = q->get("/api/audit").json();
  for (const Json& a : audit["audit"])
    audited |= a["action"] == "exec" && a["target"] == "echo one; echo two; exit 3" && a["status"] == "error" &&
               a["detail"] == "退出码 3，输出 8 字符";
  EXPECT_TRUE(audited) << audit.dump();
}

TEST_F(CommandRun, StoppingTheRunEndsTheCommandAndItsChildren) {
  add_model("Fake A", "fake-a");
  set_settings({{"permission_level", "unrestricted"}});
  // The shell prints the pid of its background sleep, which gives the test a child process to look
  // for after the cancel.
  fake.push(tool_call_reply({{"run_command", R"({"command": "sleep 30 & echo $!; sleep 30; wait"})", ""}}));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "wait");
  // Skips the echoed command line, so the event returned is the one with the pid.
  Json line = wait_event(rid, "tool_output", [](const Json& d) { return d.value("text", "").rfind("$ ", 0) != 0; });
  ASSERT_FALSE(line.is_null());
  int child = std::stoi(line["text"].get<std::string>());
  auto t0 = std::chrono::steady_clock::now();
  auto r = q->post("/api/runs/" + rid + "/cancel", Json::object());
  // The default of -1 makes a missing field fail the check.
  EXPECT_EQ(r.json().value("processes", -1), 1) << r.body;
  ASSERT_FALSE(wait_status(rid, "cancelled", 3).is_null());
  EXPECT_TRUE(process_gone(child));
  // The sleeps last 30 seconds, so ending within 3 shows that the cancel stopped them.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
}

TEST_F(CommandRun, FetchOfAnFtpAddressIsRefusedWithoutAnApprovalCard) {
  add_model("Fake A", "fake-a");
  fake.push(tool_call_reply({{"web_fetch", R"({"url": "ftp://example.com/x"})", ""}}));
  fake.push(text_reply("ok"));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "fetch");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  EXPECT_TRUE(of_type(rid, "approval").empty());
  auto result = of_type(rid, "tool_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["error"], "仅支持 http/https URL");
}

}  // namespace
}  // namespace qiva::test
