/*
 * Reads a server-sent event stream on a background thread and lets other threads wait for what has
 * arrived. The constructor starts the thread, run() issues the GET, and each chunk goes through
 * feed(), which cuts it into frames, calls the callback and then stores the results. The buffers,
 * counters and pause flag are guarded by mu_, while cv_ wakes both the waiting methods and a
 * paused reader.
 */
#include "support/sse_client.h"

#include <sys/socket.h>

#include <chrono>

namespace qiva::test {

SseClient::SseClient(int port, const std::string& token, OnEvent on_event, int receive_buffer)
    : on_event_(std::move(on_event)) {
  cli_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  cli_->set_read_timeout(120, 0);
  if (receive_buffer > 0)
    cli_->set_socket_options([receive_buffer](socket_t sock) {
      ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    });
  // Started last, because the new thread uses cli_ at once.
  th_ = std::thread([this, port, token] { run(port, token); });
}

SseClient::~SseClient() {
  // Closing comes before the join, which would otherwise last until the server ended the stream.
  close();
  if (th_.joinable()) th_.join();
}

void SseClient::run(int, std::string token) {
  httplib::Headers h{{"X-Qiva-Token", token}};
  // Blocks for the whole life of the stream; if no response arrives, status_ stays 0 and headers_
  // stays empty.
  cli_->Get(
      "/api/events", h,
      [this](const httplib::Response& r) {
        std::lock_guard<std::mutex> lock(mu_);
        status_ = r.status;
        headers_ = r.headers;
        return true;
      },
      [this](const char* data, size_t len) {
        std::unique_lock<std::mutex> lock(mu_);
        // While paused, the chunk in hand is not yet recorded, and httplib reads nothing more
        // until this returns.
        cv_.wait(lock, [&] { return !paused_ || closing_.load(); });
        if (closing_.load()) return false;
        // feed() locks mu_ itself, and one thread must not lock a std::mutex twice.
        lock.unlock();
        feed(data, len);
        return !closing_.load();
      });
  ended_.store(true);
  cv_.notify_all();
}

void SseClient::feed(const char* data, size_t len) {
  std::vector<Json> parsed;
  size_t pings = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    raw_.append(data, len);
    pending_.append(data, len);
    size_t at;
    // A frame is complete only with its blank line: after "data: {}\n\n: pi" one frame is cut, and
    // ": pi" stays pending until a later chunk brings "ng\n\n".
    while ((at = pending_.find("\n\n")) != std::string::npos) {
      std::string frame = pending_.substr(0, at);
      pending_.erase(0, at + 2);
      if (frame.rfind("data: ", 0) == 0) {
        parsed.push_back(parse_json_or(frame.substr(6), Json(nullptr)));
      } else if (frame == ": ping") {
        ++pings;
      }
    }
  }
  // Runs without the lock, so the callback may call the accessors.
  if (on_event_)
    for (const auto& e : parsed) on_event_(e);
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& e : parsed) {
      // A payload without a string type is stored but not counted, so wait_count() cannot see it.
      if (e.is_object() && e.contains("type") && e["type"].is_string()) ++counts_[e["type"].get<std::string>()];
      events_.push_back(std::move(e));
    }
    pings_ += pings;
  }
  cv_.notify_all();
}

bool SseClient::wait_until(const std::function<bool()>& pred, double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait also ends with the stream, so pred is checked again, still under the lock, to tell
  // success from a lost connection.
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pred() || ended_.load(); }) &&
         pred();
}

bool SseClient::wait_hello(double seconds) {
  return wait_count("hello", 1, seconds);
}

bool SseClient::wait_count(const std::string& type, size_t count, double seconds) {
  return wait_until(
      [&] {
        auto it = counts_.find(type);
        return it != counts_.end() && it->second >= count;
      },
      seconds);
}

bool SseClient::wait_pings(size_t count, double seconds) {
  return wait_until([&] { return pings_ >= count; }, seconds);
}

void SseClient::pause() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = true;
}

void SseClient::resume() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = false;
  }
  cv_.notify_all();
}

void SseClient::close() {
  closing_.store(true);
  cv_.notify_all();
  if (cli_) cli_->stop();
}

std::string SseClient::raw() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raw_;
}

std::vector<Json> SseClient::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<Json> SseClient::of_type(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Json> out;
  for (const auto& e : events_)
    if (e.is_object() && e.value("type", "") == type) out.push_back(e);
  return out;
}

size_t SseClient::pings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pings_;
}

int SseClient::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

std::string SseClient::header(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = headers_.find(name);
  return it == headers_.end() ? "" : it->second;
}

}  // namespace qiva::test
