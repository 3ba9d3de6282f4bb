#include "base/acceptor.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/runtime.h"
#include "descriptors.h"
#include "log_capture.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Sets the soft descriptor limit for one test and puts the old one back at its end.
struct SoftLimit {
  rlimit saved{};
  SoftLimit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  bool set(rlim_t soft) {
    rlimit limit = saved;
    limit.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  static rlimit now() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
  }
};

TEST(DescriptorBudget, TheRestOfTheProgramKeepsAQuarterOfTheLimitAndAtLeast256) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {100, 256}, {512, 256}, {1024, 256}, {1027, 256}, {1028, 257}, {4096, 1024}, {20000, 5000},
  };
  for (const auto& [limit, kept] : cases)
    EXPECT_EQ(DescriptorBudget::reserve_for(limit), kept) << limit;
}

TEST(DescriptorLimit, RaisingItTakesTheHardOne) {
  SoftLimit limit;
  ASSERT_TRUE(limit.set(256));
  raise_descriptor_limit();
  const rlimit now = SoftLimit::now();
  EXPECT_EQ(now.rlim_cur, now.rlim_max);
}

TEST(Within, GivesTheStageResultOrNothingAtTheDeadline) {
  asio::io_context io;
  auto quick = []() -> asio::awaitable<int> { co_return 7; };
  auto slow = []() -> asio::awaitable<int> {
    asio::steady_timer wait(co_await asio::this_coro::executor, 10s);
    co_await wait.async_wait(asio::use_awaitable);
    co_return 8;
  };
  auto got_quick = asio::co_spawn(io, within(1s, quick()), asio::use_future);
  auto got_slow = asio::co_spawn(io, within(50ms, slow()), asio::use_future);
  const auto began = std::chrono::steady_clock::now();
  io.run();
  EXPECT_EQ(got_quick.get(), std::optional<int>(7));
  EXPECT_EQ(got_slow.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // the slow stage was cancelled
}

// A connection's handler that lasts until its client sends a byte or closes.
asio::awaitable<void> until_the_client_sends_or_closes(asio::ip::tcp::socket socket, HeadArrived) {
  char byte;
  asio::error_code ec;
  co_await socket.async_read_some(asio::buffer(&byte, 1),
                                  asio::redirect_error(asio::use_awaitable, ec));
}

// How many connections wait in the listen queue of this process's socket listening on `port`: the
// kernel reports a listening socket's queue as its unacknowledged count. Clients that connect one
// after another from one thread may still reach the queue in another order on a busy machine.
std::size_t waiting_to_be_accepted(std::uint16_t port) {
  const int fd = testing::listening_descriptor(port);
  tcp_info info{};
  socklen_t info_size = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) != 0) return 0;
  return info.tcpi_unacked;
}

// Waits (without a tight bound: the machine may be busy) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(LoopbackAcceptor, ReportsOnceWhenABurstHasEnded) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  std::atomic<int> ended{0};
  AcceptorLimits limits;
  limits.burst_size = 4;
  limits.burst_quiet = 1;
  limits.burst_ended = [&] { ++ended; };
  auto bound = LoopbackAcceptor::bind(io.get_executor(), 0, limits);
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  // Each connection lasts until its client closes.
  acceptor->start(until_the_client_sends_or_closes, nullptr, "acceptor-test");
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  auto open = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) clients.emplace_back(io).connect(at);
    return eventually([&] { return acceptor->open_connections() == clients.size(); });
  };
  auto close = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) clients.pop_front();
    return eventually([&] { return acceptor->open_connections() == clients.size(); });
  };

  ASSERT_TRUE(open(4));
  ASSERT_TRUE(close(2));
  EXPECT_EQ(ended, 0) << "two still open is no quiet yet";
  ASSERT_TRUE(close(1));
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(close(1));
  ASSERT_TRUE(open(3));
  ASSERT_TRUE(close(3));
  EXPECT_EQ(ended, 1) << "the end of a burst is told once, and three at once are no burst";
  ASSERT_TRUE(open(5));
  ASSERT_TRUE(close(5));
  EXPECT_EQ(ended, 2);

  acceptor->stop();
  work.reset();
  loop.join();
}

