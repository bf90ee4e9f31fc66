// Stream decoding without the network: line cutting and the chunk rules.
#include "llm/sse.h"

#include <gtest/gtest.h>

#include "llm/line_splitter.h"

namespace qiva::llm {
namespace {

// Cuts bytes into pieces of `chunk` and collects the lines from all feeds in one list. Passing
// false keeps blank lines, and flush() adds a last line that has no line end.
std::vector<std::string> split_all(const std::string& bytes, size_t chunk) {
  LineSplitter s;
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += chunk) s.feed(std::string_view(bytes).substr(i, chunk), out, false);
  std::string last;
  if (s.flush(last)) out.push_back(last);
  return out;
}

TEST(LineSplitter, EndsAtLfCrOrCrlfInAnyChunking) {
  // CRLF counts as one end, so "a\r\nb" gives no blank line between a and b. After c the second LF
  // ends an empty line. After d the first CR ends d, and the CRLF behind it ends another empty
  // line. The e comes from flush().
  std::string bytes = "a\r\nb\rc\n\nd\r\r\ne";
  std::vector<std::string> want = {"a", "b", "c", "", "d", "", "e"};
  // Sizes 1 and 2 put the CR and LF after "a" into different feeds, so the splitter has to
  // remember a CR across calls.
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), bytes.size()}) EXPECT_EQ(split_all(bytes, chunk), want) << chunk;
  LineSplitter s;
  std::vector<std::string> out;
  s.feed("\n\nx\n\n", out);  // blank lines left out by default
  EXPECT_EQ(out, std::vector<std::string>{"x"});
}

struct Parsed {
  ChatResult r;
  std::string error;
};

// Feeds ready-made lines to a fresh parser until it reports the end or throws. Unlike
// decode_directly, it takes the result even after an error.
Parsed parse(const std::vector<std::string>& lines) {
  Parsed p;
  StreamParser parser;
  try {
    for (const auto& l : lines)
      if (!parser.feed(l)) break;
  } catch (const LLMError& e) {
    p.error = e.what();
  }
  p.r = parser.result();
  return p;
}

TEST(StreamParser, LineRules) {
  auto p = parse({
      "event: message",
      ": comment",
      "id: 7",
      "data:{not json",
      R"(data:   {"choices":[{"delta":{"content":"A"}}]}   )",
      R"(data: {"choices":[{"delta":{"content":"B"}},{"delta":{"content":"second choice"}}]})",
      "data: \xff\xfe{\"choices\":[]}",
      R"(data: {"choices":[{"delta":{"content":"C\u00e9"},"finish_reason":"stop"}]})",
      "data: [DONE]",
      R"(data: {"choices":[{"delta":{"content":"after done"}}]})",
  });
  // The broken JSON lines are skipped without being reported as errors.
  EXPECT_EQ(p.error, "");
  // A loses the spaces around its payload, B comes from the first choice only, and the escape in
  // the last piece becomes é. "after done" is missing because feed() returns false at [DONE] and
  // parse() stops there.
  EXPECT_EQ(p.r.content, "ABCé");
  EXPECT_EQ(p.r.finish_reason, "stop");
}

TEST(StreamParser, InvalidJsonContributesNothing) {
  // inner is pasted in as raw JSON, so it brings its own quotes and can also break the object
  // around it.
  auto chunk = [](const std::string& inner) { return R"(data: {"choices":[{"delta":{"content":)" + inner + "}}]}"; };
  // An empty content means the whole chunk is discarded, even where a good value stands before the
  // fault: with "n":01 the "x" is lost too.
  struct Case {
    std::string line;
    std::string content;
  } cases[] = {
      {chunk(R"("ok")"), "ok"},
      {chunk(R"("a\u00e9\ud83d\ude00\n\"q\"")"), "aé😀\n\"q\""},
      {R"(data: {"choices":[{"delta":{"\u0063ontent":"escaped key"}}]})", "escaped key"},
      {R"(data: {"choices":[{"delta":{"content":"x"}}])", ""},            // unclosed
      {chunk(R"("x"} trailing)"), ""},
      {chunk(R"("lone \ud800")"), ""},
      {chunk(R"("bad \x escape")"), ""},
      {chunk("\"tab\tinside\""), ""},                                     // raw control character
      {R"(data: {"choices":[{"delta":{"content":"x"}}],"n":01})", ""},     // leading zero
      {R"(data: {"choices":[{"delta":{"content":"x"}}],"n":-1.5e+3})", "x"},
      {R"(data: {"choices":[{"delta":{"content":"x"}}],"n":[tru]})", ""},
      {R"(data: {"choices":[{"delta":{"content":"x"}}],"choices":[]})", ""},  // the last duplicate counts
      {"data: " + std::string(300, '[') + std::string(300, ']'), ""},        // too deep: skipped, no crash
  };
  for (const auto& c : cases) EXPECT_EQ(parse({c.line}).r.content, c.content) << c.line;
}

