#include "blocker/mitm_stream.h"

#include <openssl/err.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

// Socket bytes taken per read: a handshake's worth at first, growing while reads fill the queue
// to many records, so a bulk relay makes few system calls and wakes its peers seldom.
constexpr size_t kFirstPiece = 32 * 1024;
constexpr size_t kSocketPiece = 1024 * 1024;
// Room kept free behind the queued bytes before a read: one whole record.
constexpr size_t kRecordRoom = 16 * 1024 + 512;
// Records gathered before they are sent without waiting for the source to run dry.
constexpr size_t kFlushAt = 1024 * 1024;
// Records gathered, writing through, before one socket write sends them: a write per record made
// a bulk relay pay a system call and a wake-up of its reader every 16 KiB. The batch stays small
// enough to be still in the cache when the kernel copies it.
constexpr size_t kSendBatch = 256 * 1024;
// Bytes read in a row without waiting for the socket, before the coroutine lets the connection's
// other direction (and the loop's other connections) run. Letting them run passes the connection
// through the loop's queue, so a bulk transfer does it seldom.
constexpr size_t kBytesBeforeYield = 16 * 1024 * 1024;

using Queues = TlsStream::Queues;

Queues& queues_of(BIO* bio) {
  return *static_cast<Queues*>(BIO_get_data(bio));
}

int queue_read(BIO* bio, char* data, int size) {
  Queues& q = queues_of(bio);
  BIO_clear_retry_flags(bio);
  const size_t queued = q.in_end - q.in_begin;
  if (queued == 0) {
    if (q.in_eof) return 0;
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t n = std::min(queued, static_cast<size_t>(std::max(size, 0)));
  std::memcpy(data, q.in.get() + q.in_begin, n);
  q.in_begin += n;
  return static_cast<int>(n);
}

// Writing through, records gather until a batch is ready and then go to the socket in one write
// together with the records queued before them; the queue keeps only what the kernel has no room
// for. A relay wakes the reader across the socket once a batch, not once a record.
int queue_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  Queues& q = queues_of(bio);
  asio::const_buffer rest(data, static_cast<size_t>(std::max(size, 0)));
  if (q.write_through != nullptr && !*q.sending && !q.write_error &&
      q.out.size() + rest.size() >= kSendBatch) {
    asio::error_code ec;
    const std::array<asio::const_buffer, 2> both{asio::buffer(q.out), rest};
    const size_t sent = q.write_through->write_some(both, ec);
    if (ec && ec != asio::error::would_block) q.write_error = ec;
    const size_t from_queue = std::min(sent, q.out.size());
    q.out.erase(0, from_queue);
    rest += sent - from_queue;
  }
  if (!q.write_error) q.out.append(static_cast<const char*>(rest.data()), rest.size());
  return size;
}

long queue_ctrl(BIO* bio, int cmd, long, void*) {
  Queues& q = queues_of(bio);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // the coroutines send the queue; nothing is held here
    case BIO_CTRL_PENDING:
      return static_cast<long>(q.in_end - q.in_begin);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(q.out.size());
    case BIO_CTRL_EOF:
      return q.in_eof && q.in_end == q.in_begin;
    default:
      return 0;
  }
}

// One method table for every session of the process.
const BIO_METHOD* queue_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmora queues");
    BIO_meth_set_read(m, queue_read);
    BIO_meth_set_write(m, queue_write);
    BIO_meth_set_ctrl(m, queue_ctrl);
    return m;
  }();
  return method;
}

// Room for the next socket read behind the queued bytes: the queue moved to the front of its
// buffer, in a larger buffer when the last read filled all the room it had.
void make_room(Queues& q) {
  const size_t queued = q.in_end - q.in_begin;
  size_t size = q.in ? q.in_size : kFirstPiece;
  if (q.in && q.last_read_filled) size = std::min(size * 2, kSocketPiece);
  if (!q.in || size != q.in_size) {
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    if (queued > 0) std::memcpy(buffer.get(), q.in.get() + q.in_begin, queued);
    q.in = std::move(buffer);
    q.in_size = size;
  } else if (q.in_size - q.in_end >= kRecordRoom) {
    return;
  } else {
    std::memmove(q.in.get(), q.in.get() + q.in_begin, queued);
  }
  q.in_begin = 0;
  q.in_end = queued;
}

// Holds a stream's gate for the current coroutine; others wait until it is given back.
class Turn {
 public:
  using Gate = TlsStream::Gate;
  static asio::awaitable<void> wait(Gate& gate) {
    while (gate.busy) {
      ++gate.waiting;
      asio::error_code ignored;
      co_await gate.done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      --gate.waiting;
    }
  }
  explicit Turn(Gate& gate) : gate_(gate) { gate_.busy = true; }
  ~Turn() {
    gate_.busy = false;
    if (gate_.waiting > 0) gate_.done.cancel();  // the timer is the runtime's: touch it only then
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  Gate& gate_;
};

}  // namespace

