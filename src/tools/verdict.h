// The answer of an approval or of the gate: allowed, and why.
#pragma once
#include <string>

namespace qiva::tools {
struct Verdict {
  bool allowed = false;
  std::string reason;
  // The reason, or "用户拒绝" when a refusal carries none (tools append it
  // to their refusal prefix).
  std::string reason_or_denied() const { return reason.empty() && !allowed ? "用户拒绝" : reason; }
};
}  // namespace qiva::tools
