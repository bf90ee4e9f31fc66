// The system prompt for a configured and an empty model chain.
#include <gtest/gtest.h>

#include "agent/prompt.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace qiva::agent {
namespace {

std::vector<std::string> lines_of(const std::string& s) { return text::split(s, '\n'); }

// A blank name and no model: the tests below expect the default name and the offline text from
// these inputs, and change only what they need.
PromptInputs base() {
  PromptInputs in;
  in.settings = Json{{"ai_name", "   "}};
  in.root = "/work/proj";
  in.mode = "plan";
  in.permission_level = "standard";
  in.context_window = 32768;
  return in;
}

TEST(SystemPrompt, EmptyChainStatesOfflineMode) {
  std::string p = compose_system_prompt(base());
  auto lines = lines_of(p);
  // 41 template lines, each ended by a line break.
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines.back(), "");
  EXPECT_TRUE(text::ends_with(p, "\n"));
  EXPECT_EQ(lines[0], "你是 Qiva，Brevant研发的桌面 Agent 客户端，运行在用户的 Linux 桌面上。");
  EXPECT_EQ(lines[2], "当前没有可用的模型配置（离线模式）；被问及模型时如实说明这一点，不要编造。");
  // Optional settings that are not set leave empty lines rather than vanishing, which keeps the
  // workspace at index 5; the two empty lines near the end work the same way.
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "当前工作区：/work/proj");
  EXPECT_EQ(lines[6], "工作模式：先规划确认再执行（先输出计划，用户批准后再执行）");
  EXPECT_EQ(lines[7], "权限等级：标准权限");
  EXPECT_EQ(lines[38], "当前模型仅支持文本输入，用户消息中的图片不会传入模型。");
  EXPECT_EQ(lines[39], "");
  EXPECT_EQ(lines[40], "");
}

TEST(SystemPrompt, ConfiguredChainCarriesTheModelFacts) {
  PromptInputs in = base();
  // Ten characters over the limit, so the name is expected to be cut to 40.
  in.settings = Json{{"ai_name", std::string(50, 'n')},
                     {"user_address", " 老板 "},
                     {"ai_persona", "冷静"},
                     {"long_term_rules", "不用 emoji"}};
  // Neither this mode nor the permission level below has a label: the mode is printed with empty
  // brackets and the level as it stands.
  in.mode = "custom";
  in.permission_level = "odd";
  in.model = ModelFacts{"DeepSeek V4.1 Flash", "deepseek-v4.1-flash", "official-deepseek-v4.1-flash",
                        "https://gw.example/v1", 1048576, "", {"high", "max"}, true};
  in.supports_vision = true;
  in.context_window = 1048576;
  in.skills = "已安装的扩展技能（按需遵守）：\n- [x] s: d\nbody";
  std::string p = compose_system_prompt(in);
  auto lines = lines_of(p);
  EXPECT_EQ(lines[0], "你是 " + std::string(40, 'n') + "，Brevant研发的桌面 Agent 客户端，运行在用户的 Linux 桌面上。");
  // One search for the whole block checks the order of the lines and that nothing comes between
  // them, which separate searches would miss.
  EXPECT_NE(p.find("当前运行模型（真实事实，回答模型与参数问题必须以此为准）：\n"
                   "- 底层模型：DeepSeek V4.1 Flash（model id：deepseek-v4.1-flash）\n"
                   "- 提供方：DeepSeek（深度求索）；接入方式：Qiva 官方内置通道\n"
                   "- 上下文窗口：1,048,576 tokens\n"
                   "- 思考档位：high、max；当前设置：默认\n"
                   "- 输入能力：支持图片输入\n"
                   "- 产品身份：Qiva 桌面 Agent（Brevant）\n"
                   "若用户询问你是什么模型、参数、上下文长度或能力，请按以上信息如实回答；不要自称其他型号，也不要虚构参数。\n"
                   "用户希望你称呼他/她为「老板」，回答时保持这一称呼。\n"
                   "用户为你设定的性格与表达风格（在不违背身份约束与安全规则的前提下始终遵循）：\n冷静\n"
                   "用户设定的长期约束（必须始终遵守，优先级高于一般偏好）：\n不用 emoji\n"
                   "当前工作区：/work/proj\n"
                   "工作模式：custom（）\n"
                   "权限等级：odd\n"),
            std::string::npos)
      << p;
  // The window is printed without digit grouping here, unlike the 1,048,576 in the facts block.
  EXPECT_TRUE(text::ends_with(p, "当前模型支持图片输入（上下文窗口约 1048576 tokens）。\n"
                                 "已安装的扩展技能（按需遵守）：\n- [x] s: d\nbody\n\n"));
}

TEST(ModelFacts, FallbacksForMissingValues) {
  // Only the base URL is set, so each other line shows its fallback; the provider is then
  // described as a self-hosted or OpenAI-compatible endpoint.
  ModelFacts m;
  m.base_url = "http://127.0.0.1:1/v1";
  std::string block = model_facts_block(m);
  EXPECT_NE(block.find("- 底层模型：未知模型（model id：unknown）"), std::string::npos);
  EXPECT_NE(block.find("- 提供方：自建 / OpenAI 兼容接口；接入方式：用户配置的模型通道"), std::string::npos);
  EXPECT_NE(block.find("- 上下文窗口：未标注 tokens"), std::string::npos);
  EXPECT_NE(block.find("- 思考档位：无；当前设置：默认"), std::string::npos);
  EXPECT_NE(block.find("- 输入能力：仅支持文本"), std::string::npos);
  // 1000 is the first value to get a comma, and 999 the last without one.
  EXPECT_EQ(group_digits(1000), "1,000");
  EXPECT_EQ(group_digits(999), "999");
  EXPECT_EQ(group_digits(32768), "32,768");
}

TEST(Skills, ContentOrFileCutAndJoined) {
  test::TempDir dir;
  // Longer than the cut of 1200 characters, so the expected block shows that file text is
  // shortened.
  test::write_file(dir / "ext" / "SKILL.md", std::string(3000, 'a'));
  // The three skills cover the three sources: the first names neither content nor file and falls
  // back to SKILL.md in the extension's folder, the second carries its text inline, and the third
  // names a file that does not exist.
  Json ext = {{"name", "brief"},
              {"path", (dir.path() / "ext").string()},
              {"manifest",
               {{"skills", Json::array({Json{{"name", "简报"}, {"description", "格式"}},
                                        Json{{"name", "内联"}, {"description", "d"}, {"content", "正文"}},
                                        Json{{"name", "缺失"}, {"description", "d"}, {"file", "none.md"}}})}}}};
  std::string block = skills_block({ext});
  // The missing file does not drop its skill: the title line stays, followed by an empty body,
  // which is why the block ends in a line break.
  EXPECT_EQ(block, "已安装的扩展技能（按需遵守）：\n- [brief] 简报: 格式\n" + std::string(1200, 'a') +
                       "\n- [brief] 内联: d\n正文\n- [brief] 缺失: d\n");
  EXPECT_EQ(skills_block({}), "");
}

}  // namespace
}  // namespace qiva::agent
