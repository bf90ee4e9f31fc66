// Chat runs answered by a model, through HTTP and the event stream: a plain
// answer, reasoning, the tool loop, a write waiting for approval, fallback
// along the chain, all models failing, and the read-only tool list.
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

using ChatAnswer = ChatFixture;

// Drops each occurrence and keeps the order of the rest. It lets a test compare event sequences
// without depending on how many pieces an answer was streamed in.
std::vector<std::string> without(const std::vector<std::string>& v, const std::string& drop) {
  std::vector<std::string> out;
  for (const auto& s : v)
    if (s != drop) out.push_back(s);
  return out;
}

TEST_F(ChatAnswer, PlainAnswerEventsAndStoredMessage) {
  add_model("Fake A", "fake-a");
  // The 3 matches the three assistant_delta events expected below. The usage adds up, 120 + 5 =
  // 125, and the nested cached_tokens must come out as a flat member of the model_usage event.
  fake.push(text_reply("你好，世界", 3, "stop",
                       {{"prompt_tokens", 120}, {"completion_tokens", 5}, {"total_tokens", 125},
                        {"prompt_tokens_details", {{"cached_tokens", 7}}}}));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "打个招呼");
  // The event list is complete only when the run has reported done; on a failure the types
  // received so far show where it stopped.
  ASSERT_FALSE(wait_status(rid, "done").is_null()) << ::testing::PrintToString(types(rid));

  std::vector<std::string> seq = types(rid);
  // The order is part of the check: the running status, the pieces of text, the model and its
  // usage, the finished message, and the closing status last.
  std::vector<std::string> expected = {"run_status", "assistant_delta", "assistant_delta", "assistant_delta",
                                       "model_used", "model_usage",     "assistant_message", "run_status"};
  EXPECT_EQ(seq, expected);
  EXPECT_EQ(of_type(rid, "run_status")[0]["status"], "running");
  std::string joined;
  for (const Json& d : of_type(rid, "assistant_delta")) {
    joined += d["text"].get<std::string>();
    EXPECT_EQ(d["agent_id"], "");
    EXPECT_EQ(d["session_id"], sid);
    EXPECT_EQ(d["project_id"], project_id);
  }
  // Compares the joined pieces, so the places where the text is cut do not matter.
  EXPECT_EQ(joined, "你好，世界");
  Json used = of_type(rid, "model_used")[0];
  EXPECT_EQ(used["model"], "Fake A");
  Json usage = of_type(rid, "model_usage")[0];
  EXPECT_EQ(usage["prompt_tokens"], 120);
  EXPECT_EQ(usage["completion_tokens"], 5);
  EXPECT_EQ(usage["cached_tokens"], 7);
  EXPECT_EQ(usage["total_tokens"], 125);
  Json msg = of_type(rid, "assistant_message")[0];
  EXPECT_EQ(msg["content"], "你好，世界");
  EXPECT_EQ(msg["meta"]["model"], "Fake A");
  EXPECT_EQ(msg["meta"]["run_id"], rid);
  EXPECT_TRUE(msg["meta"]["elapsed"].is_number());
  // Nothing was reasoned here, so the member must be absent and not just empty.
  EXPECT_FALSE(msg["meta"].contains("reasoning"));

  // The stored history: the user message and the answer; the session keeps
  // the reported prompt size.
  auto stored = messages(sid);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["role"], "user");
  EXPECT_EQ(stored[0]["meta"]["kind"], "user");
  EXPECT_EQ(stored[1]["content"], "你好，世界");
  // Ties the event to the stored message: both carry the same id.
  EXPECT_EQ(stored[1]["id"], msg["message_id"]);
  // This is the prompt's 120 alone, without the 5 completion tokens.
  EXPECT_EQ(session(sid)["last_prompt_tokens"], 120);
  EXPECT_EQ(run_record(rid)["status"], "done");

  // What the model was sent: the system prompt, then the user's text; tools offered.
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Json& body = reqs[0].json;
  EXPECT_EQ(body["model"], "fake-a");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("底层模型：Fake A（model id：fake-a）"),
            std::string::npos);
  // An exact match: with no long-term memory set here, nothing is appended to the user's text.
  EXPECT_EQ(body["messages"].back(), Json({{"role", "user"}, {"content", "打个招呼"}}));
  EXPECT_EQ(body["temperature"], 0.4);
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_FALSE(body["tools"].empty());
}

