#include "base/runtime.h"

#include <algorithm>

namespace velmora {

Runtime::Runtime(unsigned workers)
    : guard_(asio::make_work_guard(io_)), timer_guard_(asio::make_work_guard(timer_io_)) {
  workers_.reserve(workers + 1);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
  workers_.emplace_back([this] { timer_io_.run(); });
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  guard_.reset();
  timer_guard_.reset();
  io_.stop();
  timer_io_.stop();
  for (auto& w : workers_) {
    if (!w.joinable()) continue;
    // A worker that shuts the runtime down cannot join itself.
    if (w.get_id() == std::this_thread::get_id())
      w.detach();
    else
      w.join();
  }
  workers_.clear();
}

unsigned Runtime::default_workers() {
  return std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velmora
