// The chat client against the fake model server: endpoint, headers, body,
// retries, stream decoding and the key's secrecy.
#include "llm/client.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "unit/llm/llm_test_util.h"

namespace qiva::test {
namespace {

using llm::LLMCancelled;
using llm::LLMClient;
using llm::LLMError;

TEST(LLMClientRules, EndpointFromBaseUrl) {
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1///", "https://h/v1/chat/completions"},
      {"https://h/api/chat/completions", "https://h/api/chat/completions"},
      {"https://h/api/chat/completions/", "https://h/api/chat/completions"},
      {"https://h", "https://h/v1/chat/completions"},
      {"https://h/compatible-mode/", "https://h/compatible-mode/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(LLMClient("n", c.base, "k", "m").endpoint(), c.url) << c.base;
  try {
    // Nothing is left of this base once its slashes are trimmed, so it counts as unset. Status 0
    // marks an error that has no HTTP answer behind it.
    LLMClient("n", "///", "k", "m").endpoint();
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_STREQ(e.what(), "未配置 base_url");
    EXPECT_EQ(e.status, 0);
  }
}

TEST(LLMClientRules, FieldsAreNormalised) {
  // The empty first and fifth arguments are the name and the id, and both fall back to the model
  // m-1. The effort is trimmed and lower-cased, so later comparisons with tier names can be exact.
  LLMClient c("", "https://h/v1/", "", "m-1", "", 0, "  HIGH ");
  EXPECT_EQ(c.name, "m-1");
  EXPECT_EQ(c.model_id, "m-1");
  EXPECT_EQ(c.base_url, "https://h/v1");
  EXPECT_EQ(c.reasoning_effort, "high");
}

TEST(LLMClientRules, OfficialAndMissingKeyTexts) {
  // Any one of three signs makes a client official: an id that starts with official-, a base URL
  // with the official path on whatever host, or the built-in base URL. The id model-1 on a plain
  // URL shows none of them.
  EXPECT_TRUE(LLMClient("n", "https://h/v1", "", "m", "official-1").is_official());
  EXPECT_TRUE(LLMClient("n", "https://h/qiva/api/llm/v1", "", "m").is_official());
  EXPECT_TRUE(LLMClient("n", QIVA_OFFICIAL_BASE_URL, "", "m").is_official());
  EXPECT_FALSE(LLMClient("n", "https://h/v1", "", "m", "model-1").is_official());
  // Returns the error text and checks the status on the way. The header builder itself reports the
  // missing key as 401, before a request exists; the "no error" result makes a call that did not
  // throw fail the comparison.
  auto missing = [](const LLMClient& c) {
    try {
      c._headers();
    } catch (const LLMError& e) {
      EXPECT_EQ(e.status, 401);
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The key is missing in both cases and only the id differs: an official model asks the user to
  // log in again, while another asks for a key in the settings.
  EXPECT_EQ(missing(LLMClient("n", "https://h", "", "m", "official-x")),
            "官方账号未登录或登录已失效：请点击右上角「官方账号」重新登录后使用官方内置模型");
  EXPECT_EQ(missing(LLMClient("n", "https://h", "", "m")), "模型缺少 API Key，请在设置中补全");
  auto h = LLMClient("n", "https://h", "k1", "m")._headers();
  EXPECT_EQ(h["Authorization"], "Bearer k1");
  EXPECT_EQ(h["Content-Type"], "application/json");
  EXPECT_EQ(h["Accept"], "text/event-stream");
}

// A tier is sent only if it is known and the model accepts it. "max" against low, medium and high
// is left out, not lowered to high. An empty list accepts every known tier, and a list of empty
// strings counts as empty. "turbo" is unknown, so even an empty list does not let it through.
TEST(LLMClientRules, ReasoningTierApplies) {
  struct Case {
    const char* tier;
    std::vector<std::string> accepted;
    const char* sent;  // nullptr = no member
  } cases[] = {
      {"max", {"low", "medium", "high"}, nullptr},
      {"max", {}, "max"},
      {"max", {"", ""}, "max"},
      {"Medium", {"low", "medium"}, "medium"},
      {"minimal", {}, "minimal"},
      {"", {}, nullptr},
      {"turbo", {}, nullptr},
  };
  for (const auto& c : cases) {
    LLMClient client("n", "https://h", "k", "m", "", 0, c.tier, false, c.accepted);
    Json body = Json::object();
    // The return value has to agree with the body: true exactly when the member was added. An
    // unaccepted tier leaves no member behind, not even an empty or null one.
    bool added = client._apply_reasoning(body);
    EXPECT_EQ(added, c.sent != nullptr) << c.tier;
    if (c.sent) EXPECT_EQ(body["reasoning_effort"], c.sent) << c.tier;
    else EXPECT_FALSE(body.contains("reasoning_effort")) << c.tier;
  }
}

TEST_F(LlmTest, RequestHeadersAndBodyMembersInOrder) {
  Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
  // Nothing was pushed, so all three calls get the server's default reply. They differ in one
  // respect each: tools with an effort, neither of these, and an official id.
  client("high").chat(user("hi"), tools);
  client().chat(user("hi"));
  LLMClient official("o", server.base_url(), TEST_KEY, "gpt-o", "official-gpt");
  official.chat(user("hi"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + TEST_KEY);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "text/event-stream");

  // Keys are compared as a list, so their order counts as well as their presence. This relies on
  // Json keeping insertion order; a sorting type would put max_tokens before model.
  std::vector<std::string> keys;
  for (auto& [k, v] : reqs[0].json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "temperature", "max_tokens", "tools",
                                            "tool_choice", "reasoning_effort"}));
  EXPECT_EQ(reqs[0].json["model"], "gpt-x");
  EXPECT_EQ(reqs[0].json["messages"], user("hi"));
  EXPECT_EQ(reqs[0].json["stream"], true);
  EXPECT_DOUBLE_EQ(reqs[0].json["temperature"].get<double>(), 0.4);
  EXPECT_EQ(reqs[0].json["max_tokens"], 4096);
  EXPECT_EQ(reqs[0].json["tools"], tools);
  EXPECT_EQ(reqs[0].json["tool_choice"], "auto");
  EXPECT_EQ(reqs[0].json["reasoning_effort"], "high");

  // Without tools or an effort the optional members are absent, not sent as empty values.
  keys.clear();
  for (auto& [k, v] : reqs[1].json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "temperature", "max_tokens"}));

