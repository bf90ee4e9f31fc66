/*
 * Holds fixed label tables and the two lookups over them. Each table is a function-local static,
 * built on the first call and then handed out by reference, so references and pointers into it
 * stay valid while the program runs. table_get compares whole keys, while vendor_name searches for
 * keys inside a longer text.
 */
#include "agent/tables.h"

#include "core/text.h"

namespace qiva::agent {

const NameTable& MODE_NAMES() {
  static const NameTable t = {
      {"readonly", "只读问答"}, {"plan", "先规划确认再执行"}, {"auto", "直接执行"}};
  return t;
}

const NameTable& MODE_NOTES() {
  static const NameTable t = {{"readonly", "只能读取与检索，禁止写入/执行/联网"},
                              {"plan", "先输出计划，用户批准后再执行"},
                              {"auto", "直接推进执行，敏感操作仍需审批"}};
  return t;
}

const NameTable& PERMISSION_NAMES() {
  static const NameTable t = {{"readonly", "只读"},
                              {"standard", "标准权限"},
                              {"trusted", "信任权限"},
                              {"full", "完全权限"},
                              {"unrestricted", "完全放开（不弹出任何审批）"}};
  return t;
}

// Row order decides between several matches: a text with both "deepseek" and "llama" gets the
// DeepSeek label, because that row comes first. Keys must be lower-case, since vendor_name lowers
// the text but not the keys. Separators in short keys such as "yi-" keep them from matching inside
// ordinary words.
const std::vector<std::pair<std::vector<std::string>, std::string>>& VENDOR_NAMES() {
  static const std::vector<std::pair<std::vector<std::string>, std::string>> t = {
      {{"deepseek", "深度求索"}, "DeepSeek（深度求索）"},
      {{"qwen", "qwq", "通义", "千问", "dashscope"}, "阿里云通义千问"},
      {{"kimi", "moonshot", "月之暗面"}, "月之暗面 Kimi"},
      {{"glm", "chatglm", "zhipu", "智谱", "bigmodel"}, "智谱 GLM"},
      {{"doubao", "豆包", "seed-", "volcengine", "字节"}, "字节跳动豆包"},
      {{"hunyuan", "混元"}, "腾讯混元"},
      {{"ernie", "文心", "wenxin", "千帆", "baidu"}, "百度文心"},
      {{"pangu", "盘古", "huawei"}, "华为盘古"},
      {{"yi-", "yi_", "01.ai", "零一万物"}, "零一万物 Yi"},
      {{"spark", "星火", "iflytek", "讯飞"}, "讯飞星火"},
      {{"baichuan", "百川"}, "百川智能"},
      {{"minimax", "abab", "hailuo", "海螺"}, "MiniMax"},
      {{"stepfun", "step-", "阶跃"}, "阶跃星辰"},
      {{"claude", "anthropic"}, "Anthropic Claude"},
      {{"gemini", "palm", "bard", "google"}, "Google Gemini"},
      {{"llama", "meta-", "meta/"}, "Meta Llama"},
      {{"mistral", "mixtral", "codestral"}, "Mistral AI"},
      {{"grok", "xai", "x.ai"}, "xAI Grok"},
      {{"gpt", "openai", "chatgpt", "o1-", "o3-", "o4-"}, "OpenAI"},
      {{"cohere", "command-r"}, "Cohere"},
  };
  return t;
}

// Scans in row order, comparing case-sensitively. The pointer refers into `table`, so it must not
// outlive it.
const std::string* table_get(const NameTable& table, const std::string& key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// Empty text contains none of the keys and so gets the fallback label.
std::string vendor_name(const std::string& text) {
  std::string low = text::lower(text);
  for (const auto& [keys, label] : VENDOR_NAMES())
    for (const auto& k : keys)
      if (low.find(k) != std::string::npos) return label;
  return "自建 / OpenAI 兼容接口";
}

}  // namespace qiva::agent
