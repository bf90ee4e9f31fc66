/*
 * Runs real shell commands through run_command in a temporary workspace and checks the result, the
 * tool_output events, the approval requests and the audit rows that a recorder collects. A command
 * first passes the risk and approval checks, then its output is published line by line until it
 * ends, runs out of time or is stopped. The tests for stopping use a second thread or the event
 * hook, and some check that child processes are gone as well.
 */
#include "tools/command_tools.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/text.h"
#include "support/temp_dir.h"
#include "tools/dangerous.h"
#include "tools/dispatch.h"
#include "tools/processes.h"
#include "unit/tools/tool_test_support.h"

using namespace qiva;
using namespace std::chrono;

namespace {

struct CommandTest : ::testing::Test {
  test::TempDir dir;
  test::Recorder rec;
  tools::ToolContext ctx = test::recording_context(dir.path(), rec);

  // extra is passed by value, so the command is added to a copy and not to the caller's object.
  Json run(const std::string& command, Json extra = Json::object()) {
    extra["command"] = command;
    return tools::run_command(ctx, extra);
  }
};

// A killed process can stay in /proc as a zombie until its parent collects it, so state Z counts
// as gone. 200 tries with pauses of 10 ms bound the wait at about 2 seconds.
bool process_gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The state letter follows the process name, which stands in parentheses and may contain
    // spaces or parentheses itself. The last ")" is therefore the one that ends it, and the letter
    // is two places further on.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Dangerous, PatternTable) {
  // An empty risk means that no pattern matched. The near misses mark the edges: -f is not
  // --force, "reformat" is not "format", and "publisher" is not "publish".
  struct Case {
    const char* command;
    const char* risk;
  } cases[] = {
      {"Remove-Item build -Recurse -Force", "递归删除"},
      {"remove-item x -recurse", "递归删除"},
      {"del /q /s x", ""},
      {"DEL /S x", "递归删除"},
      {"git push origin main --force", "强制推送"},
      {"git push -f", ""},
      {"format C:", "格式化磁盘"},
      {"reformat c:", ""},
      {"diskpart", "磁盘分区操作"},
      {"rd /s /q build", "递归删除目录"},
      {"rmdir /S dist", "递归删除目录"},
      {"sudo shutdown -h now", "关机"},
      {"reg delete HKCU\\x", "删除注册表"},
      {"bcdedit /set", "修改启动配置"},
      {"cipher /w:C", "擦除磁盘数据"},
      {"npm publish --access public", "发布软件包"},
      {"npm publisher", ""},
      {"mkfs.ext4 /dev/sdb1", "格式化文件系统"},
      {"ls -la", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::_is_dangerous(c.command), c.risk) << c.command;
}

TEST_F(CommandTest, ApprovalCardCarriesRiskAndDangerous) {
  // Refuses every request after recording it. The refusal must stay, because the table holds
  // destructive commands that would run if they were approved.
  ctx.request_approval = [this](const Json& req) {
    rec.approvals.push_back(req);
    return tools::Verdict{false, ""};
  };
  struct Case {
    const char* command;
    const char* risk;
    bool dangerous;
  } cases[] = {
      {"Remove-Item build -Recurse -Force", "递归删除", true},
      {"del /q /s x", "常规命令", false},
      {"git push origin main --force", "强制推送", true},
      {"git push -f", "常规命令", false},
  };
  for (const auto& c : cases) {
    rec.approvals.clear();
    Json r = run(c.command);
    // The verdict gives no reason, so the default 用户拒绝 fills its place.
    EXPECT_EQ(r["error"], "命令被拒绝：用户拒绝") << c.command;
    ASSERT_EQ(rec.approvals.size(), 1u) << c.command;
    const Json& req = rec.approvals[0];
    EXPECT_EQ(req["kind"], "exec");
    EXPECT_EQ(req["title"], "执行终端命令");
    EXPECT_EQ(req["detail"], c.command);
    EXPECT_EQ(req["command"], c.command);
    EXPECT_EQ(req["risk"], c.risk) << c.command;
    EXPECT_EQ(req["dangerous"], c.dangerous) << c.command;
  }
  EXPECT_TRUE(rec.events_of("tool_output").empty());  // nothing ran
  EXPECT_TRUE(rec.audits.empty());
}

TEST_F(CommandTest, DangerousCommandAsksEvenAtFullButNotAtUnrestricted) {
  ctx.permission_level = "full";
  // The check reads only the command text: echo shutdown merely prints a word, yet it is flagged.
  // That makes it fit for a test that really runs it.
  Json r = run("echo shutdown");
  ASSERT_EQ(rec.approvals.size(), 1u);
  EXPECT_EQ(rec.approvals[0]["dangerous"], true);
  EXPECT_TRUE(r["ok"]);
  rec.approvals.clear();
  run("echo harmless");
  EXPECT_TRUE(rec.approvals.empty());
  ctx.permission_level = "unrestricted";
  run("echo shutdown");
  EXPECT_TRUE(rec.approvals.empty());
}

TEST_F(CommandTest, EmptyCommandAndReadOnlyLevel) {
  EXPECT_EQ(run("   ")["error"], "命令为空");
  ctx.permission_level = "readonly";
  // The readonly level refuses by itself, without putting the question to the user.
  Json r = run("echo hi");
  EXPECT_EQ(r["error"], std::string("命令被拒绝：") + tools::READONLY_REFUSAL);
  EXPECT_TRUE(rec.approvals.empty());
}

TEST(CommandTimeLimit, DefaultAndMaximum) {
  // Missing, zero, null and negative values all fall back to 120, and anything above 600 becomes
  // 600. Converting 1e300 to an integer type is undefined in C++, so the limit has to be applied
  // before any such conversion.
  EXPECT_EQ(tools::command_time_limit(Json::object()), 120);
  EXPECT_EQ(tools::command_time_limit({{"timeout", 0}}), 120);
  EXPECT_EQ(tools::command_time_limit({{"timeout", nullptr}}), 120);
  EXPECT_EQ(tools::command_time_limit({{"timeout", -5}}), 120);
  EXPECT_EQ(tools::command_time_limit({{"timeout", 900}}), 600);
  EXPECT_EQ(tools::command_time_limit({{"timeout", 1e300}}), 600);
  EXPECT_EQ(tools::command_time_limit({{"timeout", 30}}), 30);
  EXPECT_EQ(tools::command_time_limit({{"timeout", "45"}}), 45);
}

TEST_F(CommandTest, OutputIsMergedDecodedAndLineBreaksBecomeLf) {
  // cat without a file reads standard input, so it must find the end of input there or the command
  // would hang until its time limit. The byte \377 is not valid UTF-8 and comes back as U+FFFD.
  Json r = run("pwd; printf 'a\\r\\nb\\rc\\n\\377x\\n' ; echo err >&2; cat; printf 'tail'");
  ASSERT_TRUE(r["ok"]);
  EXPECT_EQ(r["data"]["exit_code"], 0);
  std::string expected = "退出码 0\n" + dir.path().string() + "\na\nb\nc\n\xEF\xBF\xBDx\nerr\ntail";
  EXPECT_EQ(r["output"], expected);
  auto out = rec.events_of("tool_output");
  // One event for the command itself and one for each output line: the folder, a, b, c, the
  // replaced byte with x, err and tail. The last line has no line break and is still published.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0]["text"], "$ pwd; printf 'a\\r\\nb\\rc\\n\\377x\\n' ; echo err >&2; cat; printf 'tail'\n");
  EXPECT_EQ(out[0]["run_id"], "run-test");
  EXPECT_EQ(out[2]["text"], "a\n");
  EXPECT_EQ(out[7]["text"], "tail");
  ASSERT_EQ(rec.audits.size(), 1u);
  EXPECT_EQ(rec.audits[0][0], "exec");
  EXPECT_EQ(rec.audits[0][3], "ok");
}

TEST_F(CommandTest, SilentCommandEndsAtItsTimeLimit) {
  auto t0 = steady_clock::now();
  Json r = run("sleep 30", {{"timeout", 1}});
  auto took = duration<double>(steady_clock::now() - t0).count();
  EXPECT_LT(took, 5.0);
  ASSERT_TRUE(r["ok"]);
  std::string out = r["output"];
  // The first line holds an exit code that this test does not pin down, so only the text after it
  // is compared. Running out of time still gives ok = true; the audit row records the error.
  EXPECT_EQ(out.substr(out.find('\n') + 1), "\n[超时 1s，进程已终止]\n");
  EXPECT_NE(r["data"]["exit_code"], 0);
  ASSERT_EQ(rec.audits.size(), 1u);
  EXPECT_EQ(rec.audits[0][3], "error");
}

TEST_F(CommandTest, ThreeThousandLinesPublishTheFirstTwoThousand) {
  Json r = run("seq 1 3000");
  auto out = rec.events_of("tool_output");
  ASSERT_EQ(out.size(), 2001u);
  EXPECT_EQ(out[0]["text"], "$ seq 1 3000\n");
  EXPECT_EQ(out[1]["text"], "1\n");
  EXPECT_EQ(out[2000]["text"], "2000\n");
  std::string text = r["output"];
  EXPECT_EQ(text.substr(text.size() - 10), "2999\n3000\n");
  // 9 + 90*2 + 900*3 + 2001*4 characters plus one break per line.
  EXPECT_EQ(rec.audits[0][2], "退出码 0，输出 13893 字符");
}

TEST_F(CommandTest, LongOutputKeepsItsEnd) {
  // 5000 lines of 11 characters make 55000 characters, more than the result may hold.
  Json r = run("yes 0123456789 | head -n 5000");
  std::string text = r["output"];
  // The length counts characters, not bytes, and includes the exit code line, which stays in front
  // of the kept end.
  EXPECT_EQ(qiva::text::length(text), tools::MAX_OUTPUT);
  EXPECT_EQ(text.rfind("退出码 0\n", 0), 0u);
}

TEST_F(CommandTest, NonZeroExitIsASuccessAuditedAsError) {
  Json r = run("echo no; exit 2");
  ASSERT_TRUE(r["ok"]);
  EXPECT_EQ(r["status"], "success");
  EXPECT_EQ(r["output"], "退出码 2\nno\n");
  EXPECT_EQ(r["data"], (Json{{"exit_code", 2}, {"command", "echo no; exit 2"}}));
  ASSERT_EQ(rec.audits.size(), 1u);
  // The row holds kind, command, summary and outcome. The 3 characters are "no" and its line
  // break.
  EXPECT_EQ(rec.audits[0], (std::vector<std::string>{"exec", "echo no; exit 2", "退出码 2，输出 3 字符", "error"}));
}

TEST_F(CommandTest, CancelRouteKillsCommandAndChildren) {
  Json result;
  // The shell prints the process id of the background sleep, so the second event carries it, after
  // the one for the command. result belongs to the other thread until join and must not be read
  // earlier.
  std::thread t([&] { result = run("sleep 30 & echo $!; sleep 30; wait"); });
  int child = 0;
  for (int i = 0; i < 300 && !child; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    auto out = rec.events_of("tool_output");
    if (out.size() >= 2) child = std::stoi(out[1]["text"].get<std::string>());
  }
  ASSERT_GT(child, 0);
  auto t0 = steady_clock::now();
  // The count is 1 although the shell has children: it counts the registered command, not each
  // process that ends with it.
  EXPECT_EQ(tools::kill_run_processes("run-test"), 1);
  t.join();
  EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 2.0);
  EXPECT_TRUE(result["ok"]);
  EXPECT_TRUE(process_gone(child));
  EXPECT_EQ(tools::kill_run_processes("run-test"), 0);  // unregistered
}