// The proxy puts each connection on a loop of its own thread: its handler starts there and every
// wait for its socket resumes there, while the accept loop stays on the acceptor's executor.
TEST(LoopbackAcceptor, RunsEachConnectionWhereThePlacementPutsIt) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  asio::io_context connections;
  auto connections_work = asio::make_work_guard(connections);
  std::thread connections_loop([&] { connections.run(); });
  const auto placed_thread = connections_loop.get_id();

  std::atomic<int> placed{0};
  std::atomic<int> on_placed_thread{0};
  auto bound = LoopbackAcceptor::bind(io.get_executor(), 0, {}, [&] {
    ++placed;
    return asio::any_io_executor(connections.get_executor());
  });
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  acceptor->start(
      [&](asio::ip::tcp::socket socket, HeadArrived head) -> asio::awaitable<void> {
        if (std::this_thread::get_id() == placed_thread) ++on_placed_thread;
        co_await until_the_client_sends_or_closes(std::move(socket), std::move(head));
        if (std::this_thread::get_id() == placed_thread) ++on_placed_thread;
      },
      nullptr, "acceptor-test");

  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 3; ++i) clients.emplace_back(io).connect(at);
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 3; }));
  for (auto& client : clients) asio::write(client, asio::buffer("x", 1));
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 0; }));
  // The accept loop asks once ahead: the fourth placement waits for the next client.
  EXPECT_EQ(placed, 4);
  EXPECT_EQ(on_placed_thread, 6) << "each handler starts and resumes on the placed loop";

  acceptor->stop();
  work.reset();
  connections_work.reset();
  loop.join();
  connections_loop.join();
}

// The program's end may come while the proxy still has connections open on the runtime's
// connection loops: the loops go before the pool, and what the pool then lets go of (the accept
// loop, the acceptor and its list of connections) must not reach into the loops gone before it.
TEST(LoopbackAcceptor, ARuntimeEndingWithConnectionsOpenOnItsLoopsEndsCleanly) {
  auto runtime = std::make_unique<Runtime>(2, Runtime::kShutdownBound, 2);
  auto bound = LoopbackAcceptor::bind(runtime->executor(), 0, {},
                                      [&runtime] { return runtime->connection_executor(); });
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = std::move(*bound);
  acceptor->start(until_the_client_sends_or_closes, nullptr, "acceptor-test");
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(io).connect(at);
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 4; }));
  const std::weak_ptr<LoopbackAcceptor> watched = acceptor;
  acceptor.reset();  // only the runtime's pending work holds it now
  EXPECT_TRUE(runtime->shutdown());
  runtime.reset();
  EXPECT_TRUE(watched.expired());
}

// A request head of one line: the line once it is in (and told), or nothing.
asio::awaitable<std::optional<std::string>> head_line(asio::ip::tcp::socket& socket,
                                                      const HeadArrived& head_arrived) {
  std::string line;
  asio::error_code ec;
  co_await asio::async_read_until(socket, asio::dynamic_buffer(line), '\n',
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  head_arrived();
  co_return line;
}

// Answers "in" and stays until the client closes.
asio::awaitable<void> in_then_hold(asio::ip::tcp::socket socket, HeadArrived head_arrived) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer("in\n", 3),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_await until_the_client_sends_or_closes(std::move(socket), std::move(head_arrived));
}

// A connection whose request head is one line: once the line is in it answers "in" and stays
// until its client closes.
asio::awaitable<void> line_then_hold(asio::ip::tcp::socket socket, HeadArrived head_arrived) {
  const auto line = co_await head_line(socket, head_arrived);
  if (line) co_await in_then_hold(std::move(socket), std::move(head_arrived));
}

