// g++ 12 misreads the frame allocation of asio coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "base/acceptor.h"

#include <sys/resource.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>

#include <algorithm>
#include <exception>

#include "base/logging.h"
#include "base/sockets.h"

namespace velmora {
namespace {

using asio::ip::tcp;

// Descriptors kept free for everything else the program opens (files, pipes, the other servers).
constexpr std::size_t kReservedDescriptors = 64;

std::size_t soft_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t connection_cap(std::size_t descriptors_per_connection) {
  const std::size_t limit = soft_descriptor_limit();
  const std::size_t usable =
      limit > 2 * kReservedDescriptors ? limit - kReservedDescriptors : limit / 2;
  return std::max<std::size_t>(1, usable / std::max<std::size_t>(1, descriptors_per_connection));
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// One open connection: where it runs and the signal that cancels its handler.
struct LoopbackAcceptor::Connection {
  explicit Connection(asio::any_io_executor executor) : executor(std::move(executor)) {}
  asio::any_io_executor executor;
  asio::cancellation_signal cancel;
};

LoopbackAcceptor::LoopbackAcceptor(asio::any_io_executor executor, AcceptorLimits limits,
                                   Placement place)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      acceptor_(strand_),
      slot_freed_(strand_),
      limits_(limits),
      place_(std::move(place)) {
  if (limits_.max_connections == 0)
    limits_.max_connections = connection_cap(limits_.descriptors_per_connection);
}

Result<std::shared_ptr<LoopbackAcceptor>> LoopbackAcceptor::bind(asio::any_io_executor executor,
                                                                 std::uint16_t port,
                                                                 AcceptorLimits limits,
                                                                 Placement place) {
  auto server = std::make_shared<LoopbackAcceptor>(executor, limits, std::move(place));
  asio::error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  auto& acceptor = server->acceptor_;
  open_socket(acceptor, at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) server->port_ = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  return server;
}

void LoopbackAcceptor::start(Handler handler, OnEnd on_end, std::string log_target) {
  asio::co_spawn(strand_, accept_loop(std::move(handler), std::move(on_end), std::move(log_target)),
                 asio::detached);
}

asio::awaitable<void> LoopbackAcceptor::accept_loop(Handler handler, OnEnd on_end,
                                                    std::string log_target) {
  auto self = shared_from_this();
  // Connections may outlive the loop: they share the handler.
  const auto serve = std::make_shared<const Handler>(std::move(handler));
  std::optional<std::string> ended_by;
  bool failing = false;
  while (!stopped_) {
    asio::error_code ec;
    // At the cap, further clients wait in the listen queue, holding no descriptor of ours.
    while (!stopped_ && connections_.size() >= limits_.max_connections) {
      slot_freed_.expires_at(asio::steady_timer::time_point::max());
      co_await slot_freed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (stopped_) break;
    // A placed connection runs on its loop as it is: a strand there would belong to the loop,
    // and this acceptor's list, which may outlive the loop at the program's end, would then
    // reach into it.
    auto connection =
        std::make_shared<Connection>(place_ ? place_() : asio::make_strand(executor_));
    tcp::socket socket = co_await accept_socket(acceptor_, connection->executor, ec);
    if (stopped_) break;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      ended_by = ec.message();
      break;
    }
    if (ec) {
      // Out of descriptors and the like: say so once, then keep trying at a gentle pace.
      if (!failing) log::info(log_target, "accept error: {}", ec.message());
      failing = true;
      asio::steady_timer pause(strand_, limits_.accept_retry);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    failing = false;
    connections_.push_back(connection);
    open_ = connections_.size();
    peak_ = std::max(peak_, connections_.size());
    asio::co_spawn(
        connection->executor,
        [self, connection, serve, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
          try {
            co_await (*serve)(std::move(socket));
          } catch (const std::exception&) {
            // A cancelled handler may end by throwing; the connection is over either way.
          }
          self->finished(connection);
        },
        asio::bind_cancellation_slot(connection->cancel.slot(), asio::detached));
  }
  asio::error_code ignored;
  acceptor_.close(ignored);
  if (on_end) on_end(ended_by);
}

void LoopbackAcceptor::finished(const std::shared_ptr<Connection>& connection) {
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
