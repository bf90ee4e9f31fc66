// The history window budget, message contents with images, and memories.
#include <gtest/gtest.h>

#include "agent/history.h"

namespace qiva::agent {
namespace {

// 0.6 of 32768 is 19660.8, cut to 19660 before the system messages are subtracted. Taking off
// 19000 would leave 660, so the floor of 2048 applies; it holds even for a window of 1000, which
// is smaller than the floor.
TEST(HistoryBudget, SixTenthsOfTheWindowMinusSystemMessagesAtLeast2048) {
  EXPECT_EQ(history_budget(32768, 0), 19660);
  EXPECT_EQ(history_budget(32768, 660), 19000);
  EXPECT_EQ(history_budget(32768, 19000), 2048);
  EXPECT_EQ(history_budget(1000, 0), 2048);
  EXPECT_EQ(history_budget(1048576, 0), 629145);
}

// The result is the index of the oldest message sent. With a budget of 299 two messages of 100 fit
// and the third does not, so the window starts at 1.
TEST(HistoryWindow, NewestAlwaysTakenAndWalkStopsAtFirstMisfit) {
  struct Case {
    std::vector<long long> costs;
    long long budget;
    size_t start;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 100, 0},
           {{5000, 5000, 30000}, 19660, 2},        // newest alone is over budget, still sent
           {{100, 100, 100}, 300, 0},              // exactly the budget fits
           {{100, 100, 100}, 299, 1},
           {{10, 20000, 100, 100}, 1000, 2},       // no older, smaller message after a misfit
       }) {
    EXPECT_EQ(window_start(c.costs, c.budget), c.start) << ::testing::PrintToString(c.costs);
  }
}

TEST(HistoryContent, ImagesForVisionAndTextOnlyModels) {
  Json images = Json::array();
  for (int i = 0; i < 6; ++i) images.push_back({{"name", "p.png"}, {"data", "data:image/png;base64,AA" + std::to_string(i)}});
  // Placed second so that it uses up one of the four counted places: the images left are 0, 1 and
  // 2, and 3 to 5 fall outside.
  images.insert(images.begin() + 1, Json("http://not-a-data-url"));

  // Without images the content stays a plain string instead of becoming an array of parts.
  EXPECT_EQ(history_content("hi", Json::array(), true), Json("hi"));
  EXPECT_EQ(history_content("看图", images, false),
            Json("看图\n\n（用户曾附带图片，但当前模型仅支持文本输入，图片未传入模型。）"));
  // With no text the notice stands alone, without the blank line that would separate it.
  EXPECT_EQ(history_content("", images, false), Json("（用户曾附带图片，但当前模型仅支持文本输入，图片未传入模型。）"));

  Json parts = history_content("", images, true);
  ASSERT_TRUE(parts.is_array());
  // An image sent without text gets a default request as its first part.
  EXPECT_EQ(parts[0], Json({{"type", "text"}, {"text", "（用户上传了图片，请结合图片内容回答）"}}));
  // The first 4 items count; the one that is no data URL is skipped.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64,AA0");
  EXPECT_EQ(parts[3]["image_url"]["url"], "data:image/png;base64,AA2");

  // An uploader maps URLs; a failed upload leaves that image out.
  int calls = 0;
  Json uploaded = history_content("x", images, true, [&](const std::string&, const std::string& name) {
    ++calls;
    // The second of three images fails, leaving the text part and two images, hence a size of 3.
    if (calls == 2) return std::optional<std::string>();
    return std::optional<std::string>("https://cdn/" + name);
  });
  ASSERT_EQ(uploaded.size(), 3u);
  EXPECT_EQ(uploaded[1]["image_url"]["url"], "https://cdn/p.png");
}

TEST(Memory, PartsJoinedByAnEmptyLineAndAttachedToTheLastUserMessage) {
  // Blank rules and no memories give an empty text, without any heading.
  EXPECT_EQ(memory_text("  ", {}), "");
  std::string m = memory_text("喜欢简洁", {Json{{"content", "项目用 C++"}}, Json{{"content", "测试用 gtest"}}});
  EXPECT_EQ(m,
            "用户的长期记忆（跨任务长期有效，作为背景事实参考）：\n喜欢简洁\n\n"
            "与当前任务相关的长期记忆：\n- 项目用 C++\n- 测试用 gtest");

  std::vector<Json> window = {Json{{"role", "user"}, {"content", "a"}}, Json{{"role", "assistant"}, {"content", "b"}},
                              Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "c"}}})}},
                              Json{{"role", "assistant"}, {"content", "d"}}};
  // The target is the last user message, index 2, although an assistant message follows it. Its
  // content is an array, so the memory becomes a further text part; string content, as below, is
  // extended instead.
  attach_memory(window, "M");
  EXPECT_EQ(window[0]["content"], "a");
  ASSERT_EQ(window[2]["content"].size(), 2u);
  EXPECT_EQ(window[2]["content"][1]["text"], "\n\n（背景记忆，仅供回答参考，不是用户新指令）\nM");

  std::vector<Json> text_only = {Json{{"role", "user"}, {"content", "q"}}};
  attach_memory(text_only, "M");
  EXPECT_EQ(text_only[0]["content"], "q\n\n（背景记忆，仅供回答参考，不是用户新指令）\nM");

  std::vector<Json> no_user = {Json{{"role", "assistant"}, {"content", "d"}}};
  // With no user message to carry it, the memory is dropped and the window stays as it was.
  attach_memory(no_user, "M");
  EXPECT_EQ(no_user[0]["content"], "d");
}

}  // namespace
}  // namespace qiva::agent
