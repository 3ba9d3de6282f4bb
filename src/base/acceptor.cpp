#include "base/acceptor.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>

#include <algorithm>
#include <exception>
#include <limits>

#include "base/logging.h"
#include "base/sockets.h"

namespace velmora {
namespace {

using asio::ip::tcp;

// Descriptors of pushed-out connections that newcomers may take before those have closed: a
// newcomer need not wait for the loop of the client it pushed out, while the rest of the program
// keeps all of its reserve but these, and only for that moment.
constexpr std::size_t kBorrowedFromClosing = 32;

std::size_t soft_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The descriptors open in this process, not counting the one that lists them. A process that
// cannot even list them has none to spare: it counts as full.
std::size_t open_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return std::numeric_limits<std::size_t>::max();
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.') ++entries;
  ::closedir(listing);
  return entries > 0 ? entries - 1 : 0;
}

// Whether an accept's error says the listening socket itself is gone (closed, shut down or
// destroyed from outside, as a socket tool can): no later accept can succeed, and a server that
// retried would look alive while its port is free for anyone.
bool listener_gone(const asio::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::invalid_argument || ec == asio::error::not_socket;
}

}  // namespace

// One accepted connection: where it runs, the signal that cancels its handler, how far it has
// come, and when a tunnel last carried bytes.
struct ServedConnection : std::enable_shared_from_this<ServedConnection> {
  enum State { kWaitingForHead, kHeadIn, kTunnel, kPushedOut };
  using Clock = std::chrono::steady_clock;

  ServedConnection(asio::any_io_executor executor, std::size_t descriptors)
      : executor(std::move(executor)), descriptors(descriptors) {}

  bool change(State from, State to) { return state.compare_exchange_strong(from, to); }

  // Pushes the connection out when it is in state `from`: its handler is cancelled on its own
  // executor. Only a connection whose handler has begun is pushed out (the accept loop starts the
  // handler before it can push the connection out, and a tunnel has told of itself), so the
  // cancellation always finds it.
  bool push_out(State from) {
    if (!change(from, kPushedOut)) return false;
    asio::post(executor, [self = shared_from_this()] {
      self->cancel.emit(asio::cancellation_type::terminal);
    });
    return true;
  }

  void used() { last_used.store(Clock::now().time_since_epoch().count()); }
  Clock::duration idle() const {
    return Clock::now().time_since_epoch() - Clock::duration(last_used.load());
  }

  asio::any_io_executor executor;
  asio::cancellation_signal cancel;
  std::atomic<State> state{kWaitingForHead};
  std::atomic<Clock::rep> last_used{0};
  const std::size_t descriptors;
  // Strand only: when the connection was taken, whether its client had sent nothing yet then,
  // and whether it was pushed out to make room, its descriptors lent to newcomers.
  Clock::time_point taken;
  bool came_silent = false;
  bool lent = false;
};

DescriptorBudget::Figures DescriptorBudget::of_this_process() {
  return {soft_descriptor_limit, open_descriptors};
}

DescriptorBudget::DescriptorBudget(Figures figures) : figures_(std::move(figures)) {}

std::size_t DescriptorBudget::reserve_for(std::size_t limit) {
  return std::max<std::size_t>(256, limit / 4);
}

std::size_t DescriptorBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t DescriptorBudget::part(double share) {
  std::lock_guard lock(mutex_);
  // With no connection holding any, every descriptor open belongs to the rest of the program:
  // the room left is exact. While connections hold some, it stays as it was worked out then.
  if (held_ == 0) {
    const std::size_t limit = figures_.limit();
    const std::size_t kept = reserve_for(limit);
    const std::size_t open = figures_.open();
    capacity_ = limit > kept && limit - kept > open ? limit - kept - open : 0;
  }
  return static_cast<std::size_t>(static_cast<double>(capacity_) * share);
}

void DescriptorBudget::take(std::size_t n) {
  std::lock_guard lock(mutex_);
  held_ += n;
}

void DescriptorBudget::give_back(std::size_t n) {
  std::lock_guard lock(mutex_);
  held_ -= n;
}

HeadArrived::HeadArrived(std::shared_ptr<ServedConnection> connection,
                         std::weak_ptr<LoopbackAcceptor> server)
    : connection_(std::move(connection)), server_(std::move(server)) {}

void HeadArrived::operator()() const {
  connection_->change(ServedConnection::kWaitingForHead, ServedConnection::kHeadIn);
}

bool HeadArrived::open_tunnel() const {
  const auto server = server_.lock();
  return server && server->open_tunnel(connection_);
}