PrefixedStream::PrefixedStream(asio::ip::tcp::socket inner, std::string prefix)
    : inner_(std::move(inner)), prefix_(std::move(prefix)) {
  asio::error_code ignored;
  inner_.non_blocking(true, ignored);
}

size_t PrefixedStream::try_read(asio::mutable_buffer buffer, asio::error_code& ec) {
  ec = {};
  if (consumed_ < prefix_.size()) {
    const size_t n = std::min(buffer.size(), prefix_.size() - consumed_);
    std::memcpy(buffer.data(), prefix_.data() + consumed_, n);
    consumed_ += n;
    if (consumed_ == prefix_.size()) std::string().swap(prefix_), consumed_ = 0;
    return n;
  }
  if (read_error_) {
    ec = std::exchange(read_error_, {});
    return 0;
  }
  return inner_.read_some(buffer, ec);
}

size_t PrefixedStream::first_record_missing() const {
  constexpr size_t kHeader = 5;  // content type, version (2 bytes), length (2 bytes)
  const std::string_view unread = std::string_view(prefix_).substr(consumed_);
  if (unread.size() < kHeader) return kHeader - unread.size();
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(unread[i]); };
  const size_t length = size_t{byte(3)} << 8 | byte(4);
  // Anything else is the session's to refuse, at once.
  if (byte(0) != SSL3_RT_HANDSHAKE || length > SSL3_RT_MAX_ENCRYPTED_LENGTH) return 0;
  return kHeader + length > unread.size() ? kHeader + length - unread.size() : 0;
}

void PrefixedStream::append_from_socket(size_t limit) {
  // Only what is asked for, so that the prefix grows to the record and no further. The piece is
  // on this function's stack, not in the waiting coroutine's frame.
  char piece[1024];
  const size_t n =
      inner_.read_some(asio::buffer(piece, std::min(limit, sizeof piece)), read_error_);
  prefix_.append(piece, n);
}

asio::awaitable<asio::error_code> PrefixedStream::wait_first_record() {
  for (size_t missing; (missing = first_record_missing()) > 0;) {
    append_from_socket(missing);
    if (read_error_ == asio::error::would_block) co_await wait_readable(read_error_);
    if (read_error_) co_return read_error_;
  }
  co_return asio::error_code();
}