// A blocking client of the test's own.
struct Client {
  asio::ip::tcp::socket socket;
  Client(asio::io_context& io, std::uint16_t port) : socket(io) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void send_head() { asio::write(socket, asio::buffer("head\n", 5)); }
  // Whether the server's side has taken in all that was sent (its kernel acknowledged it) within
  // `limit`: only then does a server that accepts the connection find it waiting. On a busy
  // machine the bytes may still be on their way when a write has returned.
  bool sent_arrived_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int queued = 0;  // what the socket still holds: not sent yet, or not acknowledged
      if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) == 0 && queued == 0) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Whether the server answers (true) or closes (false) within `limit`; empty when neither.
  std::optional<bool> outcome_within(std::chrono::milliseconds limit) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char answer[64];
    return ::recv(socket.native_handle(), answer, sizeof answer, 0) > 0;
  }
  bool closed_within(std::chrono::milliseconds limit) { return outcome_within(limit) == false; }
  // The next line the server answers (empty when it closes first, or sends none within `limit`).
  std::string reply_within(std::chrono::milliseconds limit) {
    std::string line;
    for (char c; line.empty() || line.back() != '\n'; line += c) {
      pollfd p{socket.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 ||
          ::recv(socket.native_handle(), &c, 1, 0) != 1)
        return {};
    }
    return line;
  }
  bool still_open() { return !outcome_within(100ms).has_value(); }
};

// A client in the listen queue of `port` behind those already there, its request sent (and
// arrived) when `with_request`: a server that takes the queue then meets them in this order.
Client queued(asio::io_context& io, std::uint16_t port, bool with_request) {
  const std::size_t ahead = waiting_to_be_accepted(port);
  Client client(io, port);
  if (with_request) {
    client.send_head();
    EXPECT_TRUE(client.sent_arrived_within(5s));
  }
  EXPECT_TRUE(eventually([&] { return waiting_to_be_accepted(port) == ahead + 1; }));
  return client;
}

// An io_context run on a thread of its own for one test.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
};

// `handlers_started`, when given, counts the connections whose handler has begun: by then each is
// on its budget's list of connections waiting for their heads, in the order they began.
std::shared_ptr<LoopbackAcceptor> serve(Loop& loop, AcceptorLimits limits,
                                        std::shared_ptr<std::atomic<int>> handlers_started = {}) {
  auto bound = LoopbackAcceptor::bind(loop.io.get_executor(), 0, std::move(limits));
  EXPECT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  acceptor->start(
      [handlers_started](asio::ip::tcp::socket socket,
                         HeadArrived head_arrived) -> asio::awaitable<void> {
        if (handlers_started) ++*handlers_started;
        co_await line_then_hold(std::move(socket), std::move(head_arrived));
      },
      nullptr, "acceptor-test");
  return acceptor;
}

// At its cap a newcomer pushes out the oldest connection that is still waiting for its request
// head, never one whose head is in; when every connection is past its head, the newcomer waits
// until one ends.
TEST(LoopbackAcceptor, AtItsCapANewcomerPushesOutTheOldestConnectionStillWaitingForItsHead) {
  Loop loop;
  AcceptorLimits limits;
  limits.max_connections = 3;
  auto acceptor = serve(loop, limits);
  asio::io_context io;
  const auto port = acceptor->port();

  Client talking(io, port);
  talking.send_head();
  ASSERT_EQ(talking.outcome_within(10s), true);
  Client first_silent(io, port);
  Client second_silent(io, port);
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 3; }));
  Client newcomer(io, port);
  EXPECT_TRUE(first_silent.closed_within(10s));
  EXPECT_TRUE(talking.still_open());
  EXPECT_TRUE(second_silent.still_open());
  newcomer.send_head();
  EXPECT_EQ(newcomer.outcome_within(10s), true);

  Client next(io, port);
  EXPECT_TRUE(second_silent.closed_within(10s));
  next.send_head();
  EXPECT_EQ(next.outcome_within(10s), true);

  // Every connection is past its head now: a newcomer waits for one of them to end.
  Client waiting(io, port);
  waiting.send_head();
  EXPECT_FALSE(waiting.outcome_within(300ms).has_value());
  EXPECT_EQ(acceptor->open_connections(), 3u);
  talking.socket.close();
  EXPECT_EQ(waiting.outcome_within(10s), true);
  EXPECT_TRUE(newcomer.still_open());
  EXPECT_TRUE(next.still_open());
  acceptor->stop();
}

