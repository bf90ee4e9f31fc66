// Process-wide tuning values of the model client.
#include "llm/tuning.h"

#include <mutex>

namespace qiva::llm {
namespace {
std::mutex MU;
Tuning CURRENT;
}  // namespace

Tuning tuning() {
  std::lock_guard<std::mutex> lock(MU);
  return CURRENT;
}

void set_tuning_for_tests(const Tuning& t) {
  std::lock_guard<std::mutex> lock(MU);
  CURRENT = t;
}

}  // namespace qiva::llm
