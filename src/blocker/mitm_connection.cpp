#include "blocker/mitm_connection.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <ctime>

#include "base/acceptor.h"
#include "base/logging.h"
#include "base/result.h"
#include "base/sockets.h"
#include "blocker/block_page.h"
#include "blocker/mitm_stream.h"

namespace velmora {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// A relay reads and writes whole records of the largest size TLS allows: half the records, and
// so half the reads on the client's side, of a relay in smaller pieces.
constexpr size_t kRelayBuffer = SSL3_RT_MAX_PLAIN_LENGTH;

ConnectionError error_of(std::string message) {
  return ConnectionError{std::move(message), {}};
}

// Reads until the head is complete (or as much as is read of one); the bytes read.
asio::awaitable<std::optional<ConnectionError>> read_head(tcp::socket& client,
                                                          std::string& buffer) {
  buffer.reserve(kHeadInitialCapacity);
  char scratch[kHeadPiece] = {};
  for (;;) {
    asio::error_code ec;
    const size_t n = co_await client.async_read_some(asio::buffer(scratch),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof || (!ec && n == 0))
      co_return error_of("client closed before sending request");
    if (ec) co_return error_of(ec.message());
    buffer.append(scratch, n);
    if (head_complete(buffer)) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<ConnectionError>> write_plain(tcp::socket& socket,
                                                            std::string_view bytes) {
  asio::error_code ec;
  const size_t n = co_await asio::async_write(socket, asio::buffer(bytes),
                                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return error_of(ec.message());
  if (n == 0) co_return error_of("failed to write whole buffer");
  co_return std::nullopt;
}

Result<SslPtr> new_ssl(SSL_CTX* ctx) {
  ERR_clear_error();
  SslPtr ssl(SSL_new(ctx));
  if (!ssl) return fail(openssl_error_text());
  return ssl;
}

// Resolves "host:port" (or "[v6]:port") and connects to the first address that answers.
asio::awaitable<Result<tcp::socket>> connect_upstream(const std::string& target) {
  auto ex = co_await asio::this_coro::executor;
  std::string host, port;
  if (target.starts_with('[') && target.find("]:") != std::string::npos) {
    host = target.substr(1, target.find("]:") - 1);
    port = target.substr(target.find("]:") + 2);
  } else if (const auto colon = target.rfind(':'); colon != std::string::npos) {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  } else {
    co_return fail("invalid socket address");
  }
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5 || std::stoul(port) > 65535)
    co_return fail("invalid port value");
  tcp::resolver resolver(ex);
  asio::error_code ec;
  auto endpoints =
      co_await resolver.async_resolve(host, port, asio::ip::resolver_base::numeric_service,
                                      asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  if (endpoints.empty()) co_return fail("could not resolve to any address");
  tcp::socket socket(ex);
  ec = co_await connect_socket(socket, endpoints);
  if (ec) co_return fail(ec.message());
  // Relayed records go out as soon as they are flushed, not when the previous ones are acked.
  socket.set_option(tcp::no_delay(true), ec);
  co_return std::move(socket);
}

// The upstream session: SNI and a host-name check for a name, an address check for a literal.
Result<SslPtr> upstream_ssl(SSL_CTX* ctx, const std::string& host) {
  auto ssl = new_ssl(ctx);
  if (!ssl) return ssl;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl->get());
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  if (!ec) {
    if (!X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())) return fail(openssl_error_text());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!SSL_set_tlsext_host_name(ssl->get(), host.c_str()) ||
        !X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()))
      return fail(openssl_error_text());
  }
  SSL_set_connect_state(ssl->get());
  return ssl;
}

