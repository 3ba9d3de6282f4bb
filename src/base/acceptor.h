#pragma once
// The one lifecycle of the program's loopback servers (the PAC server, the intercepting proxy, the
// sign-in listener): an Asio acceptor on 127.0.0.1, an accept loop that survives running out of
// descriptors and ends when its listening socket is gone, a bound on the connections open at once,
// and a stop that closes the acceptor and cancels every open connection on the server's own
// executors. Nothing here ever blocks the caller: a stop only posts the work, and `on_end` tells
// when the accept loop has really ended, and why.
//
// Each server has room of its own: its cap on connections, and its share of the descriptors that
// the servers sharing a budget may hold. No other server takes that room or pushes a connection
// out of it, so a flood of one server never reaches the clients of another. A server is full when
// its connections fill its room. A newcomer at a full server pushes out the server's oldest
// connection that is still waiting for its request head (those that came silent first, and one
// that came with bytes only once its handler has had time to look at them): that client has sent
// nothing the server can use, and queueing the newcomer behind it would let a few silent clients
// hold every other client up. Only when every connection is past its head does the newcomer wait in
// the listen queue, holding no descriptor of ours.
//
// A server may have the system hold back clients that connect and send nothing (TCP_DEFER_ACCEPT),
// so that a flood of silent clients stays out of the listen queue, where every client that asks
// would wait behind it; the silent ones come once their deferral is over, and are treated as above.
//
// A connection that outlasts its request (the proxy's tunnels) moves into the tunnels' share of
// the server's room, which keeps the rest for the requests still to come: tunnels that nobody uses
// can fill only their own share, and there a new tunnel takes the place of the one idle longest.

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
// descriptors while the servers are flooded. Each server holds its share of it; each connection
// counts for as many descriptors as its server may make it hold.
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

  // A server's part of the room: `share` of it, worked out anew whenever no connection holds any.
  std::size_t part(double share);
  void take(std::size_t n);
  void give_back(std::size_t n);

  const Figures figures_;
  mutable std::mutex mutex_;  // guards what follows
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;
};

// Handed to each connection's handler, which tells through it how far the connection has come:
// called once the client's request head is in (until then a newcomer may push the connection out),
// and told when the connection becomes a tunnel.
class HeadArrived {
 public:
  HeadArrived(std::shared_ptr<ServedConnection> connection, std::weak_ptr<LoopbackAcceptor> server);
  void operator()() const;

  // The connection outlasts its request from here on: it takes room of the tunnels' share. When
  // that share is full, the tunnel idle longest gives way, if it has carried nothing for the
  // server's `tunnel_idle`; otherwise there is no room and the connection should end at once.
  bool open_tunnel() const;
  // Bytes went through the tunnel: it is in use.
  void tunnel_used() const;

 private:
  std::shared_ptr<ServedConnection> connection_;
  std::weak_ptr<LoopbackAcceptor> server_;
};

struct AcceptorLimits {
  // Connections this server serves at once; zero leaves the bound to the budget alone.
  std::size_t max_connections = 64;
  // Descriptors each connection may hold (the proxy holds the client's and the upstream's).
  std::size_t descriptors_per_connection = 1;
  // Shared with the other servers; none for a server bounded by its own cap alone.
  std::shared_ptr<DescriptorBudget> budget;
  // This server's part of the budget's room.
  double share = 1;
  // The part of this server's room that tunnels may hold, and how long a tunnel must have carried
  // nothing before a new one may take its place there.
  double tunnel_share = 1;
  std::chrono::milliseconds tunnel_idle{1000};
  // How long a client that came with bytes of its request is safe from being pushed out, so that
  // its handler has time for a first look at them.
  std::chrono::milliseconds first_look{500};
  // How long the system keeps a client that has connected but sent nothing before it hands the
  // client over all the same (zero: at once). Clients that ask at once are handed over at once;
  // silent ones, a flood of them included, then never stand in the listen queue before them.
  std::chrono::seconds defer_accept{0};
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
  // and is cancelled by a stop, when a newcomer pushes it out before its head has arrived, or when
  // a new tunnel takes the place of this idle one.
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket, HeadArrived)>;
  // Gives each accepted connection the executor it runs on, which must run one handler at a
  // time (a loop of one thread does).
  using Placement = std::function<asio::any_io_executor()>;
  // Why the accept loop ended: empty after a stop, otherwise the error that ended it (the listening
  // socket gone from under it: closed, shut down or destroyed).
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
  friend class HeadArrived;
  asio::awaitable<void> accept_loop(Handler handler, OnEnd on_end, std::string log_target);
  // The descriptors this server's connections may hold: its cap, and its part of the budget.
  std::size_t room() const;
  // Whether one more connection fits `room`, with `beyond` descriptors lent on top (strand only).
  bool fits(std::size_t room, std::size_t beyond) const;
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
  bool open_tunnel(const std::shared_ptr<ServedConnection>& connection);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;  // the acceptor and the connection set
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer slot_freed_;  // wakes an accept loop that waits for room
  const AcceptorLimits limits_;
  Placement place_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::atomic<std::size_t> open_{0};
  std::size_t peak_ = 0;  // the most connections open at once since the last burst ended
  std::vector<std::shared_ptr<ServedConnection>> connections_;  // oldest first
  std::size_t held_ = 0;       // descriptors the connections count for
  std::size_t releasing_ = 0;  // of those, what connections pushed out will give back
  std::mutex tunnels_mutex_;   // guards `tunnels_`
  std::vector<std::weak_ptr<ServedConnection>> tunnels_;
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
