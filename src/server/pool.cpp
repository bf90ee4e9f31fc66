/*
 * Runs queued tasks on detached threads whose number moves between a minimum and a maximum.
 * enqueue adds a task and may start a worker, workers take tasks in order, and shutdown lets them
 * drain the queue. Everything shared sits in State under one mutex, and each worker holds a
 * reference, so State can outlive the pool.
 */
#include "server/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qiva::server {

struct ElasticPool::State {
  std::mutex mu;
  std::condition_variable cv;
  // Separate from cv, so a notify_one for a new task cannot wake the thread waiting in shutdown.
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;
  size_t min = 0, max = 0, total = 0, idle = 0;
  bool stopping = false;
};

static void work(std::shared_ptr<ElasticPool::State> s) {
  std::unique_lock<std::mutex> lock(s->mu);
  while (true) {
    ++s->idle;
    bool got = s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    // Queued tasks still run while stopping. Otherwise, with a minimum of 2 and a total of 3, one
    // timed-out worker leaves and the next stays.
    if (s->queue.empty() && (s->stopping || (!got && s->total > s->min))) break;
    if (s->queue.empty()) continue;
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    // An exception escaping a detached thread would terminate the process.
    try {
      fn();
    } catch (...) {
    }
    // Destroys the task's captures before the mutex is taken again.
    fn = nullptr;
    lock.lock();
  }
  --s->total;
  s->done_cv.notify_all();
}

// The caller must hold the mutex, since total changes here.
static void spawn(const std::shared_ptr<ElasticPool::State>& s) {
  ++s->total;
  std::thread(work, s).detach();
}

ElasticPool::ElasticPool(size_t min_threads, size_t max_threads) : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->min = min_threads;
  state_->max = max_threads;
  for (size_t i = 0; i < min_threads; ++i) spawn(state_);
}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // A task offered after shutdown is dropped silently.
  if (state_->stopping) return;
  state_->queue.push_back(std::move(fn));
  // With two idle workers, a third waiting task makes 3 > 2 and starts a thread.
  if (state_->queue.size() > state_->idle && state_->total < state_->max) spawn(state_);
  state_->cv.notify_one();
}

void ElasticPool::shutdown() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
  state_->done_cv.wait_for(lock, std::chrono::seconds(2), [&] { return state_->total == 0; });
}

}  // namespace qiva::server
