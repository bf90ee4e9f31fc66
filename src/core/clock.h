// Wall clock of the program. Tests may replace it so that stamps and
// time-outs are checked without waiting.
#pragma once
#include <functional>

namespace qiva {
// Seconds since the Unix epoch, with fractions.
double now();
// Replaces the clock (nullptr restores the real one). Not for production use.
void set_clock_for_tests(std::function<double()> clock);
}  // namespace qiva
