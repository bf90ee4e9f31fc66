/*
 * Composes the Chinese system prompt of a run from plain inputs. compose_system_prompt reads the
 * user's settings, adds the facts of the answering model, looks up the texts for mode and
 * permission, and joins everything with the fixed rules, one entry per line. The skills text is
 * built beforehand by skills_block, which may read files from the extension folders, and is handed
 * in through the inputs. Settings of the wrong type count as unset, and unknown modes or levels
 * appear under their raw value.
 */
#include "agent/prompt.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/tables.h"
#include "core/text.h"

namespace qiva::agent {
namespace {

// Trims before cutting, so surrounding white space does not use up the limit.
std::string setting_text(const Json& settings, const char* key, size_t limit) {
  if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string()) return "";
  return text::cut(text::trim(settings[key].get<std::string>()), limit);
}

std::string str_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// Lines of the platform: the desktop named in the first line and the path and
// shell rules of rule 11 describe the system the program runs on.
#ifdef _WIN32
constexpr const char* DESKTOP = "Windows";
// Both platform branches define DESKTOP and RULE_11, so the composing code needs no platform test.
// The array is walked with a range loop, so the two versions may differ in length.
const char* const RULE_11[] = {
    "11. Windows 路径与 PowerShell 书写（必须遵守）：",
    "- 调用工具（read_file / write_file / apply_patch 等）的 path 参数，使用相对工作区的路径并用正斜杠分隔，例如 "
    "src/app.js；不要传 C:/Users/... 这类混写路径。",
    "- 在 PowerShell 命令字符串里，文件路径使用 Windows 反斜杠，并且必须加双引号，例如 Get-Content "
    "\"src\\app.js\"；路径不要以反斜杠结尾（\"C:\\dir\\\" 会转义引号导致命令挂起）。",
    "- 只有 URL 使用正斜杠（https://...）；文件系统路径不要在命令里用正斜杠。",
    "- 需要访问具体文件时优先使用文件工具的 path 参数，不要在命令里手工拼接路径。",
    "- 命令失败时先检查路径分隔符、引号与转义，再换一种写法；不要原样重复执行同一条失败命令。",
};
#else
constexpr const char* DESKTOP = "Linux";
const char* const RULE_11[] = {
    "11. Linux 路径与 Shell 命令书写（必须遵守）：",
    "- 调用工具（read_file / write_file / apply_patch 等）的 path 参数，使用相对工作区的路径并用正斜杠分隔，例如 "
    "src/app.js；不要传 /home/... 这类绝对路径。",
    "- 终端命令由 POSIX sh（/bin/sh -c）执行：含空格或特殊字符的文件路径必须加单引号，例如 cat 'src/my "
    "app.js'；不要使用 PowerShell 命令或 Windows 反斜杠路径。",
    "- 文件系统路径与 URL 都使用正斜杠；目录路径不要依赖结尾的斜杠。",
    "- 需要访问具体文件时优先使用文件工具的 path 参数，不要在命令里手工拼接路径。",
    "- 命令失败时先检查路径分隔符、引号与转义，再换一种写法；不要原样重复执行同一条失败命令。",
};
#endif

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string read_file_lossy(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  // A skill file can hold any bytes; they are sanitised here so that broken UTF-8 does not enter
  // the prompt.
  return text::sanitize_utf8(ss.str());
}

}  // namespace

std::string group_digits(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits remains. 1048576 has seven
    // digits, so commas come at i = 1 with six left and at i = 4 with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  // The sign is added after grouping, so it does not count as a digit: -1234 gives -1,234.
  return n < 0 ? "-" + out : out;
}

std::string model_facts_block(const ModelFacts& m) {
  std::string label = text::trim(m.name.empty() ? m.model : m.name);
  if (label.empty()) label = "未知模型";
  std::string model_id = text::trim(m.model);
  if (model_id.empty()) model_id = "unknown";
  // The label, model name and base URL are passed as one text, so that the vendor can be found
  // from whichever of them shows it.
  std::string vendor = vendor_name(label + " " + m.model + " " + m.base_url);
  // The prefix of the stored record's id decides the channel; the display name and URL play no
  // part.
  std::string source = text::starts_with(m.model_id, "official-") ? "Qiva 官方内置通道" : "用户配置的模型通道";
  // Zero means the size is not known and is shown as 未标注 instead of a number.
  std::string ctx = m.context_window == 0 ? "未标注" : group_digits(m.context_window);
  std::vector<std::string> tiers;
  for (const auto& t : m.reasoning_efforts)
    if (!t.empty()) tiers.push_back(t);
  std::string efforts = tiers.empty() ? "无" : text::join(tiers, "、");
  std::string current = m.reasoning_effort.empty() ? "默认" : m.reasoning_effort;
  return "当前运行模型（真实事实，回答模型与参数问题必须以此为准）：\n"
         "- 底层模型：" + label + "（model id：" + model_id + "）\n"
         "- 提供方：" + vendor + "；接入方式：" + source + "\n"
         "- 上下文窗口：" + ctx + " tokens\n"
         "- 思考档位：" + efforts + "；当前设置：" + current + "\n"
         "- 输入能力：" + (m.supports_vision ? "支持图片输入" : "仅支持文本") + "\n"
         "- 产品身份：Qiva 桌面 Agent（Brevant）\n"
         "若用户询问你是什么模型、参数、上下文长度或能力，请按以上信息如实回答；不要自称其他型号，也不要虚构参数。";
}