// Copies one direction until its source ends (then closes the destination's sending side).
// Records go to the destination's socket in batches as they are made, and what is left of a batch
// as soon as the source pauses; when the kernel has no room for a batch, the direction waits for
// the destination before it reads more, so a slow reader holds up its source instead of filling
// the proxy's memory. A failure closes both sockets, so the other direction ends at once too.
asio::awaitable<void> pump(TlsStream& from, TlsStream& to, PrefixedStream& a, PrefixedStream& b,
                           const HeadArrived& tunnel) {
  char buffer[kRelayBuffer];
  for (;;) {
    std::string error;
    const size_t n = co_await from.read_some(asio::buffer(buffer), error, &to);
    tunnel.tunnel_used();
    if (n == 0 && error.empty()) {
      co_await to.shutdown_send();
      co_return;
    }
    if (n == 0 || !(co_await to.write(std::string_view(buffer, n))).empty()) {
      asio::error_code ignored;
      a.socket().close(ignored);
      b.socket().close(ignored);
      co_return;
    }
  }
}

// Reads the request inside a tunnel up to the end of its head, within the size limit of a head on
// the plain connection; the rest of the request stays unread. A client that ends its stream, or a
// failed read, ends the reading early: the answer follows all the same. Whether a head came.
asio::awaitable<bool> read_tunnelled_head(TlsStream& tls) {
  std::string buffer;
  buffer.reserve(kHeadInitialCapacity);
  char scratch[kHeadPiece];
  for (;;) {
    std::string error;
    const size_t n = co_await tls.read_some(asio::buffer(scratch), error);
    if (n == 0) co_return false;
    buffer.append(scratch, n);
    if (head_complete(buffer)) co_return true;
  }
}

// The tunnel's TLS server side in `tls`, made once the client's first record has come (see
// `PrefixedStream::wait_first_record`), and its handshake: the handshake's error text, empty on
// success; an error when the session cannot be made at all.
asio::awaitable<Result<std::string>> accept_tls(PrefixedStream& client, SSL_CTX* ctx,
                                                std::optional<TlsStream>& tls) {
  // A client that leaves before its hello has come whole fails the handshake as it would in a
  // session, without the cost of one: after a burst of such clients the memory that the
  // sessions would have taken is not left scattered.
  if (const auto ec = co_await client.wait_first_record(); ec == asio::error::eof)
    co_return std::string(kClosedDuringHandshake);
  else if (ec)
    co_return ec.message();
  auto ssl = new_ssl(ctx);
  if (!ssl) co_return fail(ssl.error());
  SSL_set_accept_state(ssl->get());
  tls.emplace(std::move(*ssl), client);
  co_return co_await tls->handshake();
}

asio::awaitable<std::optional<ConnectionError>> serve_blocked_connect(PrefixedStream& client,
                                                                      const MitmRun& run) {
  std::optional<TlsStream> stream;
  auto shaken = co_await within(run.limits.handshake, accept_tls(client, run.server.get(), stream));
  if (!shaken) co_return std::nullopt;  // too slow: dropped
  if (!*shaken) co_return error_of(shaken->error());
  if (!(*shaken)->empty()) co_return std::nullopt;
  TlsStream& tls = *stream;
  // A browser drops a fresh tunnel that delivers bytes before it has sent its request, and fails
  // the page load with it: the answer waits for the request head, or for the deadline when the
  // client sends none.
  (void)co_await within(run.limits.tunnel_head, read_tunnelled_head(tls));
  // Write failures change nothing now. The two writes and the close alert leave in one piece at
  // the shutdown.
  (void)co_await tls.write(block_answer_head(BLOCK_PAGE_HTML.size()));
  (void)co_await tls.write(BLOCK_PAGE_HTML);
  co_await tls.shutdown_send();
  co_return std::nullopt;
}

