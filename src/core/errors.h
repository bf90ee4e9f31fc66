// Error kinds that cross layers. A Refusal carries the user-facing text and
// is turned into {"ok": false, "error": text} at the route (or into a tool
// failure at execute_tool).
#pragma once
#include <stdexcept>
#include <string>

namespace qiva {
struct Refusal : std::invalid_argument {
  explicit Refusal(const std::string& text) : std::invalid_argument(text) {}
};
}  // namespace qiva