// With a deferral the system holds back a client that connects and sends nothing, so a client
// that asks never waits behind it; the silent one is handed over once its deferral is over.
TEST(LoopbackAcceptor, ASilentClientIsHeldBackUntilItsDeferralEnds) {
  Loop loop;
  AcceptorLimits limits;
  limits.max_connections = 2;
  limits.defer_accept = 1s;
  auto acceptor = serve(loop, limits);
  asio::io_context io;

  Client silent(io, acceptor->port());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(acceptor->open_connections(), 0u);
  Client asking(io, acceptor->port());
  asking.send_head();
  EXPECT_EQ(asking.outcome_within(10s), true);
  EXPECT_EQ(acceptor->open_connections(), 1u);
  EXPECT_TRUE(eventually([&] { return acceptor->open_connections() == 2; }));
  EXPECT_TRUE(silent.still_open());
  acceptor->stop();
}

// A server of `line_then_hold` connections whose accept loop and connections' loop stand still
// until let go: clients wait in the listen queue until it accepts, and handlers have their first
// turn only once it serves.
struct StandingServer {
  Loop loop;
  Loop connections;
  std::shared_ptr<LoopbackAcceptor> acceptor;
  std::promise<void> accepting, serving;
  bool accepted = false, served = false;

  explicit StandingServer(AcceptorLimits limits) {
    auto bound = LoopbackAcceptor::bind(loop.io.get_executor(), 0, limits, [this] {
      return asio::any_io_executor(connections.io.get_executor());
    });
    EXPECT_TRUE(bound) << bound.error();
    acceptor = *bound;
    acceptor->start(line_then_hold, nullptr, "acceptor-test");
    // Both loops are held before any client comes: on a busy machine a loop's thread may not
    // have run at all yet, and the accept loop's first turn would then take whoever came.
    std::promise<void> accept_held, serve_held;
    asio::post(loop.io, [&accept_held, busy = accepting.get_future().share()] {
      accept_held.set_value();
      busy.wait();
    });
    asio::post(connections.io, [&serve_held, busy = serving.get_future().share()] {
      serve_held.set_value();
      busy.wait();
    });
    accept_held.get_future().wait();
    serve_held.get_future().wait();
  }
  ~StandingServer() {
    accept();
    serve();
    acceptor->stop();
  }
  void accept() {
    if (!std::exchange(accepted, true)) accepting.set_value();
  }
  void serve() {
    if (!std::exchange(served, true)) serving.set_value();
  }
};

// While the loop takes newcomers, a client that came with its request may not have had its
// handler's first turn yet: those that came silent are pushed out first, however young.
TEST(LoopbackAcceptor, ClientsThatCameSilentArePushedOutFirst) {
  AcceptorLimits limits;
  limits.max_connections = 2;
  StandingServer server(limits);
  asio::io_context io;
  const auto port = server.acceptor->port();
  Client asking = queued(io, port, true);
  Client first_silent = queued(io, port, false);
  Client second_silent = queued(io, port, false);
  server.accept();
  const bool all_taken = eventually([&] { return server.acceptor->open_connections() == 3; });
  server.serve();
  EXPECT_TRUE(all_taken) << server.acceptor->open_connections() << " open";

  EXPECT_EQ(asking.outcome_within(10s), true);
  EXPECT_TRUE(first_silent.closed_within(10s));
  EXPECT_TRUE(second_silent.still_open());
}

