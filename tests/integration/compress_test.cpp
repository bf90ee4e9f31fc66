// Long conversations end to end: history compression at the start of a run,
// its conservative fallback, the in-run guard of a long tool loop, and
// memory extraction after an answer.
#include <algorithm>
#include <fstream>

#include "agent/tokens.h"
#include "core/text.h"
#include "integration/chat_fixture.h"

namespace qiva::test {
namespace {

class Compress : public ChatFixture {
 public:
  // A model with a small window: history limit and in-run hard limit 4096,
  // keep budgets 1200 (history) and 1228 (run).
  void add_small_model(const std::string& name, const std::string& model, long long priority = 0) {
    auto r = q->post("/api/models", {{"name", name},
                                     {"base_url", fake.base_url()},
                                     {"api_key", "sk-test"},
                                     {"model", model},
                                     {"priority", priority},
                                     {"context_window", 4096}});
    ASSERT_TRUE(r.json().value("ok", false)) << r.body;
  }

  // Runs one turn and waits until it is done.
  std::string turn(const std::string& sid, const std::string& text) {
    std::string rid = start(sid, text);
    EXPECT_FALSE(wait_status(rid, "done").is_null()) << text;
    return rid;
  }

  static bool has_tools(const RecordedRequest& r) { return r.json.contains("tools"); }
  static std::string all_contents(const RecordedRequest& r) {
    std::string out;
    for (const Json& m : r.json["messages"])
      if (m.contains("content") && m["content"].is_string()) out += m["content"].get<std::string>() + "\n";
    return out;
  }
  static std::string message_text(const RecordedRequest& r, size_t i) {
    return r.json["messages"][i]["content"].get<std::string>();
  }
};

TEST_F(Compress, ThreeLongMessagesAreNeverCompressed) {
  add_small_model("Small", "small");
  set_settings({{"auto_memory", false}});
  std::string sid = new_session("auto");
  fake.push(text_reply(std::string(30000, 'a')));
  turn(sid, std::string(30000, 'q'));
  // The second run starts over three long messages (far above the limit)
  // and ends in a model failure, so nothing runs after it either.
  fake.push(Reply::http_error(401, R"({"error":{"message":"bad key"}})"));
  std::string rid = start(sid, std::string(30000, 'r'));
  ASSERT_FALSE(wait_status(rid, "error").is_null());

  EXPECT_TRUE(of_type(rid, "context_compressed").empty());
  ASSERT_EQ(fake.request_count(), 2u);
  EXPECT_TRUE(has_tools(fake.requests()[1]));  // no summary was asked for
  EXPECT_EQ(session(sid)["summary"], "");
  EXPECT_EQ(session(sid)["compressed_upto"], 0);
}

TEST_F(Compress, HistoryOverTheLimitIsSummarisedAtTheStartOfTheNextRun) {
  add_small_model("Small", "small");
  set_settings({{"auto_memory", false}});
  std::string sid = new_session("auto");
  fake.push(text_reply("答一"));
  turn(sid, "问一");
  fake.push(text_reply("答二"));
  turn(sid, "问二");
  long long last_old_id = messages(sid).back()["id"].get<long long>();

  fake.push(text_reply("用户在问两件事，已回答。"));  // the summary
  fake.push(text_reply("答三"));
  std::string long_text = std::string(25000, 'x');  // 4375 tokens on its own
  std::string rid = turn(sid, long_text);

  Json ev = wait_event(rid, "context_compressed");
  ASSERT_FALSE(ev.is_null());
  EXPECT_EQ(ev["scope"], "history");
  EXPECT_EQ(ev["summary"], "用户在问两件事，已回答。");
  EXPECT_EQ(ev["dropped"], 4);
  EXPECT_EQ(ev["kept"], 1);
  EXPECT_EQ(ev["window"], 4096);
  EXPECT_EQ(ev["threshold"], 0.72);
  EXPECT_GT(ev["before_tokens"].get<long long>(), 4096);
  EXPECT_LT(ev["after_tokens"].get<long long>(), ev["before_tokens"].get<long long>());
  // Published before the run is reported running.
  auto kinds = types(rid);
  auto at = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k) - kinds.begin(); };
  EXPECT_LT(at("context_compressed"), at("run_status"));

