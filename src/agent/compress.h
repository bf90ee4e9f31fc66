// The pure pieces of context compression and memory extraction: the limits
// derived from the model's window, the split of a conversation into an old
// and a kept part, the prompts and the parsing of the memory answer.
// AgentRun (compress_run.cpp, memory_extract.cpp) feeds them from the store
// and the models.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::agent {

// Compress the stored history when its estimate exceeds this:
// max(4096, window × threshold).
long long history_limit(long long window, double threshold);
// Tokens of recent history kept verbatim: max(1200, window × 0.22).
long long history_keep_budget(long long window);
// Guard the running call when its estimate exceeds this: max(4096, window × 0.82).
long long run_hard_limit(long long window);
// Tokens of recent run messages kept verbatim: max(1200, window × 0.3).
long long run_keep_budget(long long window);

// Where the kept part of a conversation starts. `costs` and `roles` run
// oldest first. Walking back from the newest message (always kept), older
// ones join while the total stays within `budget`; then the start moves back
// until the first kept message is a user message (or the list's start), so
// a tool answer never loses the call it answers. nullopt when that leaves
// fewer than 2 old messages (or the list is empty): no compression.
std::optional<size_t> split_point(const std::vector<long long>& costs, const std::vector<std::string>& roles,
                                  long long budget);
// The same over chat messages, with message_tokens as the cost.
std::optional<size_t> split_messages(const std::vector<Json>& messages, long long budget);

// A message's content as plain text: a part list gives its text parts joined
// by line breaks and "（图片）" for each image; absent content gives "".
std::string plain_content(const Json& message);

// The summarising prompt with the prior summary (cut to 2000) and the
// transcript (cut to 12000).
std::string summary_prompt(const std::string& transcript, const std::string& prior);
// What is kept when no model could summarise: the prior summary and a line
// break (when there is one), then the first 1200 characters of the
// transcript, trimmed.
std::string conservative_summary(const std::string& transcript, const std::string& prior);

// The decision of the history compression, without the model call: the
// estimate of the conversation and prior summary, and where the kept part
// starts (nullopt: nothing to compress).
struct CompressionDecision {
  long long before_tokens = 0;
  std::optional<size_t> keep_from;
};
CompressionDecision decide_history_compression(const std::vector<Json>& conversation, const std::string& prior,
                                               long long window, double threshold);

// The memory extraction prompt (user text cut to 2000, answer to 1000).
std::string memory_prompt(const std::string& text, const std::string& answer);
// The JSON array between the first "[" and the last "]" of `answer`; nullopt
// when there is none. Throws on text that does not parse as an array.
std::optional<Json> memory_array(const std::string& answer);

}  // namespace qiva::agent
