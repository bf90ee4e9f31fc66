// A client of the service's event stream for tests and benchmarks: reads
// GET /api/events on its own thread and keeps every frame it received.
#pragma once
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace qiva::test {

class SseClient {
 public:
  // Called on the reader thread for each data frame, before it is stored.
  using OnEvent = std::function<void(const Json& envelope)>;
  // `receive_buffer` > 0 sets the socket's receive buffer, so that a paused
  // client holds little in the kernel and the service's queue shows.
  SseClient(int port, const std::string& token, OnEvent on_event = nullptr, int receive_buffer = 0);
  ~SseClient();  // closes

  // Waits until the hello frame arrived.
  bool wait_hello(double seconds);
  // Waits until `pred` holds (checked on each frame, under the client's
  // lock: `pred` must not call the accessors below).
  bool wait_until(const std::function<bool()>& pred, double seconds);
  // Waits until `count` data frames of `type` arrived.
  bool wait_count(const std::string& type, size_t count, double seconds);
  // Waits until `count` pings arrived.
  bool wait_pings(size_t count, double seconds);

  // Stops reading (the reader thread blocks) / goes on reading.
  void pause();
  void resume();
  // Ends the connection.
  void close();

  // Copies, under the lock.
  std::string raw() const;                 // every byte received
  std::vector<Json> events() const;        // every data frame, hello included
  std::vector<Json> of_type(const std::string& type) const;
  size_t pings() const;
  int status() const;
  std::string header(const std::string& name) const;
  bool ended() const { return ended_.load(); }

 private:
  void run(int port, std::string token);
  void feed(const char* data, size_t len);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string raw_, pending_;
  std::vector<Json> events_;
  std::map<std::string, size_t> counts_;  // data frames by type
  size_t pings_ = 0;
  int status_ = 0;
  httplib::Headers headers_;
  bool paused_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> ended_{false};
  OnEvent on_event_;
  std::unique_ptr<httplib::Client> cli_;
  std::thread th_;
};

}  // namespace qiva::test
