// Recorded streams of real providers (tests/fixtures/sse/, see its README):
// each is decoded in several chunkings, directly and through the fake server,
// and must give the same answer, reasoning, tool calls, finish and usage.
#include <gtest/gtest.h>

#include "llm/line_splitter.h"
#include "llm/sse.h"
#include "support/temp_dir.h"
#include "unit/llm/llm_test_util.h"

namespace qiva::test {
namespace {

// One row per recorded stream. When error is set, check() compares only the streamed text and the
// error, so the calls, finish and usage of that row are not looked at.
struct Expect {
  const char* file;
  const char* content;
  const char* reasoning;
  std::vector<std::string> calls;  // "id-prefix name(arguments JSON)"
  const char* finish;
  std::vector<int> usage;          // prompt, completion, total; empty = none
  const char* error;               // substring of the error, nullptr = ok
};

// Both stream tests below walk this table, so a new fixture needs one new row and no new code. A
// finish of "" means the stream gave no finish reason. In the truncated row the second call breaks
// off inside its arguments, and the text received so far is kept as a string under "_raw".
const std::vector<Expect> STREAMS = {
    {"openai-text-usage.sse", "Olá!", "", {}, "stop", {20, 2, 22}, nullptr},
    {"openai-tool-calls-two.sse", "", "",
     {R"(call_JMW1 GetWeatherArgs({"city":"Edinburgh","country":"GB","units":"c"}))",
      R"(call_DNYT get_stock_price({"ticker":"AAPL","exchange":"NASDAQ"}))"},
     "tool_calls", {149, 60, 209}, nullptr},
    {"openai-finish-length.sse", "{\"", "", {}, "length", {79, 1, 80}, nullptr},
    {"stream-truncated-no-done.sse", "", "",
     {R"(call_JMW1 GetWeatherArgs({"city":"Edinburgh","country":"GB","units":"c"}))",
      R"(call_DNYT get_stock_price({"_raw":"{\"ticker\""}))"},
     "", {}, nullptr},
    {"azure-empty-choices-first.sse", "", "", {R"(call_n1TZ weather({"location":"Florence, Italy"}))"},
     "tool_calls", {64, 87, 151}, nullptr},
    {"deepseek-reasoner-keepalive.sse", "你好！有什么可以帮你的吗？", "好的，用户只是打了个招呼。", {}, "stop",
     {6, 1552, 1558}, nullptr},
    {"qwen-reasoning-usage-final-chunk.sse", "需要比较小数部分：9.90 > 9.11，所以 9.9 更大。",
     "嗯,用户问9.9和9.11谁大。", {}, "stop", {3019, 104, 3123}, nullptr},
    {"qwen-tool-call-empty-id.sse", "", "",
     {R"(call_0bdcc155f2534f65a05cb1 get_current_weather({"location":"杭州市"}))"}, "tool_calls", {}, nullptr},
    {"zhipu-glm-whole-tool-calls.sse", "I'll both add and multiply the numbers 2 and 3 for you.",
     "The user wants me to both together.", {R"( add({"a":2,"b":3}))", R"( multiply({"a":2,"b":3}))"},
     "tool_calls", {275, 112, 387}, nullptr},
    {"groq-kimi-whole-tool-calls-usage-twice.sse",
     "I'll perform both addition and multiplication on the numbers 2 and 3 for you.", "",
     {R"(functions.add:0 add({"a":2,"b":3}))", R"(functions.multiply:1 multiply({"a":2,"b":3}))"}, "tool_calls",
     {201, 58, 259}, nullptr},
    {"openrouter-comment-lines-reasoning.sse", "Oi!", "First, the core policies: No assistance", {}, "stop",
     {165, 167, 332}, nullptr},
    {"openrouter-mid-stream-error.sse", "The answer is", "", {}, "", {}, "Provider disconnected (server_error)"},
    {"ollama-tool-calls-no-index.sse", "", "",
     {R"(call_ypxk7a2q get_current_weather({"format":"celsius","location":"Paris, FR"}))",
      R"(call_3fwc9rhe get_current_weather({"format":"celsius","location":"London, GB"}))"},
     "stop", {}, nullptr},
    {"llamacpp-reasoning-tool-call-timings.sse", "",
     "User wants weather in Florence, Italy. We can use the weather function.",
     {R"(g2KOIWzn722hzEaZQmNVP4roUPEiYafL weather({"location":"Florence, Italy"}))"}, "tool_calls", {139, 41, 180},
     nullptr},
    {"llamacpp-error-field-then-done.sse", "", "", {}, "", {},
     "the request exceeds the available context size, try increasing it (exceed_context_size_error)"},
    {"llamacpp-arguments-object.sse", "", "",
     {R"(Wq3Jc9VdPq1xM0rA7tB5nK2sL8hE4uYf weather({"location":"Florence, Italy"}))"}, "tool_calls",
     {139, 24, 163}, nullptr},
};

std::string fixture(const std::string& name) { return std::string(QIVA_FIXTURES) + "/sse/" + name; }

// The decoded record, or the error, plus the pieces seen by the callbacks.
struct Decoded {
  // Assigned only when decoding ends without an LLMError; otherwise it keeps its default value and
  // check() does not read it.
  llm::ChatResult result;
  std::string error;
  // Filled piece by piece while the stream runs, so they still hold what arrived before an error.
  std::string deltas, thoughts;
};

void check(const Expect& e, const Decoded& d, const std::string& how) {
  // The same assertions run for many files and chunk sizes; the trace names the combination in
  // each failure message.
  SCOPED_TRACE(std::string(e.file) + " " + how);
  // Checked ahead of the error branch because text sent before an error must still reach the
  // callbacks: openrouter-mid-stream-error.sse expects "The answer is" as well as its error.
  EXPECT_EQ(d.deltas, e.content);
  EXPECT_EQ(d.thoughts, e.reasoning);
  if (e.error) {
    EXPECT_NE(d.error.find(e.error), std::string::npos) << d.error;
    return;
  }
  ASSERT_EQ(d.error, "");
  const llm::ChatResult& r = d.result;
  EXPECT_EQ(r.content, e.content);
  EXPECT_EQ(r.reasoning, e.reasoning);
  EXPECT_EQ(r.finish_reason, e.finish);
  // A fatal check, since the loop below indexes both lists by the length of e.calls and would read
  // past the end of a shorter result.
  ASSERT_EQ(r.tool_calls.size(), e.calls.size());
  for (size_t i = 0; i < e.calls.size(); ++i) {
    const std::string& want = e.calls[i];
    // Split at the first space: "call_JMW1 GetWeatherArgs({...})" gives the prefix "call_JMW1" and
    // the rest "GetWeatherArgs({...})". Later spaces, as in "Florence, Italy", stay in the rest.
    // An entry that begins with a space, such as " add(...)", has an empty prefix, which matches
    // every id.
    std::string id_prefix = want.substr(0, want.find(' '));
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(r.tool_calls[i].id.rfind(id_prefix, 0), 0u) << r.tool_calls[i].id;
    EXPECT_EQ(r.tool_calls[i].name + "(" + dump_json(r.tool_calls[i].arguments) + ")", want.substr(want.find(' ') + 1));
  }
  if (e.usage.empty()) {
    // A stream without usage must yield an empty object, not null.
    EXPECT_EQ(r.usage, Json::object());
  } else {
    EXPECT_EQ(r.usage["prompt_tokens"], e.usage[0]);
    EXPECT_EQ(r.usage["completion_tokens"], e.usage[1]);
    EXPECT_EQ(r.usage["total_tokens"], e.usage[2]);
  }
}

// Feeds the bytes through LineSplitter and StreamParser in pieces of `chunk` bytes, with no
// network involved. chunk must not be 0 for non-empty input, because i would then never advance.
Decoded decode_directly(const std::string& bytes, size_t chunk) {
  Decoded d;
  llm::StreamParser parser([&](const std::string& p) { d.deltas += p; },
                           [&](const std::string& p) { d.thoughts += p; });
  llm::LineSplitter splitter;
  std::vector<std::string> lines;
  try {
    // Becomes false once the parser reports the end of the stream. The rest of the current lines
    // is then skipped, no further chunk is cut, and the flush below is left out.
    bool more = true;
    for (size_t i = 0; i < bytes.size() && more; i += chunk) {
      splitter.feed(std::string_view(bytes).substr(i, chunk), lines);
      for (const auto& l : lines)
        if (more) more = parser.feed(l);
      // feed() appends to lines, so without this the parser would get earlier lines again with the
      // next chunk.
      lines.clear();
    }
    // A stream may stop without a line end; flush() hands over that unfinished last line.
    std::string last;
    if (more && splitter.flush(last)) parser.feed(last);
    d.result = parser.result();
  } catch (const llm::LLMError& err) {
    d.error = err.what();
  }
  return d;
}

TEST(ProviderStreams, DecodedInEveryChunking) {
  for (const Expect& e : STREAMS) {
    std::string bytes = read_file(fixture(e.file));
    // The whole file at once, then single bytes, then two odd sizes that cut at shifting places.
    // Single bytes split each line end of two characters and each multi-byte character, such as
    // the three bytes of "你".
    for (size_t chunk : {bytes.size(), size_t(1), size_t(7), size_t(13)})
      check(e, decode_directly(bytes, chunk), "chunk " + std::to_string(chunk));
  }
}

TEST_F(LlmTest, ProviderStreamsThroughTheServer) {
  for (const Expect& e : STREAMS) {
    std::string bytes = read_file(fixture(e.file));
    for (size_t chunk : {size_t(0), size_t(13)}) {
      server.push(Reply::raw_sse(bytes, chunk));
      Decoded d;
      try {
        // Makes one attempt. chat() would retry the truncated and the failing streams, while only
        // one reply is queued for each pass.
        d.result = client()._chat_once(
            user("hi"), Json::array(), [&](const std::string& p) { d.deltas += p; }, {}, 0.4, 100,
            [&](const std::string& p) { d.thoughts += p; }, "");
      } catch (const llm::LLMError& err) {
        d.error = err.what();
      }
      check(e, d, "server chunk " + std::to_string(chunk));
    }
  }
}

TEST_F(LlmTest, ProviderOutcomesOfChat) {
  // A truncated stream is retried and, still truncated, returned as it is:
  // no finish reason tells the caller it is incomplete.
  server.set_default(Reply::from_file(fixture("stream-truncated-no-done.sse"), 64));
  auto r = client().chat(user("hi"));
  // The first attempt and two retries, all answered by the default reply.
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(r.finish_reason, "");
  ASSERT_EQ(r.tool_calls.size(), 2u);

  // A stream error is transient: retried, then reported.
  server.clear_requests();
  server.set_default(Reply::from_file(fixture("openrouter-mid-stream-error.sse")));
  try {
    client().chat(user("hi"));
    // Reached only if chat() returns normally, which would mean the stream error was lost.
    FAIL();
  } catch (const llm::LLMError& e) {
    EXPECT_STREQ(e.what(), "网络连接中断，已自动重试 2 次仍失败：Provider disconnected (server_error)");
    // An error inside a stream carries status 0, unlike the HTTP failures below, which carry their
    // response code.
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(server.request_count(), 3u);

  struct HttpCase {
    const char* file;
    int status;
    // Searched for in the undecoded body, which is why the first text keeps the backslashes before
    // its quotes.
    const char* text;
  } http_cases[] = {
      {"ollama-http-404.http", 404, R"(model \"llama3.2\" not found, try pulling it first)"},
      {"openrouter-http-402.http", 402, "Insufficient credits. Add more using https://openrouter.ai/settings/credits"},
  };
  for (const auto& c : http_cases) {
    server.clear_requests();
    // One queued reply is enough, as these statuses must fail on the first attempt; the request
    // count below confirms it.
    server.push(Reply::from_file(fixture(c.file)));
    try {
      client().chat(user("hi"));
      FAIL();
    } catch (const llm::LLMError& e) {
      EXPECT_EQ(e.status, c.status);
      std::string what = e.what();
      // The message is the status followed by the response body as received, so the JSON starts
      // right after the full-width colon.
      EXPECT_EQ(what.rfind("模型返回 HTTP " + std::to_string(c.status) + "：{\"error\":", 0), 0u) << what;
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
    }
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace qiva::test