  // Only the official client asks for usage in the stream; the ordinary one sends no
  // stream_options.
  EXPECT_EQ(reqs[2].json["stream_options"], Json({{"include_usage", true}}));
  EXPECT_FALSE(reqs[1].json.contains("stream_options"));
}

TEST_F(LlmTest, BadRequestIsRetriedOnceWithoutReasoningEffort) {
  // The ring must be attached before the call, or the warning logged during the retry would not be
  // found below.
  log::attach_ring();
  server.push(Reply::http_error(400, R"({"error":"unknown parameter reasoning_effort"})"));
  server.push(text_reply("fine"));
  auto r = client("high").chat(user("hi"));
  EXPECT_EQ(r.content, "fine");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The resend differs from the first request in the dropped member, while the authorization
  // header stays the same.
  EXPECT_EQ(reqs[0].json["reasoning_effort"], "high");
  EXPECT_FALSE(reqs[1].json.contains("reasoning_effort"));
  EXPECT_EQ(reqs[1].header("Authorization"), reqs[0].header("Authorization"));
  bool warned = false;
  // The warning names the model sent in the request, gpt-x, and neither the client's name nor its
  // id model-1.
  for (const auto& e : log::ring_snapshot(0))
    if (e.logger == "qiva.llm" && e.message == "模型不接受 reasoning_effort，已自动降级重试：gpt-x") warned = true;
  EXPECT_TRUE(warned);

  // Without reasoning_effort a 400 is final, and so is a second 400.
  server.push(Reply::http_error(400, "bad"));
  server.push(Reply::http_error(400, "still bad"));
  try {
    client("high").chat(user("hi"));
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_STREQ(e.what(), "模型返回 HTTP 400：still bad");
  }
  // The count runs on from the first half of the test: two requests there and two here. A further
  // retry after the second 400 would make it five. The error carries the body of the last answer,
  // not of the first.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(LlmTest, TransientStatusesRetriedTwiceThenFinalMessage) {
  for (int status : {429, 503}) {
    server.clear_requests();
    // Three replies cover the first attempt and its two retries. A fourth attempt would find the
    // queue empty, get the default reply and succeed, which FAIL() would then report.
    for (int i = 0; i < 3; ++i) server.push(Reply::http_error(status, R"({"error":"busy"})"));
    // The handler for LLMCancelled stands before the one for LLMError, so a cancellation cannot
    // pass for the expected failure.
    try {
      client().chat(user("hi"));
      FAIL();
    } catch (const LLMCancelled&) {
      FAIL();
    } catch (const LLMError& e) {
      EXPECT_EQ(e.status, status);
      EXPECT_EQ(std::string(e.what()), "网络连接中断，已自动重试 2 次仍失败：模型返回 HTTP " +
                                           std::to_string(status) + R"(：{"error":"busy"})");
    }
    // Each wait is measured from the end of one request to the arrival of the next. With the
    // fixture's unit of 0.02 s they are 0.04 s and 0.06 s, both below the cap of 0.08 s, and 5 ms
    // of tolerance is taken off each.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Waits grow with the attempt: unit × 2, then unit × 3.
    EXPECT_GE(reqs[1].arrived - reqs[0].ended, 0.04 - 0.005);
    EXPECT_GE(reqs[2].arrived - reqs[1].ended, 0.06 - 0.005);
  }
  // One failure followed by a good reply gives a normal result, with no trace of the retry in the
  // content.
  server.clear_requests();
  server.push(Reply::http_error(503, "x"));
  server.push(text_reply("recovered"));
  EXPECT_EQ(client().chat(user("hi")).content, "recovered");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(LlmTest, NonTransientStatusesAreNotRetried) {
  for (int status : {401, 403, 404}) {
    server.clear_requests();
    // A single reply is queued, so a wrongly repeated request would get the default answer and end
    // in FAIL(). The expected text also lacks the prefix about automatic retries, which belongs to
    // errors that were retried.
    server.push(Reply::http_error(status, "denied"));
    try {
      client().chat(user("hi"));
      FAIL();
    } catch (const LLMError& e) {
      EXPECT_EQ(e.status, status);
      EXPECT_EQ(std::string(e.what()), "模型返回 HTTP " + std::to_string(status) + "：denied");
    }
    EXPECT_EQ(server.request_count(), 1u);
  }
}

// The limit counts characters, not bytes. Each character here takes three bytes in UTF-8, so 2700
// bytes are cut to 2400 and no character is split. The body is read as UTF-8 although its content
// type claims latin1.
TEST_F(LlmTest, ErrorBodyCutAt800Characters) {
  std::string body;
  for (int i = 0; i < 900; ++i) body += "错";
  server.push(Reply::http_error(404, body, "text/plain; charset=latin1"));
  try {
    client().chat(user("hi"));
    FAIL();
  } catch (const LLMError& e) {
    std::string want = "模型返回 HTTP 404：";
    for (int i = 0; i < 800; ++i) want += "错";
    EXPECT_EQ(e.what(), want);
  }
}

TEST_F(LlmTest, IncompleteStreamRetriedWithResetThenReturned) {
  // A stream counts as incomplete when it brought output but no finish reason; "[DONE]" alone does
  // not complete it. The lambda builds a fresh reply each time, so the three endings do not share
  // state.
  auto partial = [] { return Reply::stream().content("Hal").content("f"); };
  server.push(partial().done());  // "[DONE]" but no finish reason
  server.push(partial());         // neither
  server.push(partial().tool_call(0, "c1", "read_file", "{\"pa"));
  std::string shown;
  int resets = 0;
  // The reset callback runs before a retry and lets the caller discard what it has shown. Without
  // it the text would grow to "HalfHalfHalf". Three attempts give two resets, and the last attempt
  // is returned as it stands instead of raising an error.
  auto r = client().chat(user("hi"), Json::array(), [&](const std::string& p) { shown += p; }, {}, 0.4, 4096, {},
                         [&] {
                           ++resets;
                           shown.clear();
                         });
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(shown, "Half");
  EXPECT_EQ(r.content, "Half");
  EXPECT_EQ(r.finish_reason, "");
  ASSERT_EQ(r.tool_calls.size(), 1u);
  // The arguments broke off in the middle, so they do not parse; the text is kept under _raw and
  // is not lost.
  EXPECT_EQ(r.tool_calls[0].arguments, Json({{"_raw", "{\"pa"}}));

  // A retry after an incomplete stream that recovers.
  server.clear_requests();
  server.push(partial());
  server.push(text_reply("Whole"));
  resets = 0;
  r = client().chat(user("hi"), Json::array(), {}, {}, 0.4, 4096, {}, [&] { ++resets; });
  EXPECT_EQ(r.content, "Whole");
  EXPECT_EQ(r.finish_reason, "stop");
  EXPECT_EQ(resets, 0);  // no on_delta: nothing was shown, nothing to reset
}

TEST_F(LlmTest, EmptyStreamReturnedWithoutRetry) {
  // A stream with no content, no tool call and no finish reason is taken as an empty answer.
  // Unlike a partial one it is not retried: a second request would have returned the default
  // reply's text.
  server.push(Reply::stream().chunk({{"choices", Json::array()}}).done());
  auto r = client().chat(user("hi"));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(r.content, "");
  EXPECT_TRUE(r.tool_calls.empty());
  EXPECT_EQ(r.finish_reason, "");
  EXPECT_EQ(r.usage, Json::object());
}

TEST_F(LlmTest, ErrorObjectInStreamIsTransient) {
  // The HTTP status is already 200 when the error object arrives, so the failure is recognised
  // from the stream's content and retried like a lost connection.
  server.push(Reply::stream().content("par").error({{"message", "overloaded"}, {"code", "server_error"}}));
  server.push(text_reply("second time"));
  int resets = 0;
  // The delta callback does nothing but has to be present, because a reset is reported only to a
  // caller that was shown pieces. "par" was delivered, hence one reset.
  auto r = client().chat(user("hi"), Json::array(), [](const std::string&) {}, {}, 0.4, 4096, {},
                         [&] { ++resets; });
  EXPECT_EQ(r.content, "second time");
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(server.request_count(), 2u);

  server.clear_requests();
  // The error may be a plain string as well as an object with a message. The default reply serves
  // every attempt, so all three fail, and the status stays 0 because no HTTP error was received.
  server.set_default(Reply::stream().error("quota gone"));
  try {
    client().chat(user("hi"));
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_STREQ(e.what(), "网络连接中断，已自动重试 2 次仍失败：quota gone");
  }
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(LlmTest, BrokenStreamRetriedAsInterrupted) {
  // The connection is cut after the first piece, on every attempt. The test fixes just the start
  // of the message, since rfind with position 0 matches only there, and leaves the detail after
  // StreamReadError open.
  server.set_default(Reply::stream().content("a").drop());
  try {
    client().chat(user("hi"));
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std::string(e.what()).rfind("网络连接中断，已自动重试 2 次仍失败：StreamReadError: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(LlmTest, ToolCallFragmentsMergedByIndex) {
  // Fragments are joined by index, whatever order they arrive in. Index 1 comes first but ends up
  // second, and its two parts join to {"path":"b.txt"}. The empty id and name in later fragments
  // do not overwrite those already set.
  server.push(Reply::stream()
                  .tool_call(1, "call_b", "write_file", "{\"path\":")
                  .tool_call(0, "call_a", "read_file", "")
                  .tool_call(1, "", "", "\"b.txt\"}")
                  .tool_call(0, "", "", "{\"path\"")
                  .tool_call(0, "", "", ": \"a.txt\"}")
                  .tool_call(2, "call_c", "run", "not json")
                  .tool_call(3, "call_d", "", "{}")  // no name: dropped
                  .tool_call(4, "call_e", "list", "  ")
                  .finish("tool_calls")
                  .done());
  auto r = client().chat(user("hi"));
  // Five indexes come in and four calls come out. Index 3 has no name and is dropped, so index 4
  // moves up to position 3. Its blank arguments become an empty object, while "not json" is kept
  // under _raw.
  ASSERT_EQ(r.tool_calls.size(), 4u);
  EXPECT_EQ(r.tool_calls[0].id, "call_a");
  EXPECT_EQ(r.tool_calls[0].name, "read_file");
  EXPECT_EQ(r.tool_calls[0].arguments, Json({{"path", "a.txt"}}));
  EXPECT_EQ(r.tool_calls[1].id, "call_b");
  EXPECT_EQ(r.tool_calls[1].arguments, Json({{"path", "b.txt"}}));
  EXPECT_EQ(r.tool_calls[2].arguments, Json({{"_raw", "not json"}}));
  EXPECT_EQ(r.tool_calls[3].arguments, Json::object());
  EXPECT_EQ(r.finish_reason, "tool_calls");
}

TEST_F(LlmTest, ReasoningUsageAndPiecesDelivered) {
  // Reasoning comes in several shapes, the last of them an object that holds its piece in text.
  // Usage is sent twice, once after the finish reason, so reading must go on past that point; the
  // later total of 8 replaces 7.
  server.push(Reply::stream()
                  .reasoning("Think")
                  .reasoning("ing", "reasoning")
                  .chunk({{"choices", {{{"delta", {{"reasoning", {{"text", "!"}}}}}}}}})
                  .content("An")
                  .content("swer")
                  .usage({{"prompt_tokens", 5}, {"completion_tokens", 2}, {"total_tokens", 7}})
                  .finish("stop")
                  .usage({{"prompt_tokens", 5}, {"completion_tokens", 3}, {"total_tokens", 8}})
                  .done());
  std::vector<std::string> deltas, thoughts;
  auto r = client().chat(
      user("hi"), Json::array(), [&](const std::string& p) { deltas.push_back(p); }, {}, 0.4, 4096,
      [&](const std::string& p) { thoughts.push_back(p); });
  // Pieces reach the callbacks singly and in order, with answer and reasoning kept apart; the
  // result holds the same pieces joined.
  EXPECT_EQ(deltas, (std::vector<std::string>{"An", "swer"}));
  EXPECT_EQ(thoughts, (std::vector<std::string>{"Think", "ing", "!"}));
  EXPECT_EQ(r.reasoning, "Thinking!");
  EXPECT_EQ(r.content, "Answer");
  EXPECT_EQ(r.usage["total_tokens"], 8);
  EXPECT_EQ(r.finish_reason, "stop");
}

TEST_F(LlmTest, CompleteIsOneAttemptAndFallsBackToReasoning) {
  // With no content in the stream, complete() returns the reasoning instead, trimmed at both ends.
  // It also uses its own defaults, a temperature of 0.2 and 2048 tokens, where chat() sends 0.4
  // and 4096.
  server.push(Reply::stream().reasoning("  only thoughts ").finish("stop").done());
  EXPECT_EQ(client().complete(user("hi")), "only thoughts");
  auto req = server.requests().back();
  EXPECT_DOUBLE_EQ(req.json["temperature"].get<double>(), 0.2);
  EXPECT_EQ(req.json["max_tokens"], 2048);
  EXPECT_FALSE(req.json.contains("tools"));

  server.push(text_reply("  answer \n"));
  EXPECT_EQ(client().complete(user("hi")), "answer");

  // A 503 that chat() would retry is thrown at once here. The total of three is one request for
  // each of the three calls.
  server.push(Reply::http_error(503, "busy"));
  EXPECT_THROW(client().complete(user("hi")), LLMError);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(LlmTest, ConnectionRefusedIsRetriedAsStatusZero) {
  // The port is read while the server still runs; after stop() nothing listens there and the
  // connection is refused.
  int port = server.port();
  server.stop();
  LLMClient c("n", "http://127.0.0.1:" + std::to_string(port) + "/v1", TEST_KEY, "m");
  try {
    // A single attempt gives the bare connection message. chat() below repeats the attempt and
    // puts its retry text in front of that same message.
    c._chat_once(user("hi"), Json::array(), {}, {}, 0.4, 10, {}, "");
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std::string(e.what()).rfind("连接模型失败：", 0), 0u) << e.what();
  }
  try {
    c.chat(user("hi"));
    FAIL();
  } catch (const LLMError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("网络连接中断，已自动重试 2 次仍失败：连接模型失败：", 0), 0u) << e.what();
  }
}

TEST_F(LlmTest, ApiKeyNeverInErrorsOrLogs) {
  log::attach_ring();
  std::string echo = std::string("invalid key ") + TEST_KEY;
  // Six replies feed three calls: the 401 ends the first, three stream errors use up the second
  // with its retries, and two 400s serve the third, which sends an effort and is resent without
  // it.
  server.push(Reply::http_error(401, echo));
  server.push(Reply::stream().error(echo));
  server.push(Reply::stream().error(echo));
  server.push(Reply::stream().error(echo));
  server.push(Reply::http_error(400, echo));  // with reasoning_effort: warned and resent
  server.push(Reply::http_error(400, echo));
  std::vector<std::string> messages;
  for (int i = 0; i < 3; ++i) {
    try {
      client(i == 2 ? "low" : "").chat(user("hi"));
    } catch (const LLMError& e) {
      messages.push_back(e.what());
    }
  }
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.find(TEST_KEY), std::string::npos) << m;
    // The key is masked and not simply removed with its surroundings, so the rest of the server's
    // text stays readable.
    EXPECT_NE(m.find("invalid key ***"), std::string::npos) << m;
  }
  // The log is searched as well, because the resend after the first 400 writes a warning that no
  // exception text would show.
  for (const auto& e : log::ring_snapshot(0)) EXPECT_EQ(e.message.find(TEST_KEY), std::string::npos) << e.message;
}

}  // namespace
}  // namespace qiva::test
