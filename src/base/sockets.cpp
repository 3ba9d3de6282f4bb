#include "base/sockets.h"

#include <sys/socket.h>

#include <cerrno>

namespace velmora {

int socket_descriptor(int family, int type, int protocol, asio::error_code& ec) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) ec.assign(errno, asio::system_category());
  return fd;
}

namespace detail {

int accept_descriptor(int listening, asio::error_code& ec) {
  for (;;) {
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A client that gave up while it waited in the queue is no failure of ours: take the next.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      ec = asio::error::would_block;
    else
      ec.assign(errno, asio::system_category());
    return -1;
  }
}

}  // namespace detail

asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 asio::ip::tcp::resolver::results_type endpoints) {
  asio::error_code ec = asio::error::not_found;
  for (const auto& entry : endpoints) {
    asio::error_code ignored;
    socket.close(ignored);
    ec = {};
    open_socket(socket, entry.endpoint().protocol(), ec);
    if (ec) continue;
    co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return ec;
  }
  co_return ec;
}

}  // namespace velmora