TEST(StreamParser, NullMembersCountAsAbsentAndNeverThrow) {
  auto p = parse({
      R"(data: {"error":null,"usage":null,"choices":null})",
      R"(data: {"choices":[null]})",
      R"(data: {"choices":[{"delta":null,"finish_reason":null}]})",
      R"(data: {"choices":[{"delta":{"content":null,"reasoning_content":null,"reasoning":null,"tool_calls":null}}]})",
      R"(data: {"choices":[{"delta":{"tool_calls":[null,{"index":null,"id":null,"function":null}]}}]})",
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f","arguments":null}}]}}]})",
      R"(data: {"choices":[{"delta":{"content":7,"reasoning":{"content":null,"text":"t"}}}]})",
      R"(data: {"usage":{},"error":"","choices":[{"delta":{"content":"x"}}]})",
      R"(data: {"usage":{"total_tokens":3}})",
      R"(data: {"usage":{}})",
  });
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.r.content, "x");
  // A null content inside the reasoning object falls through to its text member.
  EXPECT_EQ(p.r.reasoning, "t");
  // The null entry and the fragment whose members are all null leave no call of their own; only f
  // remains.
  ASSERT_EQ(p.r.tool_calls.size(), 1u);
  EXPECT_EQ(p.r.tool_calls[0].name, "f");
  EXPECT_EQ(p.r.tool_calls[0].arguments, Json::object());
  // The later empty usage object must not wipe out the total already received.
  EXPECT_EQ(p.r.usage, Json({{"total_tokens", 3}}));
}

TEST(StreamParser, ToolCallIdsSeparateCallsOnTheSameIndex) {
  auto frag = [](const std::string& body) {
    return R"(data: {"choices":[{"delta":{"tool_calls":[)" + body + "]}}]}";
  };
  // The first fragment has no index, yet the second, with index 0 and the same id, continues it:
  // "{\"x\":" and "1}" join to {"x":1}. Id b on index 0 opens a second call, and the empty id
  // after it stays with b. Index 1 opens the third call without any id.
  auto p = parse({
      frag(R"({"id":"a","function":{"name":"one","arguments":"{\"x\":"}})"),
      frag(R"({"index":0,"id":"a","function":{"arguments":"1}"}})"),            // same id continues
      frag(R"({"index":0,"id":"b","function":{"name":"two","arguments":""}})"),  // new id: new call
      frag(R"({"index":0,"id":"","function":{"arguments":{"y":2}}})"),           // object arguments
      frag(R"({"index":1,"function":{"name":"three","arguments":"[1]"}})"),
  });
  ASSERT_EQ(p.r.tool_calls.size(), 3u);
  EXPECT_EQ(p.r.tool_calls[0].id, "a");
  EXPECT_EQ(p.r.tool_calls[0].arguments, Json({{"x", 1}}));
  EXPECT_EQ(p.r.tool_calls[1].id, "b");
  EXPECT_EQ(p.r.tool_calls[1].name, "two");
  EXPECT_EQ(p.r.tool_calls[1].arguments, Json({{"y", 2}}));
  EXPECT_EQ(p.r.tool_calls[2].name, "three");
  EXPECT_EQ(p.r.tool_calls[2].arguments, Json({{"_raw", "[1]"}}));  // not an object
}

// With a message, the type is shown in brackets in preference to the code: code 400 and type t
// give "m (t)". Without a message the whole error object is shown. A line starting with "error:"
// may hold JSON or plain text, and an empty error object does not count as an error.
TEST(StreamParser, ErrorForms) {
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {R"(data: {"error":"plain"})", "plain"},
      {R"(data: {"error":{"message":"m","code":429}})", "m (429)"},
      {R"(data: {"error":{"message":"m","type":"t"}})", "m (t)"},
      {R"(data: {"error":{"message":"m","code":400,"type":"t"}})", "m (t)"},
      {R"(data: {"error":{"code":5}})", R"({"code":5})"},
      {R"(error: {"message":"too long","code":400})", "too long (400)"},
      {"error: upstream gone", "upstream gone"},
      {R"(data: {"error":{},"choices":[{"delta":{"content":"ok"}}]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse({c.line}).error, c.error) << c.line;
}

}  // namespace
}  // namespace qiva::llm
