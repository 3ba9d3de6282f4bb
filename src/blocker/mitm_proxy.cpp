#include "blocker/mitm_proxy.h"

#include <fmt/format.h>
#include <malloc.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <utility>

#include "base/acceptor.h"
#include "base/events.h"
#include "base/logging.h"
#include "blocker/host_names.h"

namespace velmora {

namespace {

using asio::ip::tcp;

constexpr const char* kServerCiphers =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA:ECDHE-ECDSA-DES-CBC3-SHA:"
    "ECDHE-RSA-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
    "AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:DES-CBC3-SHA:!DSS";
constexpr const char* kClientCiphers =
    "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

constexpr std::uint64_t kCommonOptions =
    (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) | SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv3;
constexpr long kCommonMode = SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                             SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS;

Error openssl_failure() {
  return fail(openssl_error_text());
}

// The RFC 7919 group ffdhe2048 (2048-bit prime, generator 2) as temporary DH parameters.
Result<PkeyPtr> ffdhe2048() {
  std::unique_ptr<EVP_PKEY_CTX, OpensslFree<EVP_PKEY_CTX_free>> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  char group[] = "ffdhe2048";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0 || EVP_PKEY_paramgen(ctx.get(), &key) <= 0)
    return openssl_failure();
  return PkeyPtr(key);
}

Result<SslCtxPtr> server_context(X509* cert, EVP_PKEY* key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  if (!ctx) return openssl_failure();
  SSL_CTX_set_options(ctx.get(), kCommonOptions);
  SSL_CTX_set_mode(ctx.get(), kCommonMode);
  SSL_CTX_set_options(ctx.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TLSv1_3);
  auto dh = ffdhe2048();
  if (!dh) return fail(dh.error());
  if (!SSL_CTX_set0_tmp_dh_pkey(ctx.get(), dh->get())) return openssl_failure();
  dh->release();  // the context owns it now
  if (!SSL_CTX_set_cipher_list(ctx.get(), kServerCiphers) ||
      !SSL_CTX_use_certificate(ctx.get(), cert) || !SSL_CTX_use_PrivateKey(ctx.get(), key) ||
      !SSL_CTX_check_private_key(ctx.get()))
    return openssl_failure();
  return ctx;
}

Result<SslCtxPtr> client_context() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  if (!ctx) return openssl_failure();
  SSL_CTX_set_options(ctx.get(), kCommonOptions);
  SSL_CTX_set_mode(ctx.get(), kCommonMode);
  if (!SSL_CTX_set_default_verify_paths(ctx.get()) ||
      !SSL_CTX_set_cipher_list(ctx.get(), kClientCiphers))
    return openssl_failure();
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

std::string listen_text(std::uint16_t port) {
  return fmt::format("127.0.0.1:{}", port);
}

asio::awaitable<void> serve_mitm_connection(tcp::socket client, HeadArrived head_arrived,
                                            std::shared_ptr<const MitmRun> run) {
  asio::error_code ec;
  std::string address = client_address_text(client.remote_endpoint(ec));
  auto error = co_await handle_mitm_connection(std::move(client), std::move(address), run,
                                               std::move(head_arrived));
  if (error) log::info(kMitmLogTarget, "connection error: {}", error->text());
}

}  // namespace

MitmControl::MitmControl(std::shared_ptr<DescriptorBudget> descriptors, ProxySwitch* proxy)
    : descriptors(std::move(descriptors)), proxy(proxy) {}

Result<std::shared_ptr<const MitmRun>> build_mitm_run(const std::vector<std::string>& domains,
                                                      const std::string& certificate_pem,
                                                      const std::string& private_key_pem,
                                                      MitmLimits limits) {
  ERR_clear_error();
  auto run = std::make_shared<MitmRun>();
  run->limits = limits;
  const auto names = blocked_name_texts(domains, {kMitmLogTarget});
  run->domains.insert(names.begin(), names.end());
  auto cert_bio = memory_bio(certificate_pem);
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return openssl_failure();
  auto key_bio = memory_bio(private_key_pem);
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return openssl_failure();
  auto server = server_context(cert.get(), key.get());
  if (!server) return fail(server.error());
  auto client = client_context();
  if (!client) return fail(client.error());
  run->server = std::move(*server);
  run->client = std::move(*client);
  return std::shared_ptr<const MitmRun>(std::move(run));
}

