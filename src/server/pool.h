// A worker pool that grows when every worker is busy, so that long handlers
// and open event streams never hold up other requests. Idle workers above
// the minimum end after 30 s.
#pragma once
#include <httplib.h>

#include <functional>
#include <memory>

namespace qiva::server {

class ElasticPool : public httplib::TaskQueue {
 public:
  ElasticPool(size_t min_threads, size_t max_threads);
  ~ElasticPool() override;
  void enqueue(std::function<void()> fn) override;
  // Stops taking tasks and waits up to 2 s for idle workers to end; workers
  // still serving a connection finish on their own (they share the state).
  void shutdown() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qiva::server
