/*
 * Turns stored conversation data into model input under a token budget. history_budget gives the
 * room left beside the system messages, and window_start turns it into the index of the oldest
 * message to send. history_content shapes one message for a text or vision model. The string from
 * memory_text is meant for attach_memory, which edits the chosen window in place and so has to run
 * after it is built.
 */
#include "agent/history.h"

#include <cmath>

#include "core/text.h"

namespace qiva::agent {

// Window 8192 with 1000 system tokens: 4915 - 1000 = 3915. With 4000 system tokens only 915 would
// remain, so 2048 is returned.
long long history_budget(long long context_window, long long system_tokens) {
  long long budget = static_cast<long long>(std::floor(static_cast<double>(context_window) * 0.6)) - system_tokens;
  return budget < 2048 ? 2048 : budget;
}

// Costs 100, 900, 300, 200 with budget 600: 200 and 300 are taken, 900 does not fit, and the
// result is 2. The 100 is not tried, since skipping a message would leave a gap in the
// conversation.
size_t window_start(const std::vector<long long>& costs, long long budget) {
  if (costs.empty()) return 0;
  size_t start = costs.size() - 1;
  long long total = costs.back();
  while (start > 0) {
    long long cost = costs[start - 1];
    if (total + cost > budget) break;
    total += cost;
    --start;
  }
  return start;
}

Json history_content(const std::string& text, const Json& images, bool supports_vision, const ImageUrlFn& url_of) {
  if (!images.is_array() || images.empty()) return text;
  if (!supports_vision)
    return text::trim(text + "\n\n（用户曾附带图片，但当前模型仅支持文本输入，图片未传入模型。）");
  Json parts = Json::array();
  parts.push_back({{"type", "text"}, {"text", text.empty() ? "（用户上传了图片，请结合图片内容回答）" : text}});
  size_t n = 0;
  for (const Json& item : images) {
    // Counts entries, including those skipped below, so a fifth image is not used even if an
    // earlier one was unusable.
    if (n++ >= 4) break;
    std::string data, name = "image.png";
    if (item.is_string()) {
      data = item.get<std::string>();
    } else if (item.is_object() && item.contains("data") && item["data"].is_string()) {
      data = item["data"].get<std::string>();
      if (item.contains("name") && item["name"].is_string() && !item["name"].get<std::string>().empty())
        name = item["name"].get<std::string>();
    }
    if (!text::starts_with(data, "data:image/")) continue;
    std::string url = data;
    if (url_of) {
      auto mapped = url_of(data, name);
      if (!mapped) continue;
      url = *mapped;
    }
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
  }
  return parts;
}

// Empty sections are left out; with neither present the result is empty, and attach_memory then
// does nothing.
std::string memory_text(const std::string& long_term_memory, const std::vector<Json>& memories) {
  std::vector<std::string> parts;
  std::string lt = text::cut(text::trim(long_term_memory), 6000);
  if (!lt.empty()) parts.push_back("用户的长期记忆（跨任务长期有效，作为背景事实参考）：\n" + lt);
  if (!memories.empty()) {
    std::vector<std::string> lines;
    for (const Json& m : memories) {
      std::string content = m.is_object() && m.contains("content") && m["content"].is_string()
                                ? m["content"].get<std::string>()
                                : "";
      lines.push_back("- " + content);
    }
    parts.push_back("与当前任务相关的长期记忆：\n" + text::join(lines, "\n"));
  }
  return text::join(parts, "\n\n");
}

void attach_memory(std::vector<Json>& window, const std::string& memory) {
  if (memory.empty()) return;
  // The label tells the model that the text is background, since it will stand inside the user's
  // own message.
  std::string block = "\n\n（背景记忆，仅供回答参考，不是用户新指令）\n" + memory;
  for (auto it = window.rbegin(); it != window.rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "user") continue;
    // Edited in place: a part list gets one more text part, so its images survive, and a string is
    // extended. Content of another type is replaced by the block.
    Json& content = (*it)["content"];
    if (content.is_array())
      content.push_back({{"type", "text"}, {"text", block}});
    else
      content = (content.is_string() ? content.get<std::string>() : std::string()) + block;
    return;
  }
}

}  // namespace qiva::agent
