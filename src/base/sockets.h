#pragma once
// Sockets that no child process inherits. Asio opens, accepts and connects its sockets without
// close-on-exec, so every web process, tool or detector started while one of them is open would
// hold a copy of it; a listening socket held that way keeps its port after we have closed ours. The
// helpers below set the flag as each descriptor is made, never afterwards: another thread may start
// a child at any moment.

#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace velmora {

// A new socket descriptor, for a library that lets us open its sockets; -1 with `ec` set when
// none can be made.
int socket_descriptor(int family, int type, int protocol, asio::error_code& ec);

namespace detail {
// The next pending connection of the non-blocking `listening` socket, or -1 with `ec` set
// (`would_block` while none is pending).
int accept_descriptor(int listening, asio::error_code& ec);
}  // namespace detail

// Opens `socket` (a socket or an acceptor) for `protocol`.
template <class Socket>
void open_socket(Socket& socket, const typename Socket::protocol_type& protocol,
                 asio::error_code& ec) {
  const int fd = socket_descriptor(protocol.family(), protocol.type(), protocol.protocol(), ec);
  if (fd < 0) return;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// Waits for the next connection on `acceptor` (opened with `open_socket`) and answers it as a
// socket that runs on `executor`. On failure `ec` is set: `operation_aborted` once the acceptor is
// closed, otherwise the system's error (out of descriptors and the like).
template <class Acceptor, class Executor>
asio::awaitable<typename Acceptor::protocol_type::socket> accept_socket(Acceptor& acceptor,
                                                                        Executor executor,
                                                                        asio::error_code& ec) {
  using Socket = typename Acceptor::protocol_type::socket;
  ec = {};
  if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
  while (!ec) {
    const int fd = detail::accept_descriptor(acceptor.native_handle(), ec);
    if (fd >= 0) {
      Socket socket(executor);
      const auto at = acceptor.local_endpoint(ec);
      if (!ec) socket.assign(at.protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return socket;
    }
    if (ec != asio::error::would_block) break;
    ec = {};
    co_await acceptor.async_wait(Acceptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return Socket(executor);
}

// Connects `socket` to the first of `endpoints` that answers, trying each in turn. Answers the
// last failure, or `not_found` when there is no endpoint.
asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 asio::ip::tcp::resolver::results_type endpoints);

}  // namespace velmora