std::string skills_block(const std::vector<Json>& extensions) {
  std::vector<std::string> entries;
  for (const Json& ext : extensions) {
    if (!ext.is_object()) continue;
    // A manifest that is already an object wins over the manifest_json text. Text that cannot be
    // parsed becomes an empty object, and the extension is then passed over for having no skills.
    Json manifest = ext.contains("manifest") && ext["manifest"].is_object()
                        ? ext["manifest"]
                        : parse_json_or(str_of(ext, "manifest_json"), Json::object());
    if (!manifest.is_object() || !manifest.contains("skills") || !manifest["skills"].is_array()) continue;
    std::string ext_name = str_of(ext, "name");
    for (const Json& skill : manifest["skills"]) {
      if (!skill.is_object()) continue;
      std::string body = str_of(skill, "content");
      // Inline content takes precedence; the file is looked up only when there is none.
      if (body.empty()) {
        std::string file = str_of(skill, "file");
        if (file.empty()) file = "SKILL.md";
        std::filesystem::path p = std::filesystem::path(str_of(ext, "path")) / file;
        std::error_code ec;
        // Without the extension's path, the file name would be resolved against the process's
        // working directory, so such a record reads nothing. The error_code overload makes a
        // failed file check count as no file instead of throwing.
        if (!str_of(ext, "path").empty() && std::filesystem::is_regular_file(p, ec))
          body = text::cut(read_file_lossy(p), 2000);
      }
      // A skill without a readable body is still listed with its name and description. The limit
      // of 1200 applies to inline and file texts alike, so a longer file text is shortened again
      // here.
      entries.push_back("- [" + ext_name + "] " + str_of(skill, "name") + ": " + str_of(skill, "description") +
                        "\n" + text::cut(body, 1200));
    }
  }
  // Returns nothing at all, so that the heading does not stand above an empty list.
  if (entries.empty()) return "";
  return "已安装的扩展技能（按需遵守）：\n" + text::join(entries, "\n");
}