TEST_F(CommandTest, StopFlagEndsASilentCommand) {
  Json result;
  std::thread t([&] { result = run("sleep 30 & echo $!; sleep 30; wait"); });
  int child = 0;
  for (int i = 0; i < 300 && !child; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    auto out = rec.events_of("tool_output");
    if (out.size() >= 2) child = std::stoi(out[1]["text"].get<std::string>());
  }
  ASSERT_GT(child, 0);
  auto t0 = steady_clock::now();
  // After the process id the command prints nothing more, so the stop has to be noticed without
  // waiting for another line.
  rec.cancel = true;
  t.join();
  EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 2.0);
  EXPECT_TRUE(process_gone(child));
  std::string text = result["output"];
  // A stop by the user must not be reported as a timeout.
  EXPECT_EQ(text.find("[超时"), std::string::npos);
}

TEST_F(CommandTest, LinesAfterTheStopAreNotAdded) {
  ctx.emit = [this](const std::string& kind, const Json& payload) {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.events.emplace_back(kind, payload);
    if (payload.value("text", "") == "2\n") rec.cancel = true;
  };
  Json r = tools::run_command(ctx, {{"command", "seq 1 5; sleep 30"}});
  EXPECT_EQ(r["output"].get<std::string>().find("3\n"), std::string::npos);
  EXPECT_NE(r["output"].get<std::string>().find("1\n2\n"), std::string::npos);
}

TEST_F(CommandTest, RegisteredThroughExecuteTool) {
  Json r = tools::execute_tool(ctx, "run_command", {{"command", "echo via"}});
  EXPECT_EQ(r["output"], "退出码 0\nvia\n");
  EXPECT_EQ(rec.events_of("tool_result").at(0)["kind"], "command");
}

TEST_F(CommandTest, AFailingEventHookDoesNotLeaveTheCommandRunning) {
  // The event for the command itself passes, and the first output line throws, at a time when the
  // process is already running.
  ctx.emit = [](const std::string&, const Json& payload) {
    if (payload.value("text", "").rfind("$ ", 0) != 0) throw std::runtime_error("bus down");
  };
  auto t0 = steady_clock::now();
  // The exception must reach the caller, but only after the process has been ended and
  // unregistered. Otherwise the 30 second sleep would hold up the call, or the kill below would
  // still find an entry.
  EXPECT_THROW(run("echo first; sleep 30"), std::runtime_error);
  EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 3.0);
  EXPECT_EQ(tools::kill_run_processes("run-test"), 0);
}
