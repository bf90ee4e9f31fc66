/*
 * Checks the token estimate for plain text and for whole chat messages, where a message costs a
 * fixed amount on top of its content.
 */
#include "agent/tokens.h"

#include <gtest/gtest.h>

using namespace qiva;

static std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Exact halves go to the even neighbour, so 3.5 gives 4 but 10.5 gives 10. One "a" would round to
// 0 at that rate, yet non-empty text costs at least 1.
TEST(Tokens, EstimateTable) {
  struct Case {
    std::string text;
    int tokens;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {repeat("a", 20), 4},   // 3.5 → 4
      {repeat("a", 60), 10},  // 10.5 → 10
      {repeat("中", 10), 6},
      {repeat("中", 25), 14},  // just below 14.5
      {repeat("あ", 2), 1},
      {repeat("한", 4), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::estimate_tokens(c.text), c.tokens) << c.text;
}

TEST(Tokens, MessageEstimate) {
  Json parts = {{"role", "user"},
                {"content", Json::array({{{"type", "text"}, {"text", "hi"}},
                                         {{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}}})}};
  // 409 is 8 for the bare message, 1 for "hi" and 400 for the image part, whatever its data.
  EXPECT_EQ(agent::message_tokens(parts), 409);
  EXPECT_EQ(agent::message_tokens({{"role", "assistant"}}), 8);
  EXPECT_EQ(agent::message_tokens({{"role", "assistant"}, {"content", nullptr}}), 8);
  EXPECT_EQ(agent::message_tokens({{"role", "user"}, {"content", repeat("a", 20)}}), 12);
}