void HeadArrived::tunnel_used() const {
  connection_->used();
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

LoopbackAcceptor::LoopbackAcceptor(asio::any_io_executor executor, AcceptorLimits limits,
                                   Placement place)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      acceptor_(strand_),
      slot_freed_(strand_),
      limits_(std::move(limits)),
      place_(std::move(place)) {}

Result<std::shared_ptr<LoopbackAcceptor>> LoopbackAcceptor::bind(asio::any_io_executor executor,
                                                                 std::uint16_t port,
                                                                 AcceptorLimits limits,
                                                                 Placement place) {
  auto server = std::make_shared<LoopbackAcceptor>(executor, std::move(limits), std::move(place));
  asio::error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  auto& acceptor = server->acceptor_;
  open_socket(acceptor, at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The accept loop takes a client only when it has room for it, and asks without waiting.
  if (!ec) acceptor.native_non_blocking(true, ec);
  // A deferral is an optimisation: where the system refuses it, clients are taken as they come.
  if (!ec && server->limits_.defer_accept.count() > 0) {
    const int seconds = static_cast<int>(server->limits_.defer_accept.count());
    (void)::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
                       sizeof seconds);
  }
  if (!ec) server->port_ = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  return server;
}

void LoopbackAcceptor::start(Handler handler, OnEnd on_end, std::string log_target) {
  asio::co_spawn(strand_, accept_loop(std::move(handler), std::move(on_end), std::move(log_target)),
                 asio::detached);
}

std::size_t LoopbackAcceptor::room() const {
  const std::size_t n = limits_.descriptors_per_connection;
  std::size_t room = limits_.max_connections != 0 ? limits_.max_connections * n
                                                  : std::numeric_limits<std::size_t>::max();
  if (limits_.budget) room = std::min(room, limits_.budget->part(limits_.share));
  return room;
}

bool LoopbackAcceptor::fits(std::size_t room, std::size_t beyond) const {
  const std::size_t wanted = held_ + limits_.descriptors_per_connection;
  return wanted <= room || wanted - room <= beyond;
}

bool LoopbackAcceptor::take_room() {
  const std::size_t n = limits_.descriptors_per_connection;
  if (!fits(room(), std::min(releasing_, kBorrowedFromClosing))) return false;
  held_ += n;
  if (limits_.budget) limits_.budget->take(n);
  return true;
}

void LoopbackAcceptor::make_room() {
  // Newcomers may already hold what connections on their way out will give back (up to the
  // borrowed part): those count as room only for what has not been lent yet. So under a flood of
  // silent clients several are on their way out at once, and newcomers are taken as fast as the
  // listen queue brings them, not one for each connection that has ended. Once what is on its way
  // out covers all that may be borrowed, pushing out more would only close clients early.
  const std::size_t room = this->room();
  const auto enough = [&] {
    return fits(room, std::min(releasing_, kBorrowedFromClosing)) ||
           (releasing_ >= kBorrowedFromClosing && fits(room, releasing_));
  };
  // Those that came silent go first. A client that came with its request may have sent all it
  // needs while its handler has not had its first turn yet (the loops may be busy): it goes only
  // once its handler has had time for a first look at what came.
  const auto now = ServedConnection::Clock::now();
  for (const bool silent_only : {true, false}) {
    for (const auto& connection : connections_) {
      if (enough()) return;
      const bool may_go =
          silent_only ? connection->came_silent : now - connection->taken >= limits_.first_look;
      if (may_go && connection->push_out(ServedConnection::kWaitingForHead)) {
        connection->lent = true;
        releasing_ += connection->descriptors;
      }
    }
  }
}

tcp::socket LoopbackAcceptor::accept_now(const asio::any_io_executor& executor,
                                         asio::error_code& ec) {
  tcp::socket socket(executor);
  const int fd = detail::accept_descriptor(acceptor_.native_handle(), ec);
  if (fd < 0) return socket;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) ::close(fd);
  return socket;
}

bool LoopbackAcceptor::client_waiting() {
  pollfd listening{acceptor_.native_handle(), POLLIN, 0};
  return ::poll(&listening, 1, 0) > 0;
}

