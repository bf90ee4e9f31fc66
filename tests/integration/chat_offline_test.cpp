// The offline command mode without any model: slash commands run their local
// tool (writes after approval), unknown text gets the help, and plan mode
// shows the offline plan before running.
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using ChatOffline = ChatFixture;

const std::string HELP =
    "**当前为离线命令模式**（未配置可用模型，或所有模型调用失败）。\n\n"
    "我仍然可以真实执行以下本地指令：\n\n"
    "- `/ls [路径]` 列出目录\n- `/read 路径` 读取文件\n- `/search 关键词` 搜索代码\n"
    "- `/run 命令` 执行终端命令（需审批）\n- `/web 关键词` 网页检索（需审批）\n- `/diff` 查看 Git 改动\n"
    "- `/test` 运行测试\n- `/write 路径 :: 内容` 写入文件（需审批）\n\n"
    "自然语言理解、多智能体规划与总结需要模型支持：请在「设置 → 模型」中接入任意 OpenAI 兼容接口。";

TEST_F(ChatOffline, ListsAFolder) {
  test::write_file(ws / "src" / "main.cpp", "int main() {}\n");
  std::string rid = start(new_session("auto"), "/ls src");
  ASSERT_FALSE(wait_status(rid, "done").is_null()) << ::testing::PrintToString(types(rid));
  Json notice = of_type(rid, "notice").at(0);
  EXPECT_EQ(notice["level"], "info");
  EXPECT_EQ(notice["message"], "未配置模型：已切换到离线本地命令模式");
  Json msg = of_type(rid, "assistant_message").at(0);
  std::string content = msg["content"].get<std::string>();
  EXPECT_EQ(content.rfind("本地工具 `list_files` 执行结果（成功）：\n\n```\n", 0), 0u) << content;
  EXPECT_NE(content.find("main.cpp"), std::string::npos);
  EXPECT_EQ(content.substr(content.size() - 4), "\n```");
  EXPECT_EQ(msg["meta"]["offline"], true);
  EXPECT_TRUE(msg["meta"]["elapsed"].is_number());
  EXPECT_EQ(msg["meta"]["model"], "");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ChatOffline, WriteAfterApproval) {
  std::string rid = start(new_session("auto"), "/write a.txt :: hello");
  Json ap = wait_event(rid, "approval");
  ASSERT_FALSE(ap.is_null());
  EXPECT_FALSE(std::filesystem::exists(ws / "a.txt"));
  approve(ap["id"].get<std::string>());
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  EXPECT_EQ(test::read_file(ws / "a.txt"), "hello");
  std::string content = of_type(rid, "assistant_message").at(0)["content"].get<std::string>();
  EXPECT_EQ(content.rfind("本地工具 `write_file` 执行结果（成功）：", 0), 0u) << content;
}

TEST_F(ChatOffline, TextsThatAreNoCommandGetTheHelp) {
  for (const char* text : {"/write a.txt", "/run echo a\necho b", "你好"}) {
    std::string rid = start(new_session("auto"), text);
    ASSERT_FALSE(wait_status(rid, "done").is_null()) << text;
    EXPECT_EQ(of_type(rid, "assistant_message").at(0)["content"], HELP) << text;
    EXPECT_TRUE(of_type(rid, "tool_call").empty()) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(ws / "a.txt"));
}

TEST_F(ChatOffline, PlanModeShowsTheOfflinePlanBeforeRunning) {
  test::write_file(ws / "only.txt", "x");
  std::string sid = new_session("plan");
  std::string rid = start(sid, "/ls");
  Json plan_event = wait_event(rid, "plan");
  ASSERT_FALSE(plan_event.is_null());
  const Json& plan = plan_event["plan"];
  EXPECT_EQ(plan["goal"], "/ls");
  EXPECT_EQ(plan["offline"], true);
  ASSERT_EQ(plan["steps"].size(), 1u);
  EXPECT_EQ(plan["steps"][0]["title"], "本地工具：list_files");
  EXPECT_EQ(Json::parse(plan["steps"][0]["detail"].get<std::string>()), Json({{"path", "."}}));
  EXPECT_EQ(plan["steps"][0]["status"], "pending");
  EXPECT_EQ(plan["intent"], Json::parse(R"(["list_files", {"path": "."}])"));
  // Nothing ran yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(of_type(rid, "tool_call").empty());
  EXPECT_TRUE(of_type(rid, "assistant_message").empty());

  q->post("/api/runs/" + rid + "/approve_plan", {{"approved", true}});
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  Json msg = of_type(rid, "assistant_message").at(0);
  EXPECT_NE(msg["content"].get<std::string>().find("only.txt"), std::string::npos);
  EXPECT_EQ(msg["meta"]["offline"], true);
  EXPECT_FALSE(msg["meta"].contains("elapsed"));
}

}  // namespace
}  // namespace qiva::test