// A client that came with its request is not pushed out before its handler has had time for a
// first look at it: a newcomer waits meanwhile.
TEST(LoopbackAcceptor, AClientThatCameWithItsRequestHasTimeForAFirstLook) {
  AcceptorLimits limits;
  limits.max_connections = 1;
  limits.first_look = 30s;
  StandingServer server(limits);
  asio::io_context io;
  const auto port = server.acceptor->port();
  Client asking = queued(io, port, true);
  Client silent = queued(io, port, false);
  server.accept();
  ASSERT_TRUE(eventually([&] { return server.acceptor->open_connections() == 1; }));
  EXPECT_TRUE(silent.still_open());
  EXPECT_EQ(server.acceptor->open_connections(), 1u) << "the newcomer waits";
  server.serve();
  EXPECT_EQ(asking.outcome_within(10s), true);
  EXPECT_TRUE(silent.still_open());
}

// Figures of a process whose limit leaves room for `room` descriptors beside its reserve.
DescriptorBudget::Figures room_for(std::shared_ptr<std::atomic<std::size_t>> room) {
  return {[] { return std::size_t{1024}; },
          [room] { return 1024 - DescriptorBudget::reserve_for(1024) - room->load(); }};
}

// Limits for a server bound by half of a budget with room for 8 descriptors.
AcceptorLimits half_of_eight() {
  AcceptorLimits limits;
  limits.max_connections = 0;
  limits.budget =
      std::make_shared<DescriptorBudget>(room_for(std::make_shared<std::atomic<std::size_t>>(8)));
  limits.share = 0.5;
  return limits;
}

// Two servers share one budget, each with its share of it: a newcomer at either pushes out that
// server's own oldest connection still waiting for its head, never one of the other server, even
// one that has waited longer.
TEST(LoopbackAcceptor, ServersSharingABudgetEachKeepTheirShare) {
  Loop loop;
  const AcceptorLimits one_each = half_of_eight();
  const auto budget = one_each.budget;
  AcceptorLimits two_each = one_each;
  two_each.descriptors_per_connection = 2;
  const auto started = std::make_shared<std::atomic<int>>(0);
  auto small = serve(loop, one_each, started);
  auto large = serve(loop, two_each, started);
  asio::io_context io;

  // The large server's clients are the oldest silent ones of both.
  Client large_1(io, large->port());
  ASSERT_TRUE(eventually([&] { return *started == 1; }));
  Client large_2(io, large->port());
  ASSERT_TRUE(eventually([&] { return budget->held() == 4 && *started == 2; }));
  std::list<Client> small_ones;
  for (int i = 1; i <= 4; ++i) {
    small_ones.emplace_back(io, small->port());
    ASSERT_TRUE(eventually([&] { return *started == 2 + i; }));
  }
  ASSERT_TRUE(eventually([&] { return budget->held() == 8; }));

  // A flood at the small server only ever pushes out its own.
  for (int i = 0; i < 3; ++i) {
    small_ones.emplace_back(io, small->port());
    EXPECT_TRUE(small_ones.front().closed_within(10s)) << i;
    small_ones.pop_front();
  }
  EXPECT_TRUE(large_1.still_open());
  EXPECT_TRUE(large_2.still_open());

  // A newcomer at the large server finds room in its own share.
  Client large_3(io, large->port());
  EXPECT_TRUE(large_1.closed_within(10s));
  large_3.send_head();
  EXPECT_EQ(large_3.outcome_within(10s), true);
  EXPECT_TRUE(large_2.still_open());
  for (auto& client : small_ones) EXPECT_TRUE(client.still_open());
  EXPECT_TRUE(eventually([&] { return budget->held() == 8; })) << budget->held();

  small->stop();
  large->stop();
  EXPECT_TRUE(eventually([&] { return budget->held() == 0; }));
}

// Alone on its budget, a server still holds no more than its share: the rest is another's.
TEST(LoopbackAcceptor, AServerAloneTakesNoMoreThanItsShare) {
  Loop loop;
  const AcceptorLimits limits = half_of_eight();
  const auto budget = limits.budget;
  auto acceptor = serve(loop, limits);
  asio::io_context io;

  std::list<Client> clients;
  for (int i = 0; i < 6; ++i) clients.emplace_back(io, acceptor->port());
  auto client = clients.begin();
  EXPECT_TRUE((client++)->closed_within(10s));
  EXPECT_TRUE((client++)->closed_within(10s));
  while (client != clients.end()) EXPECT_TRUE((client++)->still_open());
  EXPECT_TRUE(eventually([&] { return acceptor->open_connections() == 4; }));
  EXPECT_EQ(budget->held(), 4u);
  acceptor->stop();
}

