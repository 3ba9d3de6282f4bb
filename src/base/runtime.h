#pragma once
// The shared asynchronous runtime: one io_context run by a pool of worker threads. Background
// work (the intercepting proxy, downloads, text generation) runs here. Some of that work blocks a
// worker for a long time (a generation holds one for its whole run), so the pool is sized
// generously to keep the proxy served meanwhile. Work that must wake on time whatever the pool is
// doing (the countdown's ticks) runs on a second io_context with a thread of its own. Connections
// that carry bulk data (the proxy's) run on connection loops: io_contexts of one thread each.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

class Runtime {
 public:
  // How long shutdown() waits for work that holds a worker.
  static constexpr std::chrono::milliseconds kShutdownBound{3000};

  explicit Runtime(unsigned workers = default_workers(),
                   std::chrono::milliseconds shutdown_bound = kShutdownBound,
                   unsigned connection_loops = default_connection_loops());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return *io_; }
  asio::any_io_executor executor() { return io_->get_executor(); }
  // The loop of the timing thread: a timer that expires here wakes that thread directly, never
  // waiting for a free worker nor passing from one thread to another. Keep its handlers short.
  asio::any_io_executor timer_executor() { return timer_io_->get_executor(); }

  // One of the connection loops, handed out in turn. Everything a connection does on it runs on
  // that loop's one thread: a bulk transfer never passes from thread to thread, which on the
  // pool costs a wake-up of another worker and the warm caches at every wait for the socket.
  // Work given to a loop must not block it: the loop's other connections wait meanwhile.
  asio::any_io_executor connection_executor();

  void post(std::function<void()> work) { asio::post(*io_, std::move(work)); }

  // Starts a coroutine on the pool; it runs detached and must not let exceptions escape.
  template <class T>
  void spawn(asio::awaitable<T> task) {
    asio::co_spawn(*io_, std::move(task), asio::detached);
  }

  // Stops the workers, the timing thread and the connection loops and joins them; pending work
  // is dropped. Work that still holds a worker after the shutdown bound (a blocking transfer, a
  // generation) is left to end with the process: its thread is let go and the loops stay, so
  // that it never runs on freed memory. Answers whether every thread was joined.
  bool shutdown();

  static unsigned default_workers();
  // One loop a core.
  static unsigned default_connection_loops();

 private:
  // Which threads have left their loop; shared with the threads, which may outlive the runtime.
  struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> threads;
  };

  const std::chrono::milliseconds shutdown_bound_;
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // One thread runs it.
  std::unique_ptr<asio::io_context> timer_io_ = std::make_unique<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> timer_guard_;
  // Each run by a thread of its own.
  std::vector<std::unique_ptr<asio::io_context>> connection_loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> connection_guards_;
  std::atomic<std::size_t> next_connection_loop_{0};
  std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
  std::vector<std::thread> workers_;  // the pool, the timing thread, then the connection loops
};

// A one-shot channel: one value from a sender to a receiver, each on any thread. The receiver
// learns when the sender is gone without sending (its wait ends with no value).
template <class T>
using OneShotChannel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotChannel<T>> ch) : ch_(std::move(ch)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    close();
    ch_ = std::move(other.ch_);
    return *this;
  }
  ~OneShotSender() { close(); }

  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!ch_) return false;
    auto ch = std::move(ch_);
    const bool sent = ch->try_send(asio::error_code{}, std::move(value));
    return sent;
  }

 private:
  void close() {
    if (ch_) ch_->close();
    ch_.reset();
  }
  std::shared_ptr<OneShotChannel<T>> ch_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotChannel<T>> ch) : ch_(std::move(ch)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (ch_) ch_->close();
  }

  // Waits for the value; empty when the sender was dropped without sending. Keep one receive
  // pending rather than racing it against a timer and cancelling it: with this Asio release a
  // cancelled receive leaves the channel refusing every later send.
  asio::awaitable<std::optional<T>> receive() {
    asio::error_code ec;
    T value = co_await ch_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

  // Refuses any later send.
  void close() { ch_->close(); }

 private:
  std::shared_ptr<OneShotChannel<T>> ch_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(asio::any_io_executor ex) {
  auto ch = std::make_shared<OneShotChannel<T>>(ex, 1);
  return {OneShotSender<T>(ch), OneShotReceiver<T>(ch)};
}

}  // namespace velmora