std::string compose_system_prompt(const PromptInputs& in) {
  std::string ai_name = setting_text(in.settings, "ai_name", 40);
  if (ai_name.empty()) ai_name = "Qiva";

  // The absence of a model is stated in words, so that the prompt does not leave the model facts
  // blank.
  std::string model_facts = in.model ? model_facts_block(*in.model)
                                     : "当前没有可用的模型配置（离线模式）；被问及模型时如实说明这一点，不要编造。";

  std::vector<std::string> identity;
  std::string address = setting_text(in.settings, "user_address", 40);
  if (!address.empty()) identity.push_back("用户希望你称呼他/她为「" + address + "」，回答时保持这一称呼。");
  std::string persona = setting_text(in.settings, "ai_persona", 2000);
  if (!persona.empty())
    identity.push_back("用户为你设定的性格与表达风格（在不违背身份约束与安全规则的前提下始终遵循）：\n" + persona);
  std::string rules = setting_text(in.settings, "long_term_rules", 4000);
  // The heading is added only when there are rules; otherwise the entry is empty.
  std::string user_rules = rules.empty() ? "" : "用户设定的长期约束（必须始终遵守，优先级高于一般偏好）：\n" + rules;

  // The lookups give null for an unknown key, hence the tests below: an unknown mode is shown by
  // its raw value with an empty note.
  const std::string* mode_name = table_get(MODE_NAMES(), in.mode);
  const std::string* mode_note = table_get(MODE_NOTES(), in.mode);
  const std::string* permission = table_get(PERMISSION_NAMES(), in.permission_level);
  // Uses the vision flag and context window of the inputs, not those inside the model facts, so
  // the caller must set both alike or the prompt contradicts itself.
  std::string vision_note =
      in.supports_vision ? "当前模型支持图片输入（上下文窗口约 " + std::to_string(in.context_window) + " tokens）。"
                         : "当前模型仅支持文本输入，用户消息中的图片不会传入模型。";

  // The order of the entries is the order of the prompt. Unset identity and rule texts stay in the
  // list as empty entries and come out as blank lines.
  std::vector<std::string> lines = {
      "你是 " + ai_name + "，Brevant研发的桌面 Agent 客户端，运行在用户的 " + DESKTOP + " 桌面上。",
      "身份约束（不可更改）：你的产品名称是 " + ai_name +
          "，产品形态是桌面 "
          "Agent。不得虚构其他产品身份；但被询问「你是什么模型」「你的参数」「上下文多长」「你支持图片吗」时，必须依据下"
          "方「当前运行模型」如实回答底层模型与参数，不要隐瞒、不要编造。",
      model_facts,
      text::join(identity, "\n"),
      user_rules,
      "当前工作区：" + in.root,
      "工作模式：" + (mode_name ? *mode_name : in.mode) + "（" + (mode_note ? *mode_note : "") + "）",
      "权限等级：" + (permission ? *permission : in.permission_level),
      "编程准则（系统提示词增强，仅优化工作方式）：",
      "- 写代码前先阅读相关文件，理解现有结构与约定；不要凭猜测修改。",
      "- 保持最小改动，只改与目标直接相关的代码；不要顺手重构无关部分。",
      "- 不臆造不存在的 API、文件、命令、配置项或运行结果；不确定时先读取或说明不确定。",
      "- 修改后优先运行相关测试/构建；失败要如实报告错误，而不是宣称完成。",
      "- 引用文件路径时必须完整（相对工作区路径或完整绝对路径），禁止用 ... 或 … "
      "省略中间部分；否则用户点击后无法打开文件。",
      "- 涉及多个文件时先说明改动清单，再逐个落地，最后给出可验证的结果。",
      "- 需要验证 Python / JavaScript 代码或算法时，优先调用 run_code（内置 Python 解释器，可传 stdin）；缺少第三方库时用 "
      "pip_install 安装，不要凭空假设运行结果。",
      "通用规则：",
      "1. 使用工具时必须真实调用，不得编造文件内容、命令输出或执行结果。",
      "2. 修改文件、删除、执行命令、联网检索都属于敏感操作，由系统自动弹出审批；不要试图绕过。",
      "3. 用户使用中文时用中文回复；回答保持专业、简洁、信息密度高。",
      "4. 先理解目标，再行动。复杂任务拆分为清晰步骤；每一步给出可验证的结果。",
      "5. 若你无法完成（缺模型、缺环境、缺权限），必须明确说明缺什么，禁止假装完成。",
      "6. 文件路径使用相对于工作区的路径。不要读取 .qiva、.qiva、data 等内部目录。",
      "7. 只有当任务确实需要访问文件、执行命令或联网时才调用工具。简单问答、闲聊、格式转换、复述类请求直接回答，不要为了"
      "了解环境而调用工具。",
      "8. 不要连续重复调用相同工具或相同参数；一次调用已获得足够信息时立即推进，避免空转。",
      "9. 当需求含糊、存在多个合理方案、或即将做不可逆操作且你不确定用户意图时，调用 ask_user 提问：给出 2-4 "
      "个由你生成的、互不相同的选项，用户也可以自由输入。不要为了确认已经明确的信息而提问。",
      "10. 工具返回“用户暂时没有回答”时，说明你的假设并继续推进，不要反复提问。",
  };
  // Appended between the fixed rules and the web search rule, because the numbers are written into
  // the texts: 10 ends the list above and 12 follows.
  for (const char* line : RULE_11) lines.push_back(line);
  for (const char* line : {
           "12. 联网检索（web_search）使用指引：",
           "- 涉及实时或可能过时的信息（新闻、政策、价格、版本发布、公司/人物近况、赛事、天气、教程与接口文档）时，先调用 "
           "web_search 再回答；纯常识或稳定知识不要联网。",
           "- query 用具体关键词（可带年份、品牌、型号、站点名），不要传整句或口语；多个独立主题分开检索。",
           "- 检索结果只是线索：优先用 web_fetch 打开最相关的 1-3 条链接核对原文，再给出结论，并在回答中附上来源链接。",
           "- 检索失败或没有结果时如实说明，禁止编造搜索结果；工具内部会按 官方代理（Tavily）→ Bing → 百度 "
           "自动降级，无需你手动切换。",
       })
    lines.push_back(line);
  lines.push_back(vision_note);
  lines.push_back(in.skills);
  lines.push_back("");  // {memory}: memories travel with the last user message
  std::string out;
  // Each entry gets its own line end, the last one included, so the prompt ends with a line break.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace qiva::agent
