#include "blocker/mitm_stream.h"

#include <openssl/err.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {
constexpr size_t kSocketPiece = 16 * 1024;
}

asio::awaitable<size_t> PrefixedStream::read_some(asio::mutable_buffer buffer,
                                                  asio::error_code& ec) {
  ec = {};
  if (consumed_ < prefix_.size()) {
    const size_t n = std::min(buffer.size(), prefix_.size() - consumed_);
    std::memcpy(buffer.data(), prefix_.data() + consumed_, n);
    consumed_ += n;
    if (consumed_ == prefix_.size()) std::string().swap(prefix_), consumed_ = 0;
    co_return n;
  }
  co_return co_await inner_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> PrefixedStream::write_all(asio::const_buffer data, asio::error_code& ec) {
  ec = {};
  co_await asio::async_write(inner_, data, asio::redirect_error(asio::use_awaitable, ec));
}

void PrefixedStream::shutdown_send() {
  asio::error_code ignored;
  inner_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

TlsStream::TlsStream(SslPtr ssl, PrefixedStream& lower)
    : ssl_(std::move(ssl)),
      lower_(lower),
      in_(BIO_new(BIO_s_mem())),
      out_(BIO_new(BIO_s_mem())),
      write_done_(lower.socket().get_executor(), asio::steady_timer::time_point::max()) {
  SSL_set_bio(ssl_.get(), in_, out_);
}

asio::awaitable<bool> TlsStream::flush(std::string& error) {
  // One writer at a time: a reader's handshake traffic and the relay's writes share the socket.
  while (writing_) {
    asio::error_code ignored;
    co_await write_done_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  writing_ = true;
  bool ok = true;
  while (BIO_ctrl_pending(out_) > 0) {
    if (outgoing_.size() < BIO_ctrl_pending(out_)) outgoing_.resize(BIO_ctrl_pending(out_));
    std::string& chunk = outgoing_;
    const int n = BIO_read(out_, chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) break;
    asio::error_code ec;
    co_await lower_.write_all(asio::buffer(chunk.data(), static_cast<size_t>(n)), ec);
    if (ec) {
      error = ec.message();
      ok = false;
      break;
    }
  }
  writing_ = false;
  write_done_.cancel();
  co_return ok;
}

template <class Op>
asio::awaitable<int> TlsStream::drive(Op op, std::string& error) {
  for (;;) {
    ERR_clear_error();
    const int r = op();
    int code = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
    // A peer that closes without a close alert has still ended its stream.
    if (code == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      code = SSL_ERROR_SYSCALL;
    // The library's error queue belongs to this thread; take its text before any wait.
    std::string failure = code == SSL_ERROR_SSL ? openssl_error_text() : std::string();
    if (BIO_ctrl_pending(out_) > 0 && !co_await flush(error)) co_return -1;
    if (r > 0) co_return r;
    switch (code) {
      case SSL_ERROR_WANT_READ: {
        // Kept between reads: a fresh buffer per record showed in relay throughput.
        std::string& piece = incoming_;
        if (piece.empty()) piece.resize(kSocketPiece);
        asio::error_code ec;
        const size_t n = co_await lower_.read_some(asio::buffer(piece), ec);
        if (n > 0) {
          BIO_write(in_, piece.data(), static_cast<int>(n));
        } else if (ec == asio::error::eof) {
          BIO_set_mem_eof_return(in_, 0);  // the session now sees the end of the stream
        } else {
          error = ec.message();
          co_return -1;
        }
        continue;
      }
      case SSL_ERROR_WANT_WRITE:
        continue;  // the memory BIO took it all; flushed above
      case SSL_ERROR_ZERO_RETURN:
        co_return 0;
      case SSL_ERROR_SYSCALL:
        // The peer closed without a close alert; for a read that is just the end.
        if (error.empty()) error = "unexpected end of stream";
        co_return 0;
      default:
        error = failure.empty() ? openssl_error_text() : failure;
        co_return -1;
    }
  }
}

asio::awaitable<std::string> TlsStream::handshake() {
  std::string error;
  const int r = co_await drive([this] { return SSL_do_handshake(ssl_.get()); }, error);
  if (r == 1) co_return std::string();
  if (error.empty() || error == "unexpected end of stream")
    error = "peer closed the connection during the TLS handshake";
  co_return error;
}

asio::awaitable<size_t> TlsStream::read_some(asio::mutable_buffer buffer, std::string& error) {
  size_t got = 0;
  std::string why;
  const int r = co_await drive(
      [&] { return SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1 ? 1 : 0; },
      why);
  if (r < 0) error = why;
  co_return r > 0 ? got : 0;
}

asio::awaitable<std::string> TlsStream::write_all(std::string_view data) {
  while (!data.empty()) {
    size_t put = 0;
    std::string error;
    const int r = co_await drive(
        [&] { return SSL_write_ex(ssl_.get(), data.data(), data.size(), &put) == 1 ? 1 : 0; },
        error);
    if (r <= 0) co_return error.empty() ? std::string("TLS write failed") : error;
    data.remove_prefix(put);
  }
  co_return std::string();
}

asio::awaitable<void> TlsStream::shutdown_send() {
  ERR_clear_error();
  SSL_shutdown(ssl_.get());  // queues the close alert; the peer's answer is not awaited
  std::string ignored;
  co_await flush(ignored);
  lower_.shutdown_send();
}

}  // namespace velmora