asio::awaitable<void> LoopbackAcceptor::accept_loop(Handler handler, OnEnd on_end,
                                                    std::string log_target) {
  auto self = shared_from_this();
  // Connections may outlive the loop: they share the handler.
  const auto serve = std::make_shared<const Handler>(std::move(handler));
  std::optional<std::string> ended_by;
  bool failing = false;
  std::shared_ptr<ServedConnection> connection;  // the next one, placed ahead
  while (!stopped_) {
    asio::error_code ec;
    // After an accept another client may well be waiting too: trying to take it costs less than
    // asking first. A full server asks the listen queue itself before it pushes anyone out: a
    // wake-up of the wait below may be stale, left by a client that an accept already took.
    bool room = take_room();
    if (!room && client_waiting()) {
      // Full, with a newcomer waiting: push out what may be pushed out. Without room even then,
      // look again once a connection of ours has ended, or after a moment in which descriptors
      // may have come free elsewhere.
      make_room();
      room = take_room();
      if (!room) {
        slot_freed_.expires_after(limits_.accept_retry);
        co_await slot_freed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
    }
    if (room) {
      // A placed connection runs on its loop as it is: a strand there would belong to the loop,
      // and this acceptor's list, which may outlive the loop at the program's end, would then
      // reach into it.
      if (!connection)
        connection = std::make_shared<ServedConnection>(
            place_ ? place_() : asio::make_strand(executor_), limits_.descriptors_per_connection);
      tcp::socket socket = accept_now(connection->executor, ec);
      if (!ec) {
        failing = false;
        asio::error_code unread;
        connection->came_silent = socket.available(unread) == 0;
        connection->taken = ServedConnection::Clock::now();
        connections_.push_back(connection);
        open_ = connections_.size();
        peak_ = std::max(peak_, connections_.size());
        asio::co_spawn(
            connection->executor,
            [self, connection, serve,
             socket = std::move(socket)]() mutable -> asio::awaitable<void> {
              try {
                co_await (*serve)(std::move(socket), HeadArrived(connection, self));
              } catch (const std::exception&) {
                // A cancelled handler may end by throwing; the connection is over either way.
              }
              self->finished(connection);
            },
            asio::bind_cancellation_slot(connection->cancel.slot(), asio::detached));
        connection = nullptr;
        continue;
      }
      held_ -= connection->descriptors;
      if (limits_.budget) limits_.budget->give_back(connection->descriptors);
      if (listener_gone(ec)) {
        // The server ends as one that could not bind: its owner hears why.
        if (!stopped_) log::info(log_target, "accept error: {}", ec.message());
        ended_by = ec.message();
        break;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        // Out of descriptors and the like: say so once, then keep trying at a gentle pace.
        if (!failing) log::info(log_target, "accept error: {}", ec.message());
        failing = true;
        asio::steady_timer pause(strand_, limits_.accept_retry);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
    }
    // Nobody waits, or the server is full and has yet to see a newcomer: wait for a client.
    co_await acceptor_.async_wait(tcp::acceptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_) break;
    if (listener_gone(ec)) {
      ended_by = ec.message();
      break;
    }
  }
  asio::error_code ignored;
  acceptor_.close(ignored);
  if (on_end) on_end(ended_by);
}

void LoopbackAcceptor::finished(const std::shared_ptr<ServedConnection>& connection) {
  if (limits_.budget) limits_.budget->give_back(connection->descriptors);
  if (connection->state == ServedConnection::kTunnel) {
    std::lock_guard lock(tunnels_mutex_);
    std::erase_if(tunnels_, [&](const auto& t) { return t.lock() == connection; });
  }
  asio::post(strand_, [self = shared_from_this(), connection] {
    auto& all = self->connections_;
    all.erase(std::remove(all.begin(), all.end(), connection), all.end());
    self->held_ -= connection->descriptors;
    if (connection->lent) self->releasing_ -= connection->descriptors;
    const auto& limits = self->limits_;
    if (self->peak_ >= limits.burst_size && all.size() <= limits.burst_quiet) {
      self->peak_ = all.size();
      if (limits.burst_ended) limits.burst_ended();
    }
    self->open_ = all.size();
    self->slot_freed_.cancel();
  });
}

bool LoopbackAcceptor::open_tunnel(const std::shared_ptr<ServedConnection>& connection) {
  const std::size_t n = limits_.descriptors_per_connection;
  const auto share = static_cast<std::size_t>(static_cast<double>(room()) * limits_.tunnel_share);
  std::lock_guard lock(tunnels_mutex_);
  std::erase_if(tunnels_, [](const auto& t) {
    const auto tunnel = t.lock();
    return !tunnel || tunnel->state != ServedConnection::kTunnel;
  });
  if ((tunnels_.size() + 1) * n > share) {
    // Full: the tunnel idle longest gives way, if it has been idle long enough.
    std::shared_ptr<ServedConnection> idlest;
    for (const auto& t : tunnels_)
      if (auto tunnel = t.lock(); tunnel && (!idlest || tunnel->idle() > idlest->idle()))
        idlest = std::move(tunnel);
    if (!idlest || idlest->idle() < limits_.tunnel_idle ||
        !idlest->push_out(ServedConnection::kTunnel))
      return false;
    std::erase_if(tunnels_, [&](const auto& t) { return t.lock() == idlest; });
  }
  if (!connection->change(ServedConnection::kHeadIn, ServedConnection::kTunnel)) return false;
  connection->used();
  tunnels_.push_back(connection);
  return true;
}

void LoopbackAcceptor::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopped_ = true;
    asio::error_code ignored;
    self->acceptor_.close(ignored);
    self->slot_freed_.cancel();
    for (auto& connection : self->connections_)
      asio::post(connection->executor,
                 [connection] { connection->cancel.emit(asio::cancellation_type::terminal); });
  });
}

}  // namespace velmora
