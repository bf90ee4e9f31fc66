// The event bus: publishes events to every open event stream.
//
// Delivery: publish builds the envelope {"type", "data", "ts"} once, as JSON
// text, and offers it to every subscriber's queue without waiting (a full
// queue of SUBSCRIBER_CAPACITY drops it for that subscriber only). Envelopes
// published by one thread reach each subscriber in publication order.
// Nothing is delivered before set_loop (the service's start-up step) or
// after close.
//
// Thread safety: every member may be called from any thread. The subscriber
// set's mutex is held only to copy or swap the set; each queue's mutex only
// for a push or a take, never during I/O.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::server {

constexpr size_t SUBSCRIBER_CAPACITY = 4000;

// One envelope as compact JSON text (a single line).
using Envelope = std::shared_ptr<const std::string>;

// The queue of one event-stream connection.
class Subscriber {
 public:
  // Adds the envelope unless the queue is full or closed; never waits.
  bool offer(const Envelope& env);
  enum class Take { envelopes, timeout, closed };
  // Waits up to `timeout` for at least one envelope and moves every queued
  // one to `out`. `closed` once the bus or the subscriber was closed.
  Take take(std::vector<Envelope>& out, std::chrono::milliseconds timeout);
  void close();
  size_t dropped() const;
  size_t queued() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Envelope> queue_;
  bool closed_ = false;
  size_t dropped_ = 0;
};

class EventBus {
 public:
  // Starts delivery (the service calls it at start-up, once it can serve).
  void set_loop();
  // Stops delivery for good and wakes every subscriber so its stream ends.
  void close();
  bool delivering() const { return started_.load() && !closed_.load(); }

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& sub);  // no effect if absent
  size_t subscriber_count() const;

  // Never blocks on a subscriber and never throws.
  void publish(const std::string& kind, const Json& data = Json::object()) noexcept;

 private:
  using Set = std::vector<std::shared_ptr<Subscriber>>;
  std::atomic<bool> started_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::shared_ptr<const Set> subs_ = std::make_shared<const Set>();
};

extern EventBus BUS;

// Publishes an event of `type` with the fields of `data` on BUS. Never
// blocks and never throws; before start-up the event is dropped.
void event(const std::string& type, const Json& data = Json::object());

}  // namespace qiva::server
