// The event bus and its subscriber queues.
#include "server/bus.h"

#include <algorithm>

#include "core/clock.h"

namespace qiva::server {

EventBus BUS;

// Never waits for the reader: when the queue is full the new envelope is dropped and counted, and
// those already queued stay.
bool Subscriber::offer(const Envelope& env) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (queue_.size() >= SUBSCRIBER_CAPACITY) {
      ++dropped_;
      return false;
    }
    queue_.push_back(env);
  }
  // Notified after unlocking, so the woken reader does not run straight into a held mutex.
  cv_.notify_one();
  return true;
}

// Moves everything queued to the end of `out` in one go, leaving what `out` already held. Closed
// is tested first, so it wins over a time-out.
Subscriber::Take Subscriber::take(std::vector<Envelope>& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  if (closed_) return Take::closed;
  if (queue_.empty()) return Take::timeout;
  out.insert(out.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return Take::envelopes;
}

// Discards what is still queued and wakes all waiting readers, whose take then returns closed.
void Subscriber::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

size_t Subscriber::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

size_t Subscriber::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

// Has no effect once the bus is closed; closing is final.
void EventBus::set_loop() {
  if (!closed_.load()) started_.store(true);
}

void EventBus::close() {
  closed_.store(true);
  std::shared_ptr<const Set> subs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copies only the pointer, so the subscribers are closed without holding the bus mutex.
    subs = subs_;
  }
  for (const auto& s : *subs) s->close();
}

std::shared_ptr<Subscriber> EventBus::subscribe() {
  auto sub = std::make_shared<Subscriber>();
  if (closed_.load()) sub->close();
  std::lock_guard<std::mutex> lock(mu_);
  // A published Set is never changed; a new one replaces it. publish can thus walk its snapshot
  // without the lock, and a subscriber removed meanwhile may still be offered that one event.
  auto next = std::make_shared<Set>(*subs_);
  next->push_back(sub);
  subs_ = std::move(next);
  return sub;
}

void EventBus::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard<std::mutex> lock(mu_);
  // An unknown or already removed subscriber is ignored. Removing one does not close it.
  if (std::find(subs_->begin(), subs_->end(), sub) == subs_->end()) return;
  auto next = std::make_shared<Set>();
  for (const auto& s : *subs_)
    if (s != sub) next->push_back(s);
  subs_ = std::move(next);
}

size_t EventBus::subscriber_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_->size();
}

void EventBus::publish(const std::string& kind, const Json& data) noexcept {
  try {
    if (!delivering()) return;
    std::shared_ptr<const Set> subs;
    {
      std::lock_guard<std::mutex> lock(mu_);
      subs = subs_;
    }
    if (subs->empty()) return;
    Json env{{"type", kind}, {"data", data.is_null() ? Json::object() : data}, {"ts", now()}};
    // Serialized once; all subscribers share the same immutable text.
    Envelope text = std::make_shared<const std::string>(dump_json(env));
    for (const auto& s : *subs) s->offer(text);
  } catch (...) {
    // Publishing never fails its caller.
  }
}

void event(const std::string& type, const Json& data) { BUS.publish(type, data); }

}  // namespace qiva::server
