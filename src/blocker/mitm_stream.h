#pragma once
// The byte streams of the intercepting proxy: `PrefixedStream`, a TCP connection that first gives
// back the bytes that arrived behind the request head, and `TlsStream`, an OpenSSL session run
// over one of those without blocking, through a BIO of our own over two byte queues that the
// coroutines fill from and drain to the socket.
//
// Socket reads and writes are tried at once (the socket is non-blocking) and only wait in the
// runtime when the kernel has nothing to give or no room to take: a bulk relay then runs without
// handing each piece through the runtime's queue.
//
// All operations of one connection run one at a time on that connection's loop; a `TlsStream`
// may be read by one coroutine while another writes to it (the relay does). Its socket reads are
// serialised, and so are its socket writes.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "blocker/cert_openssl.h"

namespace velmora {

// The handshake's failure when the peer ends its stream before the handshake is done.
inline constexpr std::string_view kClosedDuringHandshake =
    "peer closed the connection during the TLS handshake";

class PrefixedStream {
 public:
  PrefixedStream(asio::ip::tcp::socket inner, std::string prefix);

  // The prefix first, at most `buffer`'s size at a time; then the socket. 0 bytes with `ec` set
  // at the end of the stream (asio::error::eof) or on an error.
  asio::awaitable<size_t> read_some(asio::mutable_buffer buffer, asio::error_code& ec);
  // What can be read without waiting: the prefix, else the socket's received bytes; 0 bytes with
  // asio::error::would_block when nothing has arrived.
  size_t try_read(asio::mutable_buffer buffer, asio::error_code& ec);
  // Completes when the socket has bytes (or its end, or an error) to read.
  asio::awaitable<void> wait_readable(asio::error_code& ec);
  // Completes when the bytes not yet read hold the client's first TLS record whole (or start
  // with something that is no TLS handshake record), taking what is missing from the socket into
  // the prefix. A TLS session is made only then: a client that stalls halfway through its hello
  // holds a few hundred bytes instead of a session and its buffers. The end of the stream or a
  // failed read ends the wait early; it is returned, and given to the next read too.
  asio::awaitable<asio::error_code> wait_first_record();
  asio::awaitable<void> write_all(asio::const_buffer data, asio::error_code& ec);
  void shutdown_send();

  asio::ip::tcp::socket& socket() { return inner_; }

 private:
  asio::ip::tcp::socket inner_;
  // How many bytes the first record still lacks; 0 when nothing more is awaited.
  size_t first_record_missing() const;
  // Appends at most `limit` bytes that the socket has now; sets `read_error_` otherwise.
  void append_from_socket(size_t limit);

  std::string prefix_;
  size_t consumed_ = 0;
  asio::error_code read_error_;  // met while waiting for the first record, not yet reported
};

class TlsStream {
 public:
  // `ssl` comes from a server or a client context; the handshake takes that side.
  TlsStream(SslPtr ssl, PrefixedStream& lower);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  SSL* native() { return ssl_.get(); }

  // Empty on success, else the TLS library's error text (or the socket's).
  asio::awaitable<std::string> handshake();
  // Decrypted bytes; 0 at the end of the stream (close alert or closed socket) or on an error,
  // which `error` then names. Before it waits for the socket it sends what this stream owes its
  // peer and what `also_flush` holds: the relay passes the stream it writes to.
  asio::awaitable<size_t> read_some(asio::mutable_buffer buffer, std::string& error,
                                    TlsStream* also_flush = nullptr);
  // Encrypts all of `data`; the records go to the socket once enough of them have gathered, or at
  // the next `flush`. Empty on success, else the error text.
  asio::awaitable<std::string> write(std::string_view data);
  // Sends every record written so far.
  asio::awaitable<std::string> flush();
  // From now on records go to the socket in batches of a few hundred KiB as they are made, the
  // rest of a batch once the source has nothing more to give (a `read_some` with this stream as
  // `also_flush`), and a `write` waits for the kernel only when a whole batch is still queued: for
  // a relay, where the source's pace sets the sending.
  void write_through();
  // A close alert, then the socket's sending side.
  asio::awaitable<void> shutdown_send();

  // The session's side of the transport, read and written by our BIO.
  struct Queues {
    std::unique_ptr<char[]> in;  // socket bytes not yet taken by the session: [in_begin, in_end)
    size_t in_size = 0;
    size_t in_begin = 0;
    size_t in_end = 0;
    bool last_read_filled = false;  // the last socket read took all the room there was
    bool in_eof = false;  // the socket has ended; the session sees the end once `in` is empty
    std::string out;      // records on their way to the socket
    // Set by `write_through`: a full batch of records goes straight to this socket, with the
    // queue before it, while no flush is sending (`sending`).
    asio::ip::tcp::socket* write_through = nullptr;
    const bool* sending = nullptr;
    asio::error_code write_error;  // a direct write that failed; later writes report it
  };

  // One side of the socket, used by one coroutine at a time; the others wait on `done`.
  struct Gate {
    explicit Gate(const asio::any_io_executor& executor)
        : done(executor, asio::steady_timer::time_point::max()) {}
    bool busy = false;
    unsigned waiting = 0;
    asio::steady_timer done;
  };

 private:
  template <class Op>
  asio::awaitable<int> drive(Op op, std::string& error, TlsStream* also_flush);
  asio::awaitable<bool> fill(std::string& error, TlsStream* also_flush);
  void release_idle_buffers();

  SslPtr ssl_;
  PrefixedStream& lower_;
  Queues queues_;
  std::string sending_;           // the records being written to the socket now
  Gate reader_;                   // the socket reads
  Gate writer_;                   // the socket writes
  size_t read_without_wait_ = 0;  // bytes read since the last wait for the socket
};

}  // namespace velmora