asio::awaitable<std::optional<ConnectionError>> serve_allowed_connect(PrefixedStream& client,
                                                                      const Decision& decision,
                                                                      const MitmRun& run,
                                                                      const HeadArrived& tunnel) {
  std::optional<TlsStream> stream;
  auto front_shaken =
      co_await within(run.limits.handshake, accept_tls(client, run.server.get(), stream));
  if (!front_shaken) co_return std::nullopt;  // too slow: dropped
  if (!*front_shaken) co_return error_of(front_shaken->error());
  if (!(*front_shaken)->empty()) co_return error_of(**front_shaken);
  TlsStream& front = *stream;

  // From here on the connection is a tunnel, which must find room among the tunnels.
  std::optional<Result<tcp::socket>> connected;
  if (tunnel.open_tunnel())
    connected = co_await within(run.limits.connect, connect_upstream(decision.target));
  else
    connected = fail("too many tunnels open");
  auto upstream = connected ? std::move(*connected) : Result<tcp::socket>(fail("timed out"));
  if (!upstream) {
    (void)co_await front.write(upstream_failure_head());
    (void)co_await front.write(kUpstreamFailurePage);
    co_await front.shutdown_send();
    log::info(kMitmLogTarget, "failed to connect to upstream host {}: {}", decision.target,
              upstream.error());
    co_return std::nullopt;
  }
  PrefixedStream server(std::move(*upstream), {});
  auto back_ssl = upstream_ssl(run.client.get(), decision.host);
  if (!back_ssl) co_return error_of(back_ssl.error());
  TlsStream back(std::move(*back_ssl), server);
  auto back_shaken = co_await within(run.limits.handshake, back.handshake());
  if (!back_shaken) co_return error_of("upstream handshake timed out");
  if (const auto& e = *back_shaken; !e.empty()) {
    ConnectionError error = error_of(e);
    const long verify = SSL_get_verify_result(back.native());
    if (verify != X509_V_OK) error.causes.push_back(X509_verify_cert_error_string(verify));
    co_return error;
  }
  front.write_through();
  back.write_through();
  co_await (pump(front, back, client, server, tunnel) && pump(back, front, client, server, tunnel));
  co_return std::nullopt;
}

}  // namespace

std::string ConnectionError::text() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

std::string client_address_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::string format_local_timestamp(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string local_timestamp() {
  return format_local_timestamp(std::time(nullptr));
}

asio::awaitable<std::optional<ConnectionError>> handle_mitm_connection(
    tcp::socket client, std::string client_address, std::shared_ptr<const MitmRun> run,
    HeadArrived head_arrived) {
  asio::error_code ignored;
  client.set_option(tcp::no_delay(true), ignored);
  std::string buffer;
  // A client that does not finish its head in time, or that a newcomer pushes out before it has,
  // is dropped without an answer.
  auto head_read = co_await within(run->limits.head, read_head(client, buffer));
  if (!head_read) co_return std::nullopt;
  if (auto& e = *head_read) {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    co_return std::move(e);
  }
  head_arrived();
  RequestHead head = split_head(buffer);
  std::string().swap(buffer);
  const Decision decision = decide(head.text, run->domains);

  switch (decision.route) {
    case Route::ConnectWithoutTarget:
      co_return std::nullopt;
    case Route::PlainBlocked:
      if (auto e = co_await write_plain(client, plain_block_answer())) co_return e;
      log::info(kMitmLogTarget, "[{}] BLOCK HTTP to {} from {}", local_timestamp(), decision.host,
                client_address);
      co_return std::nullopt;
    case Route::PlainRefused:
      if (auto e = co_await write_plain(client, kPlainRefusal)) co_return e;
      log::info(kMitmLogTarget, "[{}] Unhandled plain HTTP from {}, closing", local_timestamp(),
                client_address);
      co_return std::nullopt;
    case Route::ConnectBlocked:
    case Route::ConnectAllowed:
      break;
  }

  if (auto e = co_await write_plain(client, kTunnelAccepted)) co_return e;
  PrefixedStream stream(std::move(client), std::move(head.early_data));
  if (decision.route == Route::ConnectBlocked) {
    log::info(kMitmLogTarget, "[{}] BLOCK CONNECT (show page) to {} from {}", local_timestamp(),
              decision.host, client_address);
    co_return co_await serve_blocked_connect(stream, *run);
  }
  log::info(kMitmLogTarget, "[{}] ALLOW CONNECT to {} from {}", local_timestamp(), decision.target,
            client_address);
  co_return co_await serve_allowed_connect(stream, decision, *run, head_arrived);
}

}  // namespace velmora
