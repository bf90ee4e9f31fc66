// Process-wide logging: named loggers ("qiva", "qiva.server", "qiva.llm", …)
// that all write to the same destinations (rotating file, console when it is
// a terminal, and the ring that GET /api/logs serves).
//
// Thread safety: every function may be called from any thread.
#pragma once
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace qiva::log {

struct RingEntry {
  double ts;
  std::string level;   // DEBUG, INFO, WARNING, ERROR or CRITICAL
  std::string logger;
  std::string message;
};

constexpr size_t RING_CAPACITY = 600;
constexpr size_t LOG_FILE_MAX_BYTES = 3000000;
constexpr size_t LOG_FILE_COPIES = 3;

// The logger of the given name; created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Attaches the rotating file `<logs_dir>/qiva.log`, the console (when
// standard output is a terminal) and the ring. Idempotent.
void setup(const std::string& logs_dir);
// Attaches only the ring (the service does this when no launcher did).
void attach_ring();
bool ring_attached();

// The newest `lines` entries of the ring, oldest first (0 = all).
std::vector<RingEntry> ring_snapshot(size_t lines);

// The line layout of the file and the console:
// "YYYY-MM-DD HH:MM:SS,mmm LEVEL   logger | message".
std::string format_line(double ts, const std::string& level, const std::string& logger,
                        const std::string& message);

}  // namespace qiva::log
