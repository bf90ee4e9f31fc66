// Composing what the model sees of the conversation: the content of stored
// messages (with their images), the window of recent history that fits the
// budget, and the memories attached to the last user message. Pure pieces;
// AgentRun feeds them from the store.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::agent {

// The integer part of window × 0.6 minus the system messages' estimate, at
// least 2048.
long long history_budget(long long context_window, long long system_tokens);

// Walking `costs` (oldest first) from the newest backwards: the newest is
// always taken, each older one while the total stays within `budget`; the
// walk stops at the first that does not fit. Returns the index of the oldest
// message taken (costs.size() for an empty list).
size_t window_start(const std::vector<long long>& costs, long long budget);

// Maps an image's data URL and name to the URL sent to the model; nullopt
// leaves the image out (e.g. an upload that failed).
using ImageUrlFn = std::function<std::optional<std::string>(const std::string& data_url, const std::string& name)>;

// The request content of a stored message: the text; for a text-only model
// the text and a note that images were left out; for a vision model a part
// list with the text and the first 4 images.
Json history_content(const std::string& text, const Json& images, bool supports_vision,
                     const ImageUrlFn& url_of = nullptr);

// "用户的长期记忆…" and "与当前任务相关的长期记忆…" parts joined by an empty line.
std::string memory_text(const std::string& long_term_memory, const std::vector<Json>& memories);

// Appends the memory block to the last user message of `window`; nothing
// when there is none or the memory text is empty.
void attach_memory(std::vector<Json>& window, const std::string& memory);

}  // namespace qiva::agent