asio::awaitable<void> PrefixedStream::wait_readable(asio::error_code& ec) {
  ec = {};
  co_await inner_.async_wait(asio::ip::tcp::socket::wait_read,
                             asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<size_t> PrefixedStream::read_some(asio::mutable_buffer buffer,
                                                  asio::error_code& ec) {
  for (;;) {
    const size_t n = try_read(buffer, ec);
    if (ec != asio::error::would_block) co_return n;
    co_await wait_readable(ec);
    if (ec) co_return 0;
  }
}

asio::awaitable<void> PrefixedStream::write_all(asio::const_buffer data, asio::error_code& ec) {
  ec = {};
  while (data.size() > 0) {
    const size_t n = inner_.write_some(data, ec);
    if (ec == asio::error::would_block) break;
    if (ec) co_return;
    data += n;
  }
  ec = {};
  // The kernel's buffer is full: wait for the peer to take the rest.
  if (data.size() > 0)
    co_await asio::async_write(inner_, data, asio::redirect_error(asio::use_awaitable, ec));
}

void PrefixedStream::shutdown_send() {
  asio::error_code ignored;
  inner_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

TlsStream::TlsStream(SslPtr ssl, PrefixedStream& lower)
    : ssl_(std::move(ssl)),
      lower_(lower),
      reader_(lower.socket().get_executor()),
      writer_(lower.socket().get_executor()) {
  queues_.sending = &writer_.busy;
  BIO* bio = BIO_new(queue_method());
  BIO_set_data(bio, &queues_);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);  // the session owns it now
}

void TlsStream::write_through() {
  queues_.write_through = &lower_.socket();
}

asio::awaitable<std::string> TlsStream::flush() {
  co_await Turn::wait(writer_);
  if (queues_.write_error) co_return queues_.write_error.message();
  if (queues_.out.empty()) co_return std::string();
  Turn turn(writer_);
  while (!queues_.out.empty()) {
    // Records written while this batch is on its way gather in the other buffer.
    sending_.swap(queues_.out);
    asio::error_code ec;
    co_await lower_.write_all(asio::buffer(sending_), ec);
    sending_.clear();
    if (ec) co_return ec.message();
  }
  co_return std::string();
}

void TlsStream::release_idle_buffers() {
  if (queues_.in_begin == queues_.in_end) queues_.in.reset(), queues_.in_size = 0;
  if (!writer_.busy && queues_.out.empty()) {
    std::string().swap(queues_.out);
    std::string().swap(sending_);
  }
}

asio::awaitable<bool> TlsStream::fill(std::string& error, TlsStream* also_flush) {
  Queues& q = queues_;
  if (reader_.busy) {
    // Another coroutine of this connection reads the socket; its bytes serve this one too. What
    // this session has to say (a renegotiation, say) must reach the peer first.
    if (auto e = co_await flush(); !e.empty()) {
      error = e;
      co_return false;
    }
    co_await Turn::wait(reader_);
    co_return true;
  }
  Turn turn(reader_);
  for (;;) {
    make_room(q);
    asio::error_code ec;
    const size_t room = q.in_size - q.in_end;
    const size_t n = lower_.try_read(asio::buffer(q.in.get() + q.in_end, room), ec);
    q.last_read_filled = n == room;
    if (n > 0) {
      q.in_end += n;
      read_without_wait_ += n;
      break;
    }
    if (ec == asio::error::eof) {
      q.in_eof = true;  // the session now sees the end of the stream
      break;
    }
    if (ec != asio::error::would_block) {
      error = ec.message();
      co_return false;
    }
    // Nothing more has arrived: send what is owed before waiting, and hold no buffers meanwhile
    // (an idle connection keeps none, whatever it relayed before).
    for (TlsStream* owed : {this, also_flush}) {
      if (owed == nullptr) continue;
      if (!owed->queues_.out.empty()) {
        if (auto e = co_await owed->flush(); !e.empty()) {
          error = e;
          co_return false;
        }
      }
      owed->release_idle_buffers();
    }
    read_without_wait_ = 0;
    co_await lower_.wait_readable(ec);
    if (ec) {
      error = ec.message();
      co_return false;
    }
  }
  if (read_without_wait_ >= kBytesBeforeYield) {
    read_without_wait_ = 0;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return true;
}

template <class Op>
asio::awaitable<int> TlsStream::drive(Op op, std::string& error, TlsStream* also_flush) {
  for (;;) {
    // SSL_get_error reads the queue, so it must start empty; clearing an empty one costs more.
    if (ERR_peek_error() != 0) ERR_clear_error();
    const int r = op();
    if (r > 0) co_return r;
    int code = SSL_get_error(ssl_.get(), r);
    // A peer that closes without a close alert has still ended its stream.
    if (code == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      code = SSL_ERROR_SYSCALL;
    switch (code) {
      case SSL_ERROR_WANT_READ:
        if (!co_await fill(error, also_flush)) co_return -1;
        continue;
      case SSL_ERROR_WANT_WRITE:
        // Our BIO takes every write; should the session still ask, send what it has.
        if (auto e = co_await flush(); !e.empty()) {
          error = e;
          co_return -1;
        }
        continue;
      case SSL_ERROR_ZERO_RETURN:
        co_return 0;
      case SSL_ERROR_SYSCALL:
        // The peer closed without a close alert; for a read that is just the end.
        if (error.empty()) error = "unexpected end of stream";
        co_return 0;
      default: {
        // The library's error queue belongs to this thread; take its text before any wait.
        const std::string failure = openssl_error_text();
        (void)co_await flush();  // an alert the session queued about the failure
        error = failure;
        co_return -1;
      }
    }
  }
}

asio::awaitable<std::string> TlsStream::handshake() {
  std::string error;
  const int r = co_await drive([this] { return SSL_do_handshake(ssl_.get()); }, error, nullptr);
  if (r == 1) co_return co_await flush();  // the last flight may still be queued
  if (error.empty() || error == "unexpected end of stream") error = kClosedDuringHandshake;
  co_return error;
}

asio::awaitable<size_t> TlsStream::read_some(asio::mutable_buffer buffer, std::string& error,
                                             TlsStream* also_flush) {
  size_t got = 0;
  std::string why;
  const int r = co_await drive(
      [&] { return SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1 ? 1 : 0; }, why,
      also_flush);
  if (r < 0) error = why;
  co_return r > 0 ? got : 0;
}

asio::awaitable<std::string> TlsStream::write(std::string_view data) {
  while (!data.empty()) {
    size_t put = 0;
    std::string error;
    const int r = co_await drive(
        [&] { return SSL_write_ex(ssl_.get(), data.data(), data.size(), &put) == 1 ? 1 : 0; },
        error, nullptr);
    if (r <= 0) co_return error.empty() ? std::string("TLS write failed") : error;
    data.remove_prefix(put);
    if (queues_.write_error) co_return queues_.write_error.message();
    // Writing through, a whole batch still queued means that the kernel's buffer is full: wait
    // for the peer rather than gather more.
    if (queues_.out.size() >= (queues_.write_through != nullptr ? kSendBatch : kFlushAt)) {
      if (auto e = co_await flush(); !e.empty()) co_return e;
    }
  }
  co_return std::string();
}

asio::awaitable<void> TlsStream::shutdown_send() {
  ERR_clear_error();
  SSL_shutdown(ssl_.get());  // queues the close alert; the peer's answer is not awaited
  (void)co_await flush();
  lower_.shutdown_send();
}

}  // namespace velmora
