/*
 * Builds named spdlog loggers that write to one shared dist sink, which passes each record to the
 * sinks attached so far. Because the loggers hold only that dist sink, the ring, file and console
 * can be added later and still serve loggers handed out earlier. Locking has two levels: State::mu
 * guards what is attached, and each sink's own mutex guards its file or entries.
 */
#include "core/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

#include "core/clock.h"

namespace qiva::log {
namespace fs = std::filesystem;

namespace {

const char* level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "INFO";
  }
}

double to_epoch(spdlog::log_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Formats records in our line layout, whatever pattern spdlog would use.
class LineFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_line(to_epoch(msg.time), level_name(msg.level),
                                   std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                   std::string(msg.payload.begin(), msg.payload.end()));
    line.push_back('\n');
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// Appending file that rotates to qiva.log.1 … qiva.log.N before a line would
// bring a non-empty file to the size limit.
class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RotatingFileSink(std::string path) : path_(std::move(path)) { open(); }
  ~RotatingFileSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // The base sink's mutex is held here, so size_ needs no lock of its own. With 2,999,900 bytes
    // in the file, a 100-byte line would reach 3,000,000 and rotates first; a 99-byte line does
    // not.
    if (size_ > 0 && size_ + buf.size() >= LOG_FILE_MAX_BYTES) rotate();
    if (!file_) return;
    std::fwrite(buf.data(), 1, buf.size(), file_);
    size_ += buf.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  // Append mode keeps the lines of an earlier run, and size_ starts from the real length so that
  // they count towards the limit.
  void open() {
    file_ = std::fopen(path_.c_str(), "ab");
    size_ = 0;
    if (file_) {
      std::error_code ec;
      auto s = fs::file_size(path_, ec);
      size_ = ec ? 0 : s;
    }
  }
  void rotate() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    // Works from the oldest copy down so that no rename overwrites one still needed: with 3
    // copies, .3 goes, .2 becomes .3, .1 becomes .2 and the live file becomes .1. Errors, as for
    // copies that do not exist yet, are ignored.
    fs::remove(path_ + "." + std::to_string(LOG_FILE_COPIES), ec);
    for (size_t i = LOG_FILE_COPIES - 1; i >= 1; --i)
      fs::rename(path_ + "." + std::to_string(i), path_ + "." + std::to_string(i + 1), ec);
    fs::rename(path_, path_ + ".1", ec);
    open();
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  size_t size_ = 0;
};

class RingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Called from outside the sink, so it takes the mutex that sink_it_ already runs under. A
  // request for 0 or for more than is stored, such as 700 of 600, gives everything.
  std::vector<RingEntry> snapshot(size_t lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = (lines == 0 || lines > entries_.size()) ? entries_.size() : lines;
    return std::vector<RingEntry>(entries_.end() - static_cast<long>(n), entries_.end());
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    try {
      if (entries_.size() >= RING_CAPACITY) entries_.pop_front();
      // The stamp comes from now(), so a clock replaced by a test shows here, while the file lines
      // use the record's own time.
      entries_.push_back({now(), level_name(msg.level),
                          std::string(msg.logger_name.begin(), msg.logger_name.end()),
                          std::string(msg.payload.begin(), msg.payload.end())});
    } catch (...) {
      // The ring never makes a log call fail.
    }
  }
  void flush_() override {}

 private:
  std::deque<RingEntry> entries_;
};

class ConsoleSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

struct State {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<RingSink> ring;
  bool file_attached = false;
};

State& state() {
  static State* s = new State();  // never destroyed: loggers may log during exit
  return *s;
}

}  // namespace

std::string format_line(double ts, const std::string& level, const std::string& logger,
                        const std::string& message) {
  // Rounds to whole milliseconds before splitting: 1.9996 becomes 2000, hence second 2 and ms 0.
  // Rounding the fraction alone could print 1000.
  long long total_ms = std::llround(ts * 1000.0);
  time_t secs = static_cast<time_t>(total_ms / 1000);
  int ms = static_cast<int>(total_ms % 1000);
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  char head[96];
  std::snprintf(head, sizeof head, "%s,%03d %-7s ", stamp, ms, level.c_str());
  return std::string(head) + logger + " | " + message;
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Looks again under the lock, because another thread may have registered the name meanwhile and
  // register_logger throws on a duplicate.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, s.dist);
  logger->set_level(spdlog::level::info);
  // Each record that passes the info level is flushed at once, so it does not linger in the file
  // buffer if the process dies.
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

void attach_ring() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.ring) return;
  s.ring = std::make_shared<RingSink>();
  s.ring->set_formatter(std::make_unique<LineFormatter>());
  s.dist->add_sink(s.ring);
}

bool ring_attached() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.ring != nullptr;
}

void setup(const std::string& logs_dir) {
  fs::create_directories(logs_dir);
  // Must come before the lock below: attach_ring takes the same non-recursive mutex.
  attach_ring();
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file_attached) return;
  s.file_attached = true;
  auto file = std::make_shared<RotatingFileSink>((fs::path(logs_dir) / "qiva.log").string());
  file->set_formatter(std::make_unique<LineFormatter>());
  s.dist->add_sink(file);
  if (isatty(STDOUT_FILENO)) {
    auto console = std::make_shared<ConsoleSink>();
    console->set_formatter(std::make_unique<LineFormatter>());
    s.dist->add_sink(console);
  }
}

std::vector<RingEntry> ring_snapshot(size_t lines) {
  State& s = state();
  std::shared_ptr<RingSink> ring;
  {
    // Holds State::mu only to copy the pointer; the entries are copied later under the sink's own
    // mutex.
    std::lock_guard<std::mutex> lock(s.mu);
    ring = s.ring;
  }
  if (!ring) return {};
  return ring->snapshot(lines);
}

}  // namespace qiva::log