  Json s = session(sid);
  EXPECT_EQ(s["summary"], "【压缩段】\n用户在问两件事，已回答。");
  EXPECT_EQ(s["compressed_upto"], last_old_id);

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const RecordedRequest& summary_req = reqs[2];
  EXPECT_FALSE(has_tools(summary_req));
  ASSERT_EQ(summary_req.json["messages"].size(), 1u);
  std::string prompt = message_text(summary_req, 0);
  EXPECT_TRUE(prompt.starts_with("你负责压缩 Qiva 的对话上下文。")) << prompt;
  EXPECT_TRUE(prompt.ends_with("\n需要压缩的较早对话：\n用户: 问一\n助手: 答一\n用户: 问二\n助手: 答二")) << prompt;
  EXPECT_EQ(summary_req.json["max_tokens"], 1200);

  // The answering request carries the summary instead of the old turns.
  const RecordedRequest& chat_req = reqs[3];
  EXPECT_TRUE(has_tools(chat_req));
  EXPECT_EQ(message_text(chat_req, 1), "早前对话摘要（由系统压缩生成，仅包含已发生的事实）：\n【压缩段】\n用户在问两件事，已回答。");
  std::string sent = all_contents(chat_req);
  EXPECT_EQ(sent.find("问一"), std::string::npos);
  EXPECT_EQ(sent.find("答二"), std::string::npos);
  EXPECT_NE(sent.find(long_text), std::string::npos);
}

TEST_F(Compress, BothSummaryModelsFailingStoresTheConservativeFallback) {
  add_small_model("Small A", "small-a", 0);
  add_small_model("Small B", "small-b", 1);
  add_small_model("Small C", "small-c", 2);  // never asked for a summary
  set_settings({{"auto_memory", false}});
  std::string sid = new_session("auto");
  fake.push(text_reply("答一"));
  turn(sid, "问一");
  fake.push(text_reply("答二"));
  turn(sid, "问二");

  fake.push(Reply::http_error(401, R"({"error":{"message":"key A rejected"}})"));
  fake.push(Reply::http_error(401, R"({"error":{"message":"key B rejected"}})"));
  fake.push(text_reply("答三"));
  std::string rid = turn(sid, std::string(25000, 'x'));

  std::vector<Json> notices;
  for (const Json& n : of_type(rid, "notice"))
    if (n["message"].get<std::string>().starts_with("上下文摘要模型失败，将使用保守回退：")) notices.push_back(n);
  ASSERT_EQ(notices.size(), 2u);
  for (const Json& n : notices) EXPECT_EQ(n["level"], "silent");
  EXPECT_EQ(session(sid)["summary"], "【压缩段】\n用户: 问一\n助手: 答一\n用户: 问二\n助手: 答二");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[2].json["model"], "small-a");
  EXPECT_EQ(reqs[3].json["model"], "small-b");
  EXPECT_TRUE(has_tools(reqs[4]));
  EXPECT_EQ(reqs[4].json["model"], "small-a");
  EXPECT_EQ(of_type(rid, "assistant_message").at(0)["content"], "答三");
}

class CompressGuard : public Compress {
 public:
  // A workspace file whose read result makes the second tool step fit the
  // in-run hard limit (4096) and the third exceed it, whatever the size of
  // the system prompt: each read answers with about 2/3 of what the system
  // prompt leaves of the limit.
  void SetUp() override {
    Compress::SetUp();
    add_small_model("Small", "small");
    set_settings({{"auto_memory", false}});
    fake.push(text_reply("热身"));
    turn(new_session("auto"), "热身");
    long long system_tokens = agent::message_tokens(fake.requests()[0].json["messages"][0]);
    ASSERT_LT(system_tokens, 3000);
    long long read_tokens = (4096 - system_tokens) * 2 / 3;
    size_t chars = std::min<size_t>(12000, static_cast<size_t>(static_cast<double>(read_tokens - 8) / 0.175));
    std::ofstream(ws / "big.txt") << std::string(chars, 'b');
    fake.clear_requests();
  }
  // Three reads, then an answer; the summary reply is queued where the
  // guard asks for it (before the third step's call).
  void script_reads(bool with_summary) {
    for (int i = 0; i < 3; ++i) {
      if (i == 2 && with_summary) fake.push(text_reply("读了大文件。"));
      fake.push(tool_call_reply({{"read_file", R"({"path": "big.txt"})", "call_r" + std::to_string(i)}}));
    }
    fake.push(text_reply("读完了"));
  }
};

