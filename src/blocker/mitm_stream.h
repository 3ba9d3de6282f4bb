#pragma once
// The byte streams of the intercepting proxy: `PrefixedStream`, a TCP connection that first gives
// back the bytes that arrived behind the request head, and `TlsStream`, an OpenSSL session run
// over one of those without blocking (memory BIOs fed and drained by the coroutine).
//
// All operations of one connection run on that connection's strand; a `TlsStream` may be read by
// one coroutine while another writes to it (the relay does), and its writes to the socket are
// serialised.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <string>
#include <string_view>

#include "blocker/cert_openssl.h"

namespace velmora {

class PrefixedStream {
 public:
  PrefixedStream(asio::ip::tcp::socket inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

  // The prefix first, at most `buffer`'s size at a time; then the socket. 0 bytes with `ec` set
  // at the end of the stream (asio::error::eof) or on an error.
  asio::awaitable<size_t> read_some(asio::mutable_buffer buffer, asio::error_code& ec);
  asio::awaitable<void> write_all(asio::const_buffer data, asio::error_code& ec);
  void shutdown_send();

  asio::ip::tcp::socket& socket() { return inner_; }

 private:
  asio::ip::tcp::socket inner_;
  std::string prefix_;
  size_t consumed_ = 0;
};

class TlsStream {
 public:
  // `ssl` comes from a server or a client context; the handshake takes that side.
  TlsStream(SslPtr ssl, PrefixedStream& lower);

  SSL* native() { return ssl_.get(); }

  // Empty on success, else the TLS library's error text (or the socket's).
  asio::awaitable<std::string> handshake();
  // Decrypted bytes; 0 at the end of the stream (close alert or closed socket) or on an error,
  // which `error` then names.
  asio::awaitable<size_t> read_some(asio::mutable_buffer buffer, std::string& error);
  asio::awaitable<std::string> write_all(std::string_view data);
  // A close alert, then the socket's sending side.
  asio::awaitable<void> shutdown_send();

 private:
  template <class Op>
  asio::awaitable<int> drive(Op op, std::string& error);
  asio::awaitable<bool> flush(std::string& error);

  SslPtr ssl_;
  PrefixedStream& lower_;
  BIO* in_ = nullptr;     // owned by ssl_
  BIO* out_ = nullptr;    // owned by ssl_
  std::string incoming_;  // socket bytes on their way into the session
  std::string outgoing_;  // session bytes on their way to the socket
  bool writing_ = false;
  asio::steady_timer write_done_;  // wakes coroutines waiting for the socket writer
};

}  // namespace velmora
