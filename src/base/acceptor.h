#pragma once
// The one lifecycle of the program's loopback servers (the PAC server, the intercepting proxy, the
// sign-in listener): an Asio acceptor on 127.0.0.1, an accept loop that survives running out of
// descriptors, a bound on the connections open at once, and a stop that closes the acceptor and
// cancels every open connection on the server's own executors. Nothing here ever blocks the
// caller: a stop only posts the work, and `on_end` tells when the accept loop has really ended.
//
// A server is full when it has as many connections as its own cap allows, or when its connections
// would take descriptors that the budget it shares with the other servers does not have. A
// newcomer at a full server pushes out the oldest connection that is still waiting for its request
// head: that client has sent nothing the server can use, and queueing the newcomer behind it would
// let a few silent clients hold every other client up. Only when every connection is past its head
// does the newcomer wait in the listen queue, holding no descriptor of ours.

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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

class LoopbackAcceptor;
struct ServedConnection;  // one accepted connection of a loopback server

// The descriptors that the connections of the servers sharing it may hold together: what is free
// below the soft descriptor limit, less a reserve that the rest of the program keeps, so that the
// settings store, the log, the HTTP client, child processes and the web views' channels still get
// descriptors while the servers are flooded. Each connection counts for as many descriptors as its
// server may make it hold.
class DescriptorBudget {
 public:
  // What the budget is worked out from: the soft descriptor limit and the descriptors open now.
  struct Figures {
    std::function<std::size_t()> limit;
    std::function<std::size_t()> open;
  };
  static Figures of_this_process();

  explicit DescriptorBudget(Figures figures = of_this_process());

  // What the rest of the program keeps under `limit`: a quarter of it, and at least 256.
  static std::size_t reserve_for(std::size_t limit);

  // The descriptors the connections count for now.
  std::size_t held() const;

 private:
  friend class LoopbackAcceptor;
  friend class HeadArrived;

  // Takes `n` descriptors when they fit; otherwise `waiter` is woken at the next give-back.
  bool take(std::size_t n, const std::shared_ptr<LoopbackAcceptor>& waiter);
  void give_back(std::size_t n);
  // A connection whose handler has begun: until its head is in, a newcomer may push it out.
  void enlist(const std::shared_ptr<ServedConnection>& connection);
  void head_arrived(ServedConnection& connection);
  // Pushes the connection out when it is still waiting for its head; whether it did.
  bool drop(ServedConnection& connection);
  // Pushes out the oldest connections still waiting for their heads, of any server, until what
  // they will give back covers `n` descriptors.
  void make_room(std::size_t n);
  // Gives back what an ended connection counted for.
  void release(ServedConnection& connection);

  void wake_waiters(std::unique_lock<std::mutex> lock);

  const Figures figures_;
  mutable std::mutex mutex_;  // guards everything below and the connections' states
  std::size_t capacity_ = 0;  // worked out anew whenever no connection holds any
  std::size_t held_ = 0;
  std::size_t releasing_ = 0;  // of connections pushed out that have not ended yet
  std::uint64_t enlisted_ = 0;
  std::map<std::uint64_t, std::weak_ptr<ServedConnection>> waiting_for_head_;  // oldest first
  std::vector<std::weak_ptr<LoopbackAcceptor>> waiters_;
};

// Handed to each connection's handler, which calls it once the client's request head is in. Until
// then the connection is one that a newcomer may push out.
class HeadArrived {
 public:
  explicit HeadArrived(std::shared_ptr<ServedConnection> connection);
  void operator()() const;

 private:
  std::shared_ptr<ServedConnection> connection_;
};

struct AcceptorLimits {
  // Connections this server serves at once; zero leaves the bound to the budget alone.
  std::size_t max_connections = 64;
  // Descriptors each connection may hold (the proxy holds the client's and the upstream's).
  std::size_t descriptors_per_connection = 1;
  // Shared with the other servers; none for a server bounded by its own cap alone.
  std::shared_ptr<DescriptorBudget> budget;
  // The pause after a failed accept (out of descriptors and the like) before the next try, and
  // the longest a newcomer waits before the server looks for room again.
  std::chrono::milliseconds accept_retry{100};
  // A burst is `burst_size` connections or more open at once; once those open have fallen to
  // `burst_quiet` or fewer, `burst_ended` is called (on the acceptor's strand), once per burst.
  std::size_t burst_size = 256;
  std::size_t burst_quiet = 16;
  std::function<void()> burst_ended;
};

// Raises the soft descriptor limit to the hard one, so that the budget has room.
void raise_descriptor_limit();

// Runs `stage` with a deadline: empty when the deadline came first (the stage is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                         asio::awaitable<T> stage);

class LoopbackAcceptor : public std::enable_shared_from_this<LoopbackAcceptor> {
 public:
  // Serves one accepted connection; runs on a strand of its own (or where the placement puts it)
  // and is cancelled by a stop, or when a newcomer pushes it out before its head has arrived.
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket, HeadArrived)>;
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
  friend class DescriptorBudget;
  asio::awaitable<void> accept_loop(Handler handler, OnEnd on_end, std::string log_target);
  // Takes the room for one more connection (strand only); false when the server is full.
  bool take_room();
  // Pushes out what a newcomer may push out when the server is full (strand only).
  void make_room();
  // The next client of the listen queue, close-on-exec, without waiting (strand only): `ec` is
  // `would_block` when none is there.
  asio::ip::tcp::socket accept_now(const asio::any_io_executor& executor, asio::error_code& ec);
  // Whether a client waits in the listen queue now (strand only).
  bool client_waiting();
  void finished(const std::shared_ptr<ServedConnection>& connection);
  // Room may have come free elsewhere: look again.
  void wake();

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;  // the acceptor and the connection set
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer slot_freed_;  // wakes an accept loop that waits for room
  AcceptorLimits limits_;
  Placement place_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::atomic<std::size_t> open_{0};
  std::size_t peak_ = 0;  // the most connections open at once since the last burst ended
  std::vector<std::shared_ptr<ServedConnection>> connections_;  // oldest first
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