TEST_F(ChatAnswer, ReasoningIsStreamedAndStoredInMeta) {
  add_model("Fake A", "fake-a");
  fake.push(Reply::stream().reasoning("先想").reasoning("一想").content("答案").finish("stop").done());
  std::string rid = start(new_session("auto"), "问题");
  Json msg = wait_event(rid, "assistant_message");
  ASSERT_FALSE(msg.is_null());
  // Each piece of reasoning becomes its own event, while the message's meta holds them joined:
  // "先想" and "一想" give "先想一想".
  auto pieces = of_type(rid, "assistant_reasoning");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0]["text"], "先想");
  EXPECT_EQ(msg["meta"]["reasoning"], "先想一想");
  EXPECT_EQ(msg["content"], "答案");
}

// The model may leave out call ids, yet each tool result has to name the call it answers, so the
// run must fill them in and use the same id in both places.
TEST_F(ChatAnswer, ToolCallsWithoutIdsGetGeneratedIds) {
  add_model("Fake A", "fake-a");
  test::write_file(ws / "hello.txt", "hi");
  fake.push(Reply::stream()
                .content("我先看看目录。")
                .tool_call(0, "", "list_files", R"({"path": "."})")
                .tool_call(1, "", "read_file", R"({"path": "missing.txt"})")
                .finish("tool_calls")
                .done());
  // Replies are served in the order they are pushed, so this one answers the second request, the
  // one that carries the tool results.
  fake.push(text_reply("目录里有 hello.txt"));
  std::string rid = start(new_session("auto"), "看看有哪些文件");
  Json msg = wait_event(rid, "assistant_message");
  ASSERT_FALSE(msg.is_null()) << ::testing::PrintToString(types(rid));
  EXPECT_EQ(msg["content"], "目录里有 hello.txt");
  // Text sent along with tool calls is reported as a note; the assistant_message is the answer of
  // the last round.
  EXPECT_EQ(of_type(rid, "assistant_note").at(0)["text"], "我先看看目录。");
  EXPECT_EQ(of_type(rid, "tool_call").size(), 2u);

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& msgs = reqs[1].json["messages"];
  size_t n = msgs.size();
  ASSERT_GE(n, 4u);
  // The request ends with the assistant's turn and one result for each of its two calls, at n - 3,
  // n - 2 and n - 1. The size check above keeps these unsigned indexes from wrapping.
  const Json& assistant = msgs[n - 3];
  EXPECT_EQ(assistant["role"], "assistant");
  EXPECT_EQ(assistant["content"], "我先看看目录。");
  // The last part of a generated id is the index of the call, 0 and 1 here, which keeps the two
  // calls apart.
  EXPECT_EQ(assistant["tool_calls"][0]["id"], "call_1_0");
  EXPECT_EQ(assistant["tool_calls"][1]["id"], "call_1_1");
  EXPECT_EQ(assistant["tool_calls"][0]["type"], "function");
  EXPECT_EQ(assistant["tool_calls"][0]["function"]["name"], "list_files");
  // Arguments travel as a JSON text inside the JSON body; parsing them first makes the comparison
  // independent of spacing.
  EXPECT_EQ(Json::parse(assistant["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            Json({{"path", "."}}));
  EXPECT_EQ(msgs[n - 2]["role"], "tool");
  EXPECT_EQ(msgs[n - 2]["tool_call_id"], "call_1_0");
  EXPECT_NE(msgs[n - 2]["content"].get<std::string>().find("hello.txt"), std::string::npos);
  // A failing tool answers the model with its error text.
  EXPECT_EQ(msgs[n - 1]["tool_call_id"], "call_1_1");
  EXPECT_FALSE(msgs[n - 1]["content"].get<std::string>().empty());
}

TEST_F(ChatAnswer, WriteToolWaitsForApprovalThenWrites) {
  add_model("Fake A", "fake-a");
  fake.push(tool_call_reply({{"write_file", R"({"path": "out.txt", "content": "写入的内容"})", "call_w"}}));
  fake.push(text_reply("已写入"));
  std::string rid = start(new_session("auto"), "写个文件");
  Json ap = wait_event(rid, "approval");
  ASSERT_FALSE(ap.is_null());
  EXPECT_EQ(ap["kind"], "write");
  // Has to stand between the approval event and the decision: it shows that the file is not
  // written while the run waits.
  EXPECT_FALSE(std::filesystem::exists(ws / "out.txt"));
  EXPECT_TRUE(approve(ap["id"].get<std::string>()).value("ok", false));
  Json msg = wait_event(rid, "assistant_message");
  ASSERT_FALSE(msg.is_null());
  EXPECT_EQ(test::read_file(ws / "out.txt"), "写入的内容");
  // The produced file is reported with the answer.
  ASSERT_TRUE(msg["meta"].contains("artifacts")) << msg.dump();
  EXPECT_EQ(msg["meta"]["artifacts"][0]["path"], "out.txt");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // An id supplied by the model is kept as it is and not replaced by a generated one.
  EXPECT_EQ(reqs[1].json["messages"].back()["tool_call_id"], "call_w");
}

TEST_F(ChatAnswer, FallbackFrom401ToTheNextModel) {
  // The last argument sets the order of the chain: the model with 0 is tried before the one with
  // 1, as the requests at the end show.
  add_model("Model A", "model-a", 0);
  add_model("Model B", "model-b", 1);
  fake.push(Reply::http_error(401, R"({"error":{"message":"bad key"}})"));
  fake.push(text_reply("B 的回答"));
  std::string rid = start(new_session("auto"), "你好");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  Json msg = of_type(rid, "assistant_message").at(0);
  EXPECT_EQ(msg["meta"]["model"], "Model B");
  auto seq = without(types(rid), "assistant_delta");
  // The failed model leaves a notice but no model_used event; that event follows only for the
  // model that answered.
  std::vector<std::string> expected = {"run_status", "notice", "model_used", "assistant_message", "run_status"};
  EXPECT_EQ(seq, expected);
  Json notice = of_type(rid, "notice")[0];
  EXPECT_EQ(notice["level"], "silent");
  EXPECT_EQ(notice["message"], "Model A 暂不可用，已自动切换到 Model B");
  EXPECT_EQ(of_type(rid, "model_used")[0]["model"], "Model B");
  auto reqs = fake.requests();
  // One request for each model: a 401 leads straight to the next model without another attempt,
  // unlike the broken stream in the next test.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].json["model"], "model-a");
  EXPECT_EQ(reqs[1].json["model"], "model-b");
}

TEST_F(ChatAnswer, ToolCallsOfACutStreamNeverRun) {
  add_model("Model A", "model-a", 0);
  add_model("Model B", "model-b", 1);
  // The first model's stream breaks inside its second tool call, on every attempt.
  for (int i = 0; i < 3; ++i)
    fake.push(Reply::from_file(std::string(QIVA_FIXTURES) + "/sse/stream-truncated-no-done.sse"));
  // Fourth in the queue, so it reaches Model B only after Model A has used up the three broken
  // streams.
  fake.push(text_reply("B 的回答"));
  std::string rid = start(new_session("auto"), "查天气和股价");
  ASSERT_FALSE(wait_status(rid, "done").is_null()) << ::testing::PrintToString(types(rid));
  // This covers the first tool call too, although it arrived before the break: calls run only when
  // the whole reply has come in.
  EXPECT_TRUE(of_type(rid, "tool_call").empty());
  EXPECT_TRUE(of_type(rid, "approval").empty());
  EXPECT_EQ(of_type(rid, "assistant_message").at(0)["meta"]["model"], "Model B");
  EXPECT_EQ(fake.requests().back().json["model"], "model-b");
}

TEST_F(ChatAnswer, AllModelsFailing) {
  add_model("Model A", "model-a", 0);
  add_model("Model B", "model-b", 1);
  // The two bodies differ so that the texts below show which model's error was reported.
  fake.push(Reply::http_error(401, "denied-a"));
  fake.push(Reply::http_error(403, "denied-b"));
  std::string sid = new_session("auto");
  std::string rid = start(sid, "你好");
  ASSERT_FALSE(wait_status(rid, "error").is_null()) << ::testing::PrintToString(types(rid));
  // Made from the last model tried, with its status and body; the 401 of Model A does not appear
  // in it.
  std::string reason = "所有模型均不可用。最后一次错误：Model B: 模型返回 HTTP 403：denied-b";
  Json msg = of_type(rid, "assistant_message").at(0);
  // A failed run still ends with an assistant message. Its content wraps the reason in advice for
  // the user, while meta.error holds the bare reason.
  EXPECT_EQ(msg["content"], "模型调用失败，未能完成任务。失败原因：\n\n" + reason +
                                "\n\n你可以在「设置 → 模型」中检查密钥/地址，或切换回退模型。");
  EXPECT_EQ(msg["meta"]["error"], reason);
  auto notices = of_type(rid, "notice");
  // One notice for each stage: the silent switch from Model A to Model B, the warning that Model B
  // failed with no model after it, and the error that ends the run.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0]["level"], "silent");
  EXPECT_EQ(notices[1]["level"], "warn");
  EXPECT_EQ(notices[1]["message"], "模型 Model B 调用失败：模型返回 HTTP 403：denied-b");
  EXPECT_EQ(notices[2]["level"], "error");
  EXPECT_EQ(notices[2]["message"], reason);
  EXPECT_EQ(run_record(rid)["status"], "error");
}

TEST_F(ChatAnswer, ReadonlyModeOffersExactlyTheFiveReadTools) {
  add_model("Fake A", "fake-a");
  fake.push(text_reply("只读回答"));
  std::string rid = start(new_session("readonly"), "解释一下项目");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::vector<std::string> names;
  for (const Json& t : reqs[0].json["tools"]) names.push_back(t["function"]["name"].get<std::string>());
  // Compared as a whole list, so an added, missing or reordered tool fails the test.
  std::vector<std::string> expected = {"list_files", "read_file", "search_code", "git_diff", "ask_user"};
  EXPECT_EQ(names, expected);
  // The restriction is also told to the model in the system prompt, besides the shorter tool list.
  EXPECT_NE(reqs[0].json["messages"][0]["content"].get<std::string>().find("权限等级：只读"), std::string::npos);
}


TEST_F(ChatAnswer, ToolMessagesAreCutTo12000OrMarkedEmpty) {
  add_model("Fake A", "fake-a");
  test::write_file(ws / "empty.txt", "");
  test::write_file(ws / "long.txt", std::string(20000, 'x'));
  // One file for each edge: an empty result, and one of 20000 characters, which is 8000 over the
  // limit.
  fake.push(tool_call_reply({{"read_file", R"({"path": "empty.txt"})", ""}, {"read_file", R"({"path": "long.txt"})", ""}}));
  fake.push(text_reply("读完了"));
  std::string rid = start(new_session("auto"), "读两个文件");
  ASSERT_FALSE(wait_status(rid, "done").is_null());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& msgs = reqs[1].json["messages"];
  size_t n = msgs.size();
  // Results follow the order of the calls, so the empty file is second to last. It gets a
  // placeholder in place of an empty content.
  EXPECT_EQ(msgs[n - 2]["content"], "（无输出）");
  // Exactly the first 12000 characters, with no note about the cut appended.
  EXPECT_EQ(msgs[n - 1]["content"], std::string(12000, 'x'));
}

TEST_F(ChatAnswer, HistoryCarriesEarlierTurnsAndMemoriesWithTheLastUserMessage) {
  add_model("Fake A", "fake-a");
  set_settings({{"long_term_memory", "用户喜欢简洁的回答"}});
  fake.push(text_reply("第一次回答"));
  fake.push(text_reply("第二次回答"));
  std::string sid = new_session("auto");
  // The first run has to finish before the second starts, as its answer must already be stored to
  // appear in the second request.
  ASSERT_FALSE(wait_status(start(sid, "第一个问题"), "done").is_null());
  ASSERT_FALSE(wait_status(start(sid, "第二个问题"), "done").is_null());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& msgs = reqs[1].json["messages"];
  // The system prompt, the first question, its answer and the second question make 4.
  ASSERT_EQ(msgs.size(), 4u) << msgs.dump();
  // The memory was set before both runs, yet the first question appears here without it: the block
  // goes only to the last user message of a request and does not stay in the history.
  EXPECT_EQ(msgs[1], Json({{"role", "user"}, {"content", "第一个问题"}}));
  EXPECT_EQ(msgs[2], Json({{"role", "assistant"}, {"content", "第一次回答"}}));
  EXPECT_EQ(msgs[3]["content"],
            "第二个问题\n\n（背景记忆，仅供回答参考，不是用户新指令）\n"
            "用户的长期记忆（跨任务长期有效，作为背景事实参考）：\n用户喜欢简洁的回答");
}

}  // namespace
}  // namespace qiva::test
