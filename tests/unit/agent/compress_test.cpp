// The limits of compression, the split into an old and a kept part, plain
// content, the summary prompt and its fallback, and the memory answer.
#include <gtest/gtest.h>

#include "agent/compress.h"
#include "agent/tokens.h"
#include "core/text.h"

namespace qiva::agent {
namespace {

// The results are fractions cut to whole tokens: 0.72 of 32768 is 23592.96, giving 23592. The
// other three values match shares of 0.22, 0.82 and 0.30.
TEST(CompressLimits, SharesOfTheWindowWithFloors) {
  EXPECT_EQ(history_limit(32768, 0.72), 23592);
  EXPECT_EQ(history_keep_budget(32768), 7208);
  EXPECT_EQ(run_hard_limit(32768), 26869);
  EXPECT_EQ(run_keep_budget(32768), 9830);
  // 0.72 of 4096 would be 2949, so the floor of 4096 applies; the keep budget likewise rises from
  // 901 to 1200, while the last share, 1228, is not raised.
  EXPECT_EQ(history_limit(4096, 0.72), 4096);
  EXPECT_EQ(history_keep_budget(4096), 1200);
  EXPECT_EQ(run_hard_limit(4096), 4096);
  EXPECT_EQ(run_keep_budget(4096), 1228);
  EXPECT_EQ(history_limit(200000, 0.5), 100000);
}

// The costs are summed from the newest message back while they fit the budget, then the start
// moves back to a user message. In the tool case two messages of 10 fit into 25, which gives index
// 4, a tool answer, so the split falls back to the user message at 2. With fewer than two messages
// before the start there is no split.
TEST(CompressSplit, KeptPartStartsAtAUserMessageWithAtLeastTwoOld) {
  struct Case {
    const char* what;
    std::vector<long long> costs;
    std::vector<std::string> roles;
    long long budget;
    std::optional<size_t> start;
  };
  using V = std::vector<std::string>;
  for (const Case& c : std::vector<Case>{
           {"empty", {}, {}, 100, std::nullopt},
           {"everything fits", {10, 10, 10, 10}, V{"user", "assistant", "user", "assistant"}, 100, std::nullopt},
           {"plain turns", {100, 100, 100, 100}, V{"user", "assistant", "user", "assistant"}, 250, 2},
           {"tool answers stay with their call",
            {10, 10, 10, 10, 10, 10},
            V{"user", "assistant", "user", "assistant", "tool", "assistant"},
            25,
            2},
           {"only the first message is a user's",
            {10, 10, 10, 10, 10},
            V{"user", "assistant", "tool", "assistant", "tool"},
            15,
            std::nullopt},
           {"one old message is too few", {10, 10, 10}, V{"user", "user", "assistant"}, 15, std::nullopt},
           {"newest alone over the budget", {10, 10, 10, 1000}, V{"user", "assistant", "user", "assistant"}, 100, 2},
           {"walk stops at the first misfit", {10, 10, 5000, 10, 10}, V{"user", "assistant", "user", "user", "assistant"},
            100, 3},
       }) {
    EXPECT_EQ(split_point(c.costs, c.roles, c.budget), c.start) << c.what;
  }
}

// Roles alternate from "user", so even indexes are user messages, which the split tests rely on.
std::vector<Json> turns(size_t n, size_t chars) {
  std::vector<Json> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(Json{{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", std::string(chars, 'a' + i % 26)}});
  return out;
}

// The size is far above the limit of 23592, so only the number of messages can explain the
// refusal.
TEST(CompressDecision, ThreeMessagesNeverCompressHoweverLong) {
  CompressionDecision d = decide_history_compression(turns(3, 400000), "", 32768, 0.72);
  EXPECT_FALSE(d.keep_from);
}

TEST(CompressDecision, OverTheLimitKeepsAboutTheBudgetFromAUserMessage) {
  // 40 messages of 4000 ASCII characters: 700 + 8 tokens each, 28320 in all.
  std::vector<Json> conv = turns(40, 4000);
  // 28320 tokens exceed the limit of 23592. Ten messages, 7080 tokens, fit the keep budget of
  // 7208, and index 30 is already a user message.
  CompressionDecision d = decide_history_compression(conv, "", 32768, 0.72);
  EXPECT_EQ(d.before_tokens, 40 * 708);
  ASSERT_TRUE(d.keep_from);
  EXPECT_EQ(conv[*d.keep_from]["role"], "user");
  long long kept = 0;
  for (size_t i = *d.keep_from; i < conv.size(); ++i) kept += message_tokens(conv[i]);
  // The bounds allow one message above the budget and just under two below it, because the start
  // may shift to reach a user message.
  EXPECT_LE(kept, 7208 + 708);
  EXPECT_GT(kept, 7208 - 2 * 708);

  // Just under the limit, including the prior summary: nothing to do.
  std::vector<Json> small = turns(33, 4000);  // 23364 tokens
  EXPECT_FALSE(decide_history_compression(small, "", 32768, 0.72).keep_from);
  // At the same rate of 700 tokens per 4000 characters, the prior adds about 350 to 23364 and
  // passes 23592.
  EXPECT_TRUE(decide_history_compression(small, std::string(2000, 'p'), 32768, 0.72).keep_from);
}

TEST(CompressPlainContent, TextPartsImagesAndAbsentContent) {
  EXPECT_EQ(plain_content(Json{{"role", "user"}, {"content", "你好"}}), "你好");
  EXPECT_EQ(plain_content(Json{{"role", "assistant"}}), "");
  EXPECT_EQ(plain_content(Json{{"role", "assistant"}, {"content", nullptr}}), "");
  // Each image becomes a placeholder on its own line, so the summary still shows where one was.
  Json parts = Json::array({Json{{"type", "text"}, {"text", "看这张"}},
                            Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA"}}}},
                            Json{{"type", "text"}, {"text", "还有"}}});
  EXPECT_EQ(plain_content(Json{{"role", "user"}, {"content", parts}}), "看这张\n（图片）\n还有");
}

TEST(CompressSummaryPrompt, PriorAndTranscriptBlocksWithTheirCuts) {
  std::string fixed_end = "删除寒暄与重复内容，保留可验证事实。输出不超过 900 字。\n";
  // Without a prior summary its heading is left out too.
  std::string p = summary_prompt("用户: 你好", "");
  EXPECT_TRUE(text::starts_with(p, "你负责压缩 Qiva 的对话上下文。"));
  EXPECT_TRUE(text::ends_with(p, fixed_end + "\n需要压缩的较早对话：\n用户: 你好")) << p;

  // Both inputs exceed their cuts, 2000 characters for the prior and 12000 for the transcript.
  std::string prior(2500, 'p'), transcript(13000, 't');
  p = summary_prompt(transcript, prior);
  EXPECT_TRUE(text::ends_with(p, fixed_end + "\n已有摘要（需要合并更新）：\n" + std::string(2000, 'p') +
                                     "\n\n需要压缩的较早对话：\n" + std::string(12000, 't')));
}

TEST(CompressSummaryPrompt, ConservativeFallbackKeepsPriorAndTheTranscriptStart) {
  // The cut is at 1200 characters, not bytes: the label with its colon and space counts as 4,
  // leaving 1196.
  EXPECT_EQ(conservative_summary("用户: " + std::string(2000, 'x'), ""), "用户: " + std::string(1196, 'x'));
  // The spaces before the transcript survive behind the prior; those at the end are trimmed.
  EXPECT_EQ(conservative_summary("  用户: hi  ", "旧摘要"), "旧摘要\n  用户: hi");
  EXPECT_EQ(conservative_summary("", ""), "");
}

TEST(MemoryAnswer, ArrayBetweenFirstAndLastBracket) {
  auto a = memory_array("好的：\n[{\"content\": \"用 C++20\", \"tags\": \"stack\"}]\n以上");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0]["content"], "用 C++20");
  // An empty array is a valid answer, distinct from the missing result below.
  EXPECT_EQ(memory_array("[]"), Json::array());
  EXPECT_FALSE(memory_array("没有可提取的"));
  EXPECT_FALSE(memory_array("] backwards ["));
  // Brackets in the right order with bad JSON between them throw, so a caller must handle both a
  // missing result and an exception.
  EXPECT_THROW(memory_array("[{not json}]"), std::exception);

  // The user text is cut to 2000 characters and the answer to 1000.
  std::string prompt = memory_prompt(std::string(2100, 'u'), std::string(1100, 'a'));
  EXPECT_TRUE(text::ends_with(prompt, "没有可提取的就输出 []。\n\n用户：" + std::string(2000, 'u') + "\n助手：" +
                                          std::string(1000, 'a')));
}

}  // namespace
}  // namespace qiva::agent