// A connection whose head is "tunnel" asks to become a tunnel ("tunnel" when it may, "full" and
// the end when not) and then lasts until its client closes, each byte it receives counting as
// use; any other head is answered "in" and held.
asio::awaitable<void> tunnel_or_hold(asio::ip::tcp::socket socket, HeadArrived head) {
  const auto line = co_await head_line(socket, head);
  if (!line) co_return;
  if (*line != "tunnel\n") {
    co_await in_then_hold(std::move(socket), std::move(head));
    co_return;
  }
  asio::error_code ec;
  const bool opened = head.open_tunnel();
  const std::string_view answer = opened ? "tunnel\n" : "full\n";
  co_await asio::async_write(socket, asio::buffer(answer),
                             asio::redirect_error(asio::use_awaitable, ec));
  char byte;
  while (opened && !ec) {
    co_await socket.async_read_some(asio::buffer(&byte, 1),
                                    asio::redirect_error(asio::use_awaitable, ec));
    head.tunnel_used();
  }
}

// Tunnels hold no more than their share of the server's room, so the rest stays for new requests;
// a new tunnel takes the place of the one idle longest once that has been idle long enough, and
// is refused while every tunnel is in use.
TEST(LoopbackAcceptor, TunnelsKeepToTheirShareAndTheIdlestGivesWay) {
  Loop loop;
  AcceptorLimits limits;
  limits.max_connections = 4;
  limits.tunnel_share = 0.5;
  limits.tunnel_idle = 1s;
  auto bound = LoopbackAcceptor::bind(loop.io.get_executor(), 0, limits);
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  acceptor->start(tunnel_or_hold, nullptr, "acceptor-test");
  asio::io_context io;
  const auto port = acceptor->port();
  const auto ask = [&](Client& client, const char* head) {
    asio::write(client.socket, asio::buffer(head, std::strlen(head)));
    return client.reply_within(10s);
  };

  Client first(io, port), second(io, port);
  EXPECT_EQ(ask(first, "tunnel\n"), "tunnel\n");
  const auto second_opened = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(second, "tunnel\n"), "tunnel\n");
  Client refused(io, port);
  EXPECT_EQ(ask(refused, "tunnel\n"), "full\n") << "both tunnels were in use a moment ago";
  EXPECT_TRUE(refused.closed_within(10s));
  // The rest of the room serves requests.
  Client request(io, port);
  EXPECT_EQ(ask(request, "head\n"), "in\n");

  // Past the idle time the second tunnel carries a byte; the first, idle longest, gives way.
  std::this_thread::sleep_until(second_opened + 1400ms);
  asio::write(second.socket, asio::buffer("x", 1));
  std::this_thread::sleep_for(50ms);
  Client third(io, port);
  EXPECT_EQ(ask(third, "tunnel\n"), "tunnel\n");
  EXPECT_TRUE(first.closed_within(10s));
  EXPECT_TRUE(second.still_open());
  EXPECT_TRUE(request.still_open());
  acceptor->stop();
}

// Where the rest of the program leaves no room beside its reserve, a client waits in the listen
// queue; once descriptors come free it is served.
TEST(LoopbackAcceptor, ABudgetWithoutRoomLeavesTheReserveAlone) {
  Loop loop;
  auto room = std::make_shared<std::atomic<std::size_t>>(0);
  auto budget = std::make_shared<DescriptorBudget>(room_for(room));
  AcceptorLimits limits;
  limits.budget = budget;
  auto acceptor = serve(loop, limits);
  asio::io_context io;

  Client client(io, acceptor->port());
  client.send_head();
  EXPECT_FALSE(client.outcome_within(300ms).has_value());
  EXPECT_EQ(acceptor->open_connections(), 0u);
  *room = 1;
  EXPECT_EQ(client.outcome_within(10s), true);
  EXPECT_EQ(budget->held(), 1u);
  acceptor->stop();
}