TEST_F(CompressGuard, LongToolLoopAfterEarlierTurnsIsPacked) {
  std::string sid = new_session("auto");
  fake.push(text_reply("答一"));
  turn(sid, "问一");
  script_reads(true);
  std::string rid = turn(sid, "把 big.txt 读三遍");

  auto packed = of_type(rid, "context_compressed");
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0]["scope"], "run");
  EXPECT_EQ(packed[0]["summary"], "读了大文件。");
  EXPECT_EQ(packed[0]["dropped"], 2);
  EXPECT_EQ(packed[0]["kept"], 5);
  EXPECT_GT(packed[0]["before_tokens"].get<long long>(), 4096);
  EXPECT_EQ(packed[0]["window"], 4096);
  EXPECT_EQ(packed[0]["threshold"], 0.72);

  auto reqs = fake.requests();  // run A, steps 1 and 2, the summary, steps 3 and 4
  ASSERT_EQ(reqs.size(), 6u);
  const RecordedRequest& summary_req = reqs[3];
  EXPECT_FALSE(has_tools(summary_req));
  std::string prompt = message_text(summary_req, 0);
  EXPECT_TRUE(prompt.ends_with("\n需要压缩的较早对话：\nuser: 问一\nassistant: 答一")) << prompt;
  EXPECT_EQ(prompt.find("已有摘要"), std::string::npos);

  const Json& sent = reqs[4].json["messages"];
  ASSERT_EQ(sent.size(), 7u);  // two system messages, the user's, two calls with their answers
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1], Json({{"role", "system"}, {"content", "运行中上下文压缩摘要（仅含已发生事实）：\n读了大文件。"}}));
  EXPECT_EQ(sent[2]["role"], "user");
  EXPECT_TRUE(sent[2]["content"].get<std::string>().starts_with("把 big.txt 读三遍"));
  EXPECT_EQ(sent[3]["tool_calls"][0]["id"], "call_r0");
  EXPECT_EQ(sent[4]["tool_call_id"], "call_r0");
  // The packed list goes on: the last step adds to it and is not packed again.
  EXPECT_EQ(reqs[5].json["messages"].size(), 9u);
  EXPECT_EQ(reqs[5].json["messages"][1], sent[1]);
  // Nothing of the packing is stored.
  EXPECT_EQ(session(sid)["summary"], "");
  EXPECT_EQ(messages(sid).size(), 4u);
}

TEST_F(CompressGuard, LoopWhoseOnlyUserMessageIsTheFirstIsNeverPacked) {
  std::string sid = new_session("auto");
  script_reads(false);
  std::string rid = turn(sid, "把 big.txt 读三遍");
  EXPECT_TRUE(of_type(rid, "context_compressed").empty());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) EXPECT_TRUE(has_tools(r));
  long long cost = 0;
  for (const Json& m : reqs[3].json["messages"]) cost += agent::message_tokens(m);
  EXPECT_GT(cost, 4096);
  EXPECT_EQ(reqs[3].json["messages"].size(), 8u);  // system, user, three calls with their answers
}

TEST_F(Compress, MemoryExtractionStoresTwoFactsAndSkipsShortMessages) {
  add_model("Fake A", "fake-a");
  std::string sid = new_session("auto");
  std::string text = "我们的项目用 C++20 和 CMake 构建，请以后都用中文回答我，并且保持回答简短一些好吗谢谢";
  ASSERT_GE(text::length(text), 40u);
  fake.push(text_reply("好的"));
  fake.push(text_reply("提取结果如下：\n[{\"content\": \"项目使用 C++20 与 CMake\", \"tags\": \"stack\"},\n"
                       " {\"content\": \"回答用中文\", \"tags\": \"偏好\"},\n {\"content\": \"ok\", \"tags\": \"\"},\n"
                       " {\"content\": \"第四条不再取\", \"tags\": \"x\"}]\n以上。"));
  std::string rid = turn(sid, text);
  ASSERT_TRUE(sse->wait_count("memory_added", 2, 5));
  auto added = of_type(rid, "memory_added");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["content"], "项目使用 C++20 与 CMake");
  EXPECT_EQ(added[0]["tags"], "stack");
  EXPECT_EQ(added[1]["content"], "回答用中文");
  auto stored = q->get("/api/memories?project_id=" + project_id).json()["memories"];
  ASSERT_EQ(stored.size(), 2u);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::string prompt = message_text(reqs[1], 0);
  EXPECT_TRUE(prompt.starts_with("从下面一轮对话中提取最多 3 条值得跨会话记住的用户事实或偏好")) << prompt;
  EXPECT_TRUE(prompt.ends_with("\n\n用户：" + text + "\n助手：好的"));
  EXPECT_EQ(reqs[1].json["max_tokens"], 400);

  // 39 characters: answered, not mined.
  std::string short_text = std::string(39, 's');
  fake.push(text_reply("好的"));
  std::string rid2 = turn(sid, short_text);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fake.request_count(), 3u);
  EXPECT_TRUE(of_type(rid2, "memory_added").empty());
}

}  // namespace
}  // namespace qiva::test
