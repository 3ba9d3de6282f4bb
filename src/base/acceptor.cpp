#include "base/acceptor.h"

#include <dirent.h>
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

}  // namespace

// One accepted connection: where it runs, the signal that cancels its handler, and whether its
// request head is in. A connection with a budget changes its state under the budget's lock.
struct ServedConnection : std::enable_shared_from_this<ServedConnection> {
  enum State { kWaitingForHead, kHeadIn, kPushedOut };

  ServedConnection(asio::any_io_executor executor, std::size_t descriptors,
                   std::shared_ptr<DescriptorBudget> budget)
      : executor(std::move(executor)), descriptors(descriptors), budget(std::move(budget)) {}

  bool change(State from, State to) { return state.compare_exchange_strong(from, to); }

  // Pushes the connection out: its handler is cancelled on its own executor.
  bool push_out() {
    if (!change(kWaitingForHead, kPushedOut)) return false;
    asio::post(executor, [self = shared_from_this()] {
      self->cancel.emit(asio::cancellation_type::terminal);
    });
    return true;
  }

  asio::any_io_executor executor;
  asio::cancellation_signal cancel;
  std::atomic<State> state{kWaitingForHead};
  const std::size_t descriptors;
  const std::shared_ptr<DescriptorBudget> budget;
  std::uint64_t place = 0;  // in the budget's list of connections waiting for their heads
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

bool DescriptorBudget::take(std::size_t n, const std::shared_ptr<LoopbackAcceptor>& waiter) {
  std::lock_guard lock(mutex_);
  // With no connection holding any, every descriptor open belongs to the rest of the program:
  // the room left is exact. While connections hold some, it stays as it was worked out then.
  if (held_ == 0) {
    const std::size_t limit = figures_.limit();
    const std::size_t kept = reserve_for(limit);
    const std::size_t open = figures_.open();
    capacity_ = limit > kept && limit - kept > open ? limit - kept - open : 0;
  }
  if (held_ + n <= capacity_ + std::min(releasing_, kBorrowedFromClosing)) {
    held_ += n;
    return true;
  }
  const auto same = [&](const std::weak_ptr<LoopbackAcceptor>& w) { return w.lock() == waiter; };
  if (std::none_of(waiters_.begin(), waiters_.end(), same)) waiters_.push_back(waiter);
  return false;
}

void DescriptorBudget::give_back(std::size_t n) {
  std::unique_lock lock(mutex_);
  held_ -= n;
  wake_waiters(std::move(lock));
}

void DescriptorBudget::release(ServedConnection& connection) {
  std::unique_lock lock(mutex_);
  held_ -= connection.descriptors;
  if (connection.state == ServedConnection::kPushedOut) releasing_ -= connection.descriptors;
  waiting_for_head_.erase(connection.place);
  wake_waiters(std::move(lock));
}

void DescriptorBudget::wake_waiters(std::unique_lock<std::mutex> lock) {
  std::vector<std::weak_ptr<LoopbackAcceptor>> waiters;
  waiters.swap(waiters_);
  lock.unlock();
  for (auto& w : waiters)
    if (auto acceptor = w.lock()) acceptor->wake();
}

void DescriptorBudget::enlist(const std::shared_ptr<ServedConnection>& connection) {
  std::lock_guard lock(mutex_);
  if (connection->state != ServedConnection::kWaitingForHead) return;
  connection->place = ++enlisted_;
  waiting_for_head_.emplace(connection->place, connection);
}

void DescriptorBudget::head_arrived(ServedConnection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.change(ServedConnection::kWaitingForHead, ServedConnection::kHeadIn))
    waiting_for_head_.erase(connection.place);
}

bool DescriptorBudget::drop(ServedConnection& connection) {
  std::lock_guard lock(mutex_);
  if (!connection.push_out()) return false;
  releasing_ += connection.descriptors;
  waiting_for_head_.erase(connection.place);
  return true;
}

