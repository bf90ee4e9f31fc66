// Token estimates that every budget of the agent uses.
#pragma once
#include <string>

#include "core/json.h"

namespace qiva::agent {
// The window assumed when the answering model states none.
inline constexpr int DEFAULT_CONTEXT_WINDOW = 32768;
// CJK × 0.58 + others × 0.175, rounded half to even, at least 1 (0 for "").
int estimate_tokens(const std::string& text);
// A message's estimate: its content (text, or parts with 400 per image) + 8.
int message_tokens(const Json& message);
}  // namespace qiva::agent