// Under a flood of silent clients a newcomer is taken while the client it pushed out is still on
// its way out, and so is the next newcomer, within the descriptors lent for that: were each one to
// wait until the last pushed-out client had ended, a client that asks would wait behind every
// silent client of the listen queue. So for a server full by its cap as for one full by its share.
TEST(LoopbackAcceptor, NewcomersAreTakenWhileThoseTheyPushedOutAreStillClosing) {
  AcceptorLimits by_share;
  by_share.max_connections = 0;
  by_share.descriptors_per_connection = 2;
  by_share.budget =
      std::make_shared<DescriptorBudget>(room_for(std::make_shared<std::atomic<std::size_t>>(8)));
  AcceptorLimits by_cap;
  by_cap.max_connections = 4;
  for (const auto& [name, limits] : {std::pair{"share", by_share}, std::pair{"cap", by_cap}}) {
    SCOPED_TRACE(name);
    Loop loop;
    Loop connections;
    auto bound = LoopbackAcceptor::bind(loop.io.get_executor(), 0, limits, [&] {
      return asio::any_io_executor(connections.io.get_executor());
    });
    ASSERT_TRUE(bound) << bound.error();
    auto acceptor = *bound;
    std::atomic<int> begun{0};
    acceptor->start(
        [&](asio::ip::tcp::socket socket, HeadArrived head) {
          ++begun;
          return line_then_hold(std::move(socket), std::move(head));
        },
        nullptr, "acceptor-test");
    asio::io_context io;
    std::list<Client> silent;
    for (int i = 0; i < 4; ++i) silent.emplace_back(io, acceptor->port());
    ASSERT_TRUE(eventually([&] { return begun == 4 && acceptor->open_connections() == 4; }))
        << begun << " begun";

    // The connections' loop is busy: no pushed-out client ends until it is free again.
    std::promise<void> free_again;
    asio::post(connections.io, [busy = free_again.get_future().share()] { busy.wait(); });
    std::list<Client> newcomers;
    for (int i = 0; i < 3; ++i) newcomers.emplace_back(io, acceptor->port());
    const bool all_taken = eventually([&] { return acceptor->open_connections() == 7; });
    free_again.set_value();
    EXPECT_TRUE(all_taken) << acceptor->open_connections() << " open";

    auto oldest = silent.begin();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE((oldest++)->closed_within(10s)) << i;
    EXPECT_TRUE(oldest->still_open());
    for (auto& newcomer : newcomers) {
      newcomer.send_head();
      EXPECT_EQ(newcomer.outcome_within(10s), true);
    }
    acceptor->stop();
    if (limits.budget) {
      EXPECT_TRUE(eventually([&] { return limits.budget->held() == 0; }));
    }
  }
}

// A listening socket destroyed from outside (shut down through another descriptor of it, as a
// socket tool can destroy it) fails every accept at once: the server ends and says why, instead of
// retrying for ever while its port is free for anyone to take.
TEST(LoopbackAcceptor, EndsWhenItsListeningSocketIsGone) {
  testing::LogCapture logs;
  Loop loop;
  auto bound = LoopbackAcceptor::bind(loop.io.get_executor(), 0);
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  std::promise<std::optional<std::string>> ended;
  acceptor->start(
      line_then_hold, [&ended](std::optional<std::string> why) { ended.set_value(why); },
      "acceptor-test");
  asio::io_context io;
  Client served(io, acceptor->port());
  served.send_head();
  ASSERT_EQ(served.outcome_within(10s), true);

  ASSERT_TRUE(testing::destroy_listening_socket(acceptor->port()));
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(end.get(), std::optional<std::string>("Invalid argument"));
  EXPECT_EQ(logs.count(log::Level::Info, "accept error: Invalid argument"), 1u);
  EXPECT_TRUE(served.still_open()) << "the connections served go on to their own end";
  acceptor->stop();
}

}  // namespace
}  // namespace velmora
