// Limits, the conversation split, plain content and the prompts of context
// compression and memory extraction.
#include "agent/compress.h"

#include <algorithm>

#include "agent/history.h"
#include "agent/tokens.h"
#include "core/text.h"

namespace qiva::agent {

// With a window of 10000 and a threshold of 0.72 this gives 7200. Below a window of about 5689 the
// same threshold would give less than 4096, and the floor takes over.
long long history_limit(long long window, double threshold) {
  return std::max(4096LL, static_cast<long long>(static_cast<double>(window) * threshold));
}
// Kept well under history_limit so that one compression frees real room: at a window of 10000
// about 2200 tokens stay, against a limit of 7200 at threshold 0.72.
long long history_keep_budget(long long window) {
  return std::max(1200LL, static_cast<long long>(static_cast<double>(window) * 0.22));
}
long long run_hard_limit(long long window) {
  return std::max(4096LL, static_cast<long long>(static_cast<double>(window) * 0.82));
}
// The counterpart of run_hard_limit: at a window of 10000 the guard acts above 8200 and aims to
// keep 3000.
long long run_keep_budget(long long window) {
  return std::max(1200LL, static_cast<long long>(static_cast<double>(window) * 0.3));
}

// Costs 500, 300, 400, 600 for user, assistant, user, assistant with budget 900: window_start
// takes only the last, index 3, and the walk to a user message moves it to 2. The kept part then
// costs 1000, so the budget is a target, not a bound.
std::optional<size_t> split_point(const std::vector<long long>& costs, const std::vector<std::string>& roles,
                                  long long budget) {
  // The walk below indexes roles with a position found in costs, so lists of different length are
  // refused.
  if (costs.empty() || roles.size() != costs.size()) return std::nullopt;
  size_t start = window_start(costs, budget);
  while (start > 0 && roles[start] != "user") --start;
  // start is also the number of old messages; replacing a single one with a summary is not worth a
  // model call.
  if (start < 2) return std::nullopt;
  return start;
}

// The index returned counts within the list passed in, so callers must apply it to that same list.
std::optional<size_t> split_messages(const std::vector<Json>& messages, long long budget) {
  std::vector<long long> costs;
  std::vector<std::string> roles;
  costs.reserve(messages.size());
  roles.reserve(messages.size());
  for (const Json& m : messages) {
    costs.push_back(message_tokens(m));
    roles.push_back(str_of(m, "role"));
  }
  return split_point(costs, roles, budget);
}

// Parts that are not objects, or are of another type, are left out without an error. An image
// leaves only its marker, so no image data reaches a summary prompt.
std::string plain_content(const Json& message) {
  if (!message.is_object() || !message.contains("content")) return "";
  const Json& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return "";
  std::vector<std::string> parts;
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    std::string type = part.value("type", "");
    if (type == "text" && part.contains("text") && part["text"].is_string())
      parts.push_back(part["text"].get<std::string>());
    else if (type == "image_url" || type == "image")
      parts.push_back("（图片）");
  }
  return text::join(parts, "\n");
}

namespace {

const char* const SUMMARY_INSTRUCTIONS =
    "你负责压缩 Qiva 的对话上下文。只可依据下面给出的记录，不得推断或编造。用中文输出结构化事实摘要，必须覆盖：\n"
    "1. 用户目标、明确约束与偏好；\n"
    "2. 已确认的决策与结论；\n"
    "3. 涉及的文件路径、函数/类名、命令与关键输出（保留精确标识符）；\n"
    "4. 已遇到的问题、错误信息与解决方式；\n"
    "5. 未完成事项与下一步。\n"
    "删除寒暄与重复内容，保留可验证事实。输出不超过 900 字。\n";

}  // namespace

// The two inputs are cut separately, so a long transcript cannot push the prior summary out of the
// prompt.
std::string summary_prompt(const std::string& transcript, const std::string& prior) {
  std::string prompt = SUMMARY_INSTRUCTIONS;
  if (!prior.empty()) prompt += "\n已有摘要（需要合并更新）：\n" + text::cut(prior, 2000) + "\n";
  prompt += "\n需要压缩的较早对话：\n" + text::cut(transcript, 12000);
  return prompt;
}

std::string conservative_summary(const std::string& transcript, const std::string& prior) {
  std::string out = prior.empty() ? "" : prior + "\n";
  return text::trim(out + text::cut(transcript, 1200));
}

// Below 4 messages before_tokens stays 0; otherwise it is filled in even when nothing is to be
// compressed, so only keep_from tells whether to act. An estimate equal to the limit does not
// compress.
CompressionDecision decide_history_compression(const std::vector<Json>& conversation, const std::string& prior,
                                               long long window, double threshold) {
  CompressionDecision d;
  if (conversation.size() < 4) return d;
  std::vector<long long> costs;
  std::vector<std::string> roles;
  costs.reserve(conversation.size());
  roles.reserve(conversation.size());
  for (const Json& m : conversation) {
    long long c = message_tokens(m);
    costs.push_back(c);
    d.before_tokens += c;
    roles.push_back(str_of(m, "role"));
  }
  d.before_tokens += estimate_tokens(prior);
  if (d.before_tokens <= history_limit(window, threshold)) return d;
  d.keep_from = split_point(costs, roles, history_keep_budget(window));
  return d;
}

std::string memory_prompt(const std::string& text, const std::string& answer) {
  return "从下面一轮对话中提取最多 3 条值得跨会话记住的用户事实或偏好（如技术栈、项目约束、沟通偏好）。只输出 JSON "
         "数组，每项 {\"content\": \"...\", \"tags\": \"...\"}；没有可提取的就输出 []。\n"
         "\n"
         "用户：" + text::cut(text, 2000) + "\n"
         "助手：" + text::cut(answer, 1000);
}

// Prose around the array is tolerated: "Result: [] done" yields the empty array. Brackets in the
// prose widen the slice, so "[1] and [2]" is taken whole and fails to parse, which throws.
std::optional<Json> memory_array(const std::string& answer) {
  size_t open = answer.find('[');
  size_t close = answer.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Json parsed = Json::parse(answer.substr(open, close - open + 1));
  if (!parsed.is_array()) throw std::runtime_error("memory answer is not a JSON array");
  return parsed;
}

}  // namespace qiva::agent
