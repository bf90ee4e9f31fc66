/*
 * Gives the time in seconds since the epoch, from a substitute clock when one is set.
 */
#include "core/clock.h"

#include <chrono>
#include <mutex>

namespace qiva {

static std::mutex g_clock_mu;
static std::function<double()> g_clock;

double now() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    // Runs with the lock held, so the substitute must not call now() itself.
    if (g_clock) return g_clock();
  }
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void set_clock_for_tests(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  g_clock = std::move(clock);
}

}  // namespace qiva
