#include "base/runtime.h"

#include <algorithm>

namespace velmora {

Runtime::Runtime(unsigned workers, std::chrono::milliseconds shutdown_bound)
    : shutdown_bound_(shutdown_bound),
      guard_(asio::make_work_guard(*io_)),
      timer_guard_(asio::make_work_guard(*timer_io_)) {
  finished_->threads.assign(workers + 1, false);
  const auto start = [this](asio::io_context& loop, std::size_t index) {
    workers_.emplace_back([&loop, index, finished = finished_] {
      loop.run();
      std::lock_guard lock(finished->mutex);
      finished->threads[index] = true;
      finished->changed.notify_all();
    });
  };
  workers_.reserve(workers + 1);
  for (unsigned i = 0; i < workers; ++i) start(*io_, i);
  start(*timer_io_, workers);
}

Runtime::~Runtime() {
  shutdown();
}

bool Runtime::shutdown() {
  if (workers_.empty()) return io_ != nullptr;  // already shut down
  guard_.reset();
  timer_guard_.reset();
  io_->stop();
  timer_io_->stop();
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
  }
  return joined_all;
}

unsigned Runtime::default_workers() {
  return std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velmora
