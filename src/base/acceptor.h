#pragma once
// The one lifecycle of the program's loopback servers (the PAC server, the intercepting proxy, the
// sign-in listener): an Asio acceptor on 127.0.0.1, an accept loop that survives running out of
// descriptors, a cap on the connections open at once, and a stop that closes the acceptor and
// cancels every open connection on the server's own executors. Nothing here ever blocks the
// caller: a stop only posts the work, and `on_end` tells when the accept loop has really ended.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

struct AcceptorLimits {
  // Connections served at once; further clients wait in the listen queue until one ends. Zero:
  // derived from the descriptor limit (see connection_cap).
  std::size_t max_connections = 0;
  // Descriptors each connection may hold (the proxy holds the client's and the upstream's).
  std::size_t descriptors_per_connection = 1;
  // The pause after a failed accept (out of descriptors and the like) before the next try.
  std::chrono::milliseconds accept_retry{100};
  // A burst is `burst_size` connections or more open at once; once those open have fallen to
  // `burst_quiet` or fewer, `burst_ended` is called (on the acceptor's strand), once per burst.
  std::size_t burst_size = 256;
  std::size_t burst_quiet = 16;
  std::function<void()> burst_ended;
};

// The most connections that fit below the soft descriptor limit, keeping a reserve for the rest of
// the program.
std::size_t connection_cap(std::size_t descriptors_per_connection);

// Raises the soft descriptor limit to the hard one, so that the caps above have room.
void raise_descriptor_limit();

// Runs `stage` with a deadline: empty when the deadline came first (the stage is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                         asio::awaitable<T> stage);

class LoopbackAcceptor : public std::enable_shared_from_this<LoopbackAcceptor> {
 public:
  // Serves one accepted connection; runs on a strand of its own (or where the placement puts it)
  // and is cancelled by a stop.
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;
  // Gives each accepted connection the executor it runs on, which must run one handler at a
  // time (a loop of one thread does).
  using Placement = std::function<asio::any_io_executor()>;
  // Why the accept loop ended: empty after a stop, otherwise the error that ended it.
  using OnEnd = std::function<void(std::optional<std::string> error)>;

  // Binds 127.0.0.1:`port` (0: any free port). Address reuse lets a restart bind while the last
  // run's connections linger; a second live listener on the port is still refused. The acceptor
  // runs on `executor`, and so do the connections unless `place` puts them elsewhere.
  static Result<std::shared_ptr<LoopbackAcceptor>> bind(asio::any_io_executor executor,
                                                        std::uint16_t port,
                                                        AcceptorLimits limits = {},
                                                        Placement place = {});

  // Starts the accept loop. `log_target` names the log of a refused accept, which is written once
  // for each run of failures, not for each attempt.
  void start(Handler handler, OnEnd on_end, std::string log_target);

  // Closes the acceptor and cancels every open connection; returns at once.
  void stop();

  std::uint16_t port() const { return port_; }
  std::size_t open_connections() const { return open_.load(); }

  LoopbackAcceptor(asio::any_io_executor executor, AcceptorLimits limits, Placement place);

 private:
  struct Connection;
  asio::awaitable<void> accept_loop(Handler handler, OnEnd on_end, std::string log_target);
  void finished(const std::shared_ptr<Connection>& connection);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;  // the acceptor and the connection set
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer slot_freed_;  // wakes an accept loop that waits for a free slot
  AcceptorLimits limits_;
  Placement place_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::atomic<std::size_t> open_{0};
  std::size_t peak_ = 0;  // the most connections open at once since the last burst ended
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace velmora

template <class T>
asio::awaitable<std::optional<T>> velmora::within(std::chrono::steady_clock::duration limit,
                                                  asio::awaitable<T> stage) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(stage) || deadline.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::optional<T>(std::get<0>(std::move(first)));
  co_return std::nullopt;
}
