#include "base/runtime.h"

#include <asio/steady_timer.hpp>

#include <algorithm>

namespace velmora {

Runtime::Runtime(unsigned workers, std::chrono::milliseconds shutdown_bound,
                 unsigned connection_loops)
    : shutdown_bound_(shutdown_bound),
      guard_(asio::make_work_guard(*io_)),
      timer_guard_(asio::make_work_guard(*timer_io_)) {
  connection_loops = std::max(1u, connection_loops);
  finished_->threads.assign(workers + 1 + connection_loops, false);
  const auto start = [this](asio::io_context& loop, std::size_t index) {
    workers_.emplace_back([&loop, index, finished = finished_] {
      loop.run();
      std::lock_guard lock(finished->mutex);
      finished->threads[index] = true;
      finished->changed.notify_all();
    });
  };
  workers_.reserve(workers + 1 + connection_loops);
  for (unsigned i = 0; i < workers; ++i) start(*io_, i);
  start(*timer_io_, workers);
  for (unsigned i = 0; i < connection_loops; ++i) {
    auto& loop = *connection_loops_.emplace_back(std::make_unique<asio::io_context>(1));
    // The loop's reactor (its epoll and event descriptors) is made now, with the loop: made on
    // the first connection, it could meet a process out of descriptors, inside an accept that
    // has no way to report that.
    asio::steady_timer{loop};
    connection_guards_.push_back(asio::make_work_guard(loop));
    start(loop, workers + 1 + i);
  }
}

asio::any_io_executor Runtime::connection_executor() {
  return connection_loops_[next_connection_loop_++ % connection_loops_.size()]->get_executor();
}

Runtime::~Runtime() {
  shutdown();
}

bool Runtime::shutdown() {
  if (workers_.empty()) return io_ != nullptr;  // already shut down
  guard_.reset();
  timer_guard_.reset();
  connection_guards_.clear();
  io_->stop();
  timer_io_->stop();
  for (auto& loop : connection_loops_) loop->stop();
  const auto self = std::this_thread::get_id();
  std::vector<bool> done;
  {
    std::unique_lock lock(finished_->mutex);
    finished_->changed.wait_for(lock, shutdown_bound_, [&] {
      for (std::size_t i = 0; i < workers_.size(); ++i)
        if (!finished_->threads[i] && workers_[i].get_id() != self) return false;
      return true;
    });
    done = finished_->threads;
  }
  bool joined_all = true;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (done[i]) {
      workers_[i].join();
      continue;
    }
    // A worker that shuts the runtime down cannot join itself; one still held by its work after
    // the bound is let go.
    workers_[i].detach();
    joined_all = false;
  }
  workers_.clear();
  if (!joined_all) {
    // Threads are still inside the loops: they must outlive this object.
    (void)io_.release();
    (void)timer_io_.release();
    for (auto& loop : connection_loops_) (void)loop.release();
  }
  return joined_all;
}

unsigned Runtime::default_connection_loops() {
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned Runtime::default_workers() {
  return std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velmora