void start_mitm(App& app, std::vector<std::string> domains, MitmControl& control,
                SignedCertificateHolder& certificates) {
  ServerRun run;  // one attempt: a port that is taken stays taken
  run.bind = [&app, domains = std::move(domains), pair = certificates.get(), port = control.port,
              mitm_limits = control.limits, descriptors = control.descriptors,
              share = control.descriptor_share,
              tunnel_share = control.tunnel_share]() -> Result<BoundServer> {
    if (!pair.certificate_pem || !pair.private_key_pem)
      return fail("Missing certificate or private key");
    auto mitm = build_mitm_run(domains, *pair.certificate_pem, *pair.private_key_pem, mitm_limits);
    if (!mitm) return fail(mitm.error());
    AcceptorLimits limits;
    limits.max_connections = 0;             // as many as the descriptors allow
    limits.descriptors_per_connection = 2;  // the client's and the upstream's
    limits.budget = descriptors;
    limits.share = share;
    limits.defer_accept = mitm_limits.defer_accept;
    limits.tunnel_share = tunnel_share;
    // The memory a burst of connections freed lies scattered over the allocator's per-thread
    // arenas, which keep it; once the burst is over it goes back to the system.
    limits.burst_ended = [] { malloc_trim(0); };
    // Each connection keeps to one thread: a relay then never waits for another worker to wake.
    auto bound = LoopbackAcceptor::bind(
        app.runtime().executor(), port, limits,
        [&runtime = app.runtime()] { return runtime.connection_executor(); });
    if (!bound) return fail("bind to " + listen_text(port));
    log::info(kMitmLogTarget, "Proxy listening on {}", listen_text(port));
    return BoundServer{
        std::move(*bound), [mitm = *mitm](tcp::socket client, HeadArrived head_arrived) {
          return serve_mitm_connection(std::move(client), std::move(head_arrived), mitm);
        }};
  };
  run.bind_failed = [](int, const std::string& error) {
    log::error(kMitmLogTarget, "proxy exited with error: {}", error);
  };
  ProxySwitch* const proxy = control.proxy;
  const auto tell_proxy = [&app, proxy](InterceptingProxy state) {
    if (proxy) proxy->intercepting_proxy_is(app, state);
  };
  run.started = [&app, tell_proxy] {
    app.emit(events::kMitmServerRunning, true);
    tell_proxy(InterceptingProxy::kListening);
  };
  run.ended = [&app, tell_proxy](const ServerEnded& end) {
    if (end.how == ServerEnded::kFailed) {
      log::error(kMitmLogTarget, "proxy exited with error: {}",
                 end.error.value_or("the listener ended"));
    } else if (end.how != ServerEnded::kGaveUp) {
      log::info(kMitmLogTarget, "Proxy shutdown requested; closing listener.");
      log::info(kMitmLogTarget, "Proxy stopped");
    }
    // After a stop its command has already reported it. A proxy that could not start, or whose
    // listener ended on its own, serves no one: the pages hear so, and the system proxy no longer
    // sends blocked hosts to its port, where any program may listen.
    if (end.how == ServerEnded::kGaveUp || end.how == ServerEnded::kFailed) {
      tell_proxy(InterceptingProxy::kFailed);
      app.emit(events::kMitmServerRunning, false);
    }
  };
  run.log_target = kMitmLogTarget;
  tell_proxy(InterceptingProxy::kStarting);
  control.server.start(app.runtime().executor(), std::move(run));
}

void request_mitm_stop(MitmControl& control) {
  control.server.stop(true);
}

void stop_mitm(App& app, MitmControl& control) {
  request_mitm_stop(control);
  if (control.proxy) control.proxy->intercepting_proxy_is(app, InterceptingProxy::kNotStarted);
  app.emit(events::kMitmServerRunning, false);
}

bool is_mitm_server_running(App& app, MitmControl& control) {
  const bool running = control.running();
  app.emit(events::kMitmServerRunning, running);
  return running;
}

}  // namespace velmora