void DescriptorBudget::make_room(std::size_t n) {
  std::lock_guard lock(mutex_);
  // Newcomers may already hold what connections on their way out will give back (up to the
  // borrowed part): those count as room only for what has not been lent yet. So under a flood of
  // silent clients several are on their way out at once, and newcomers are taken as fast as the
  // listen queue brings them, not one for each connection that has ended. Once what is on its way
  // out covers all that may be borrowed, pushing out more would only close clients early.
  const auto fits = [&] {
    return held_ + n <= capacity_ + std::min(releasing_, kBorrowedFromClosing) ||
           (releasing_ >= kBorrowedFromClosing && held_ + n <= capacity_ + releasing_);
  };
  for (auto it = waiting_for_head_.begin(); !fits() && it != waiting_for_head_.end();
       it = waiting_for_head_.erase(it)) {
    const auto connection = it->second.lock();
    if (connection && connection->push_out()) releasing_ += connection->descriptors;
  }
}

HeadArrived::HeadArrived(std::shared_ptr<ServedConnection> connection)
    : connection_(std::move(connection)) {}

void HeadArrived::operator()() const {
  if (connection_->budget)
    connection_->budget->head_arrived(*connection_);
  else
    connection_->change(ServedConnection::kWaitingForHead, ServedConnection::kHeadIn);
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
  if (!ec) server->port_ = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  return server;
}

void LoopbackAcceptor::start(Handler handler, OnEnd on_end, std::string log_target) {
  asio::co_spawn(strand_, accept_loop(std::move(handler), std::move(on_end), std::move(log_target)),
                 asio::detached);
}

bool LoopbackAcceptor::take_room() {
  if (limits_.max_connections != 0 && connections_.size() >= limits_.max_connections) return false;
  return !limits_.budget ||
         limits_.budget->take(limits_.descriptors_per_connection, shared_from_this());
}

void LoopbackAcceptor::make_room() {
  const auto pushed_out = [](const std::shared_ptr<ServedConnection>& c) {
    return c->state == ServedConnection::kPushedOut;
  };
  if (limits_.max_connections != 0 && connections_.size() >= limits_.max_connections) {
    // One of ours is on its way out already: its end makes the room.
    if (std::any_of(connections_.begin(), connections_.end(), pushed_out)) return;
    for (auto& c : connections_)
      if (c->budget ? c->budget->drop(*c) : c->push_out()) return;
    return;
  }
  if (limits_.budget) limits_.budget->make_room(limits_.descriptors_per_connection);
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

void LoopbackAcceptor::wake() {
  asio::post(strand_, [self = shared_from_this()] { self->slot_freed_.cancel(); });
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
      // look again once a connection has ended (ours, or one of another server sharing the
      // budget), or after a moment in which descriptors may have come free elsewhere.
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
        connection =
            std::make_shared<ServedConnection>(place_ ? place_() : asio::make_strand(executor_),
                                               limits_.descriptors_per_connection, limits_.budget);
      tcp::socket socket = accept_now(connection->executor, ec);
      if (!ec) {
        failing = false;
        connections_.push_back(connection);
        open_ = connections_.size();
        peak_ = std::max(peak_, connections_.size());
        asio::co_spawn(
            connection->executor,
            [self, connection, serve,
             socket = std::move(socket)]() mutable -> asio::awaitable<void> {
              // Enlisted here, on its own executor, the connection can be pushed out by another
              // server only once its handler runs: the cancellation then always finds it.
              if (connection->budget) connection->budget->enlist(connection);
              try {
                co_await (*serve)(std::move(socket), HeadArrived(connection));
              } catch (const std::exception&) {
                // A cancelled handler may end by throwing; the connection is over either way.
              }
              self->finished(connection);
            },
            asio::bind_cancellation_slot(connection->cancel.slot(), asio::detached));
        connection = nullptr;
        continue;
      }
      if (connection->budget) connection->budget->give_back(connection->descriptors);
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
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
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      ended_by = ec.message();
      break;
    }
  }
  asio::error_code ignored;
  acceptor_.close(ignored);
  if (on_end) on_end(ended_by);
}

void LoopbackAcceptor::finished(const std::shared_ptr<ServedConnection>& connection) {
  if (connection->budget) connection->budget->release(*connection);
  asio::post(strand_, [self = shared_from_this(), connection] {
    auto& all = self->connections_;
    all.erase(std::remove(all.begin(), all.end(), connection), all.end());
    const auto& limits = self->limits_;
    if (self->peak_ >= limits.burst_size && all.size() <= limits.burst_quiet) {
      self->peak_ = all.size();
      if (limits.burst_ended) limits.burst_ended();
    }
    self->open_ = all.size();
    self->slot_freed_.cancel();
  });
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
