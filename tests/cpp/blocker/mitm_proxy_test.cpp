// The proxy on an ephemeral loopback port, driven by plain sockets and OpenSSL clients.

#include "blocker/mitm_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "blocker/block_page.h"
#include "cert_fixtures.h"
#include "descriptors.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::LogCapture;
using testing::PemPair;
using testing::TempDir;

// A blocking client socket with a receive limit, so a fault fails the test instead of hanging it.
struct Client {
  int fd = -1;
  explicit Client(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::close(fd), fd = -1;
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  void send(std::string_view s) const { (void)!::write(fd, s.data(), s.size()); }
  std::string read_n(size_t n) const {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  std::string read_all() const { return read_n(SIZE_MAX); }
  // Whether bytes (or the end of the stream) arrive within `limit`.
  bool readable_within(std::chrono::milliseconds limit) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
};

// A TLS client over an already connected socket, trusting `ca`.
struct TlsClient {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  TlsClient(int fd, const PemPair& ca, const std::string& name) {
    auto bio = memory_bio(ca.certificate_pem);
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert.get());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  ~TlsClient() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  bool handshake() { return SSL_connect(ssl) == 1; }
  void write(std::string_view s) { SSL_write(ssl, s.data(), static_cast<int>(s.size())); }
  // Everything until the peer ends; `clean` tells whether it ended with a close alert.
  std::string read_all(bool* clean = nullptr) {
    std::string out;
    char buf[4096];
    size_t got = 0;
    while (SSL_read_ex(ssl, buf, sizeof buf, &got) == 1) out.append(buf, got);
    if (clean) *clean = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return out;
  }
};

// Answers "pong:" + the first piece read, then closes.
void pong(SSL* ssl) {
  char buf[256];
  size_t got = 0;
  if (SSL_read_ex(ssl, buf, sizeof buf, &got) == 1) {
    const std::string reply = "pong:" + std::string(buf, got);
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
  }
}

// A TLS origin on an ephemeral port that serves one connection with `serve`, then closes it with
// a close alert.
struct Origin {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  std::thread thread;
  Origin(const PemPair& leaf, std::function<void(SSL*)> serve = pong) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, leaf, serve] {
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      auto cb = memory_bio(leaf.certificate_pem), kb = memory_bio(leaf.private_key_pem);
      X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
      PkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
      SSL_CTX_use_certificate(ctx, cert.get());
      SSL_CTX_use_PrivateKey(ctx, key.get());
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
          serve(ssl);
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
      }
      SSL_CTX_free(ctx);
    });
  }
  ~Origin() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    if (thread.joinable()) thread.join();
  }
};

// `size` bytes of a pattern that shows a lost, repeated or reordered piece.
std::string pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4093 + seed) % 251);
  return out;
}

struct ProxyTest : ::testing::Test {
  TempDir dir;
  FakeApp app{dir.path()};
  MitmControl control;
  SignedCertificateHolder certificates;
  PemPair ca = testing::make_ca("Proxy Test Root");
  std::string ca_file = (dir.path() / "ca.pem").string();
  LogCapture logs;

  ProxyTest() {
    // A test client writing to a connection the proxy has closed must see EPIPE, not die of it.
    ::signal(SIGPIPE, SIG_IGN);
    control.port = 0;
    testing::write_text(ca_file, ca.certificate_pem);
    // The proxy's upstream checks use the default trust store; point it at the test root.
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  ~ProxyTest() override {
    if (control.running()) request_mitm_stop(control);
    ::unsetenv("SSL_CERT_FILE");
  }
  void issue(const std::vector<std::string>& names) {
    auto leaf = testing::make_leaf(ca, names);
    certificates.set(leaf.certificate_pem, leaf.private_key_pem);
  }
  std::uint16_t start(std::vector<std::string> domains) {
    start_mitm(app, std::move(domains), control, certificates);
    EXPECT_TRUE(app.wait_for_events("mitm_server_running", 1));
    return control.bound_port();
  }
  // Opens a tunnel to `target` and completes the client's handshake with the proxy.
  bool tunnel(const Client& c, TlsClient& tls, const std::string& target) {
    c.send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
    return c.read_n(39) == kTunnelAccepted && tls.handshake();
  }
  std::uint16_t start_issued() {
    issue({"example.com", "localhost", "upstream.test"});
    return start({"example.com", "blocked.test"});
  }
};

TEST_F(ProxyTest, StartWithoutCertificateIsLoggedAndReportedNotRunning) {
  start_mitm(app, {"example.com"}, control, certificates);
  ASSERT_TRUE(logs.wait_for_part("proxy exited with error"));
  EXPECT_TRUE(
      logs.has(log::Level::Error, "proxy exited with error: Missing certificate or private key"));
  // The pages hear that the proxy is not running.
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
  EXPECT_EQ(app.events_named("mitm_server_running").at(0).payload, false);
  EXPECT_FALSE(is_mitm_server_running(app, control));
  EXPECT_EQ(app.events_named("mitm_server_running").back().payload, false);
}

TEST_F(ProxyTest, AKeyOfAnotherPairIsRefused) {
  auto leaf = testing::make_leaf(ca, {"example.com"});
  auto other = testing::make_leaf(ca, {"example.com"});
  certificates.set(leaf.certificate_pem, other.private_key_pem);
  start_mitm(app, {}, control, certificates);
  ASSERT_TRUE(logs.wait_for_part("proxy exited with error"));
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
  EXPECT_EQ(app.events_named("mitm_server_running").at(0).payload, false);
  EXPECT_EQ(control.bound_port(), 0);
}

TEST_F(ProxyTest, BlockedConnectGetsTheBlockPageInsideTls) {
  const auto port = start_issued();
  EXPECT_TRUE(logs.has(log::Level::Info, "Proxy listening on 127.0.0.1:0"));
  Client c(port);
  c.send("CONNECT News.Example.COM:443 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read_n(39), "HTTP/1.1 200 Connection Established\r\n\r\n");
  TlsClient tls(c.fd, ca, "example.com");
  ASSERT_TRUE(tls.handshake());
  tls.write("GET / HTTP/1.1\r\nHost: news.example.com\r\n\r\n");
  bool clean = false;
  const std::string reply = tls.read_all(&clean);
  EXPECT_EQ(reply, block_answer_head(BLOCK_PAGE_HTML.size()) + std::string(BLOCK_PAGE_HTML));
  EXPECT_TRUE(clean);  // ended with a close alert
  ASSERT_TRUE(logs.wait_for_part("BLOCK CONNECT"));
  bool named = false;
  for (auto& [level, m] : logs.records())
    if (m.find("] BLOCK CONNECT (show page) to news.example.com from 127.0.0.1:") !=
        std::string::npos)
      named = m.size() > 21 && m[0] == '[' && m[20] == ']';
  EXPECT_TRUE(named);
}

// A browser drops a fresh tunnel that speaks before it is asked: the answer follows the request
// head, however the head is cut into records, and does not wait for a body.
TEST_F(ProxyTest, BlockedTunnelAnswersRightAfterTheRequestHead) {
  const auto port = start_issued();
  const std::vector<std::vector<std::string>> requests = {
      {"GET / HTTP/1.1\r\nHo", "st: example.com\r\n\r\n"},
      {"GET / HTTP/1.1\r\nHost: example.com\r\n\r", "\n"},
      {"POST /form HTTP/1.1\r\nHost: example.com\r\nContent-Le", "ngth: 100\r\n\r\nname="},
  };
  for (const auto& pieces : requests) {
    Client c(port);
    TlsClient tls(c.fd, ca, "example.com");
    ASSERT_TRUE(tunnel(c, tls, "example.com:443"));
    tls.write(pieces[0]);
    EXPECT_FALSE(c.readable_within(300ms)) << pieces[0];
    tls.write(pieces[1]);
    // The deadline is far off: an answer within the client's receive limit came for the head.
    EXPECT_EQ(tls.read_all(),
              block_answer_head(BLOCK_PAGE_HTML.size()) + std::string(BLOCK_PAGE_HTML));
  }
  // A client that ends its stream without a request is not kept waiting for the deadline either.
  Client c(port);
  TlsClient tls(c.fd, ca, "example.com");
  ASSERT_TRUE(tunnel(c, tls, "example.com:443"));
  SSL_shutdown(tls.ssl);
  EXPECT_NE(tls.read_all().find("403 Forbidden"), std::string::npos);
}

// A client that sends nothing inside the tunnel is answered when the deadline passes.
TEST_F(ProxyTest, SilentTunnelClientIsAnsweredAtTheDeadline) {
  control.limits.tunnel_head = 500ms;
  const auto port = start_issued();
  // Counted from before the connection: the proxy starts its deadline somewhere after that, and
  // a busy machine may finish the client's side of the handshake after the proxy's.
  const auto since = std::chrono::steady_clock::now();
  Client c(port);
  TlsClient tls(c.fd, ca, "example.com");
  ASSERT_TRUE(tunnel(c, tls, "example.com:443"));
  bool clean = false;
  EXPECT_EQ(tls.read_all(&clean),
            block_answer_head(BLOCK_PAGE_HTML.size()) + std::string(BLOCK_PAGE_HTML));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 500ms);
  EXPECT_TRUE(clean);
}

TEST_F(ProxyTest, ConnectAndClientHelloInOneWrite) {
  const auto port = start_issued();
  Client c(port);
  // Produce the client's first flight without a socket, then send it behind the head.
  TlsClient tls(-1, ca, "example.com");
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(tls.ssl, in, out);
  ASSERT_EQ(SSL_connect(tls.ssl), -1);
  std::string hello(BIO_ctrl_pending(out), '\0');
  BIO_read(out, hello.data(), static_cast<int>(hello.size()));
  c.send("CONNECT example.com:443 HTTP/1.1\r\n\r\n" + hello);
  EXPECT_EQ(c.read_n(39), std::string(kTunnelAccepted));
  // Hand the socket to the client session for the rest of the handshake.
  SSL_set_fd(tls.ssl, c.fd);
  ASSERT_TRUE(tls.handshake());
  tls.write("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  EXPECT_NE(tls.read_all().find("403 Forbidden"), std::string::npos);
}

TEST_F(ProxyTest, AllowedHostIsRelayedToAVerifiedOrigin) {
  Origin origin(testing::make_leaf(ca, {"localhost"}));
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  SSL_write(tls.ssl, "ping", 4);
  bool clean = false;
  EXPECT_EQ(tls.read_all(&clean), "pong:ping");
  EXPECT_TRUE(clean);  // the origin's close reached the client as a close alert
  EXPECT_TRUE(logs.wait_for_part("ALLOW CONNECT to localhost:"));
}

// Megabytes each way, each side ending its sending with a close alert while the other direction
// still runs: every byte arrives, in order, and each end reaches its peer.
TEST_F(ProxyTest, LargeBodiesAndHalfClosesAreRelayedWhole) {
  const std::string upload = pattern(5 << 20, 1), download = pattern(9 << 20, 2);
  std::string received_by_origin;
  Origin origin(testing::make_leaf(ca, {"localhost"}), [&](SSL* ssl) {
    char buf[16384];
    size_t got = 0;
    while (SSL_read_ex(ssl, buf, sizeof buf, &got) == 1) received_by_origin.append(buf, got);
    if (SSL_get_error(ssl, 0) != SSL_ERROR_ZERO_RETURN) return;  // the client's close alert
    for (size_t at = 0; at < download.size(); at += got)
      if (SSL_write_ex(ssl, download.data() + at, download.size() - at, &got) != 1) return;
  });
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  size_t put = 0;
  for (size_t at = 0; at < upload.size(); at += put)
    ASSERT_EQ(SSL_write_ex(tls.ssl, upload.data() + at, upload.size() - at, &put), 1);
  SSL_shutdown(tls.ssl);  // sends our close alert; the reply still comes
  bool clean = false;
  const std::string reply = tls.read_all(&clean);
  EXPECT_TRUE(clean);
  EXPECT_EQ(reply.size(), download.size());
  EXPECT_TRUE(reply == download);
  origin.thread.join();
  EXPECT_EQ(received_by_origin.size(), upload.size());
  EXPECT_TRUE(received_by_origin == upload);
}

// An answer that ends partway through a batch of records, from an origin that keeps its connection
// open and waits for the client: the tail goes out as soon as the origin pauses, instead of waiting
// in the proxy for more to come.
TEST_F(ProxyTest, AnAnswerEndingMidBatchArrivesWholeWhileTheOriginWaits) {
  const std::string answer = pattern((300 << 10) + 123, 6);
  Origin origin(testing::make_leaf(ca, {"localhost"}), [&](SSL* ssl) {
    size_t put = 0;
    for (size_t at = 0; at < answer.size(); at += put)
      if (SSL_write_ex(ssl, answer.data() + at, answer.size() - at, &put) != 1) return;
    pong(ssl);  // answers the client's next message, which comes only after the whole answer
  });
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  std::string received(answer.size(), '\0');
  size_t have = 0, got = 0;
  while (have < received.size() &&
         SSL_read_ex(tls.ssl, received.data() + have, received.size() - have, &got) == 1)
    have += got;
  ASSERT_EQ(have, answer.size());
  EXPECT_TRUE(received == answer);
  tls.write("more");
  EXPECT_EQ(tls.read_all(), "pong:more");
}

// Records the largest TLS record that arrives on `ssl` (its length on the wire).
void watch_records(SSL* ssl, size_t* largest) {
  SSL_set_msg_callback_arg(ssl, largest);
  SSL_set_msg_callback(
      ssl, [](int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
        if (write_p || content_type != SSL3_RT_HEADER || len != 5) return;
        const auto* header = static_cast<const unsigned char*>(buf);
        size_t& largest = *static_cast<size_t*>(arg);
        largest = std::max(largest, size_t{header[3]} << 8 | header[4]);
      });
}

// Sends `out` while it reads what the peer sends, on a non-blocking socket, ends its sending with
// a close alert, and returns what arrived before the peer's close alert (less on a failure).
std::string send_and_receive(SSL* ssl, std::string_view out) {
  const int fd = SSL_get_fd(ssl);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string in;
  std::vector<char> buf(1 << 16);
  bool alert_sent = false, peer_done = false;
  while (!alert_sent || !peer_done) {
    bool progress = false, want_write = false;
    const auto retry = [&](int r) {
      const int e = SSL_get_error(ssl, r);
      want_write = want_write || e == SSL_ERROR_WANT_WRITE;
      return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    };
    size_t n = 0;
    if (!out.empty()) {
      if (SSL_write_ex(ssl, out.data(), out.size(), &n) == 1) {
        out.remove_prefix(n);
        progress = true;
      } else if (!retry(0)) {
        return in;
      }
    } else if (!alert_sent) {
      const int r = SSL_shutdown(ssl);
      if (r >= 0)
        alert_sent = progress = true;
      else if (!retry(r))
        return in;
    }
    if (!peer_done) {
      if (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) {
        in.append(buf.data(), n);
        progress = true;
      } else if (SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN) {
        peer_done = progress = true;
      } else if (!retry(0)) {
        return in;
      }
    }
    ERR_clear_error();
    if (progress) continue;
    pollfd p{fd, static_cast<short>((peer_done ? 0 : POLLIN) | (want_write ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10000) <= 0) return in;
  }
  return in;
}

// Both directions at once, each many megabytes: every byte arrives in order, and the proxy
// relays in records of the largest size TLS allows, each way.
TEST_F(ProxyTest, SimultaneousBulkBothWaysIsRelayedWholeInFullRecords) {
  const std::string upload = pattern(24 << 20, 3), download = pattern(24 << 20, 4);
  std::string received_by_origin;
  size_t origin_record = 0, client_record = 0;
  Origin origin(testing::make_leaf(ca, {"localhost"}), [&](SSL* ssl) {
    watch_records(ssl, &origin_record);
    received_by_origin = send_and_receive(ssl, download);
  });
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  watch_records(tls.ssl, &client_record);
  const std::string received_by_client = send_and_receive(tls.ssl, upload);
  origin.thread.join();
  EXPECT_EQ(received_by_client.size(), download.size());
  EXPECT_TRUE(received_by_client == download);
  EXPECT_EQ(received_by_origin.size(), upload.size());
  EXPECT_TRUE(received_by_origin == upload);
  // A record of 16 KiB of data, plus the cipher's overhead.
  for (size_t largest : {client_record, origin_record}) {
    EXPECT_GT(largest, size_t{SSL3_RT_MAX_PLAIN_LENGTH});
    EXPECT_LE(largest, size_t{SSL3_RT_MAX_ENCRYPTED_LENGTH});
  }
}

// A client that does not read holds the origin up: the proxy keeps no more than a few buffers of
// what the origin sends, and every byte still arrives once the client reads.
TEST_F(ProxyTest, SlowReaderHoldsTheOriginUpInsteadOfFillingTheProxy) {
  const std::string body = pattern(96 << 20, 5);
  std::atomic<size_t> sent{0};
  Origin origin(testing::make_leaf(ca, {"localhost"}), [&](SSL* ssl) {
    size_t put = 0;
    for (size_t at = 0; at < body.size(); at += put) {
      if (SSL_write_ex(ssl, body.data() + at, std::min<size_t>(body.size() - at, 1 << 16), &put) !=
          1)
        return;
      sent += put;
    }
  });
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  // The origin sends until the buffers on its way are full, then waits.
  size_t last = SIZE_MAX;
  for (int i = 0; i < 200 && sent.load() != last; ++i) {
    last = sent.load();
    std::this_thread::sleep_for(300ms);
  }
  // Kernel buffers on loopback take some megabytes each; the proxy adds at most a record or so.
  EXPECT_LT(sent.load(), size_t{48} << 20);
  const std::string received = tls.read_all();
  EXPECT_EQ(received.size(), body.size());
  EXPECT_TRUE(received == body);
}

TEST_F(ProxyTest, OriginWithAnotherNameIsRefused) {
  Origin origin(testing::make_leaf(ca, {"someone-else.test"}));
  Client c(start_issued());
  TlsClient tls(c.fd, ca, "localhost");
  ASSERT_TRUE(tunnel(c, tls, "localhost:" + std::to_string(origin.port)));
  EXPECT_EQ(tls.read_all(), "");
  ASSERT_TRUE(logs.wait_for_part("connection error: "));
  bool verify = false;
  for (auto& [level, m] : logs.records())
    verify |= m.find("connection error: ") == 0 &&
              m.find("certificate verify failed") != std::string::npos;
  EXPECT_TRUE(verify);
}

// An address literal is checked against the certificate's IP entries (no SNI is sent); a DNS
// entry spelling the same address does not count.
TEST_F(ProxyTest, AddressLiteralUpstreamMustMatchByAddress) {
  struct Case {
    std::vector<std::string> dns, ips;
    std::string relayed;
  } cases[] = {
      {{}, {"127.0.0.1"}, "pong:ping"},
      {{"127.0.0.1"}, {}, ""},
  };
  const auto port = start_issued();
  for (auto& k : cases) {
    Origin origin(testing::make_leaf(ca, k.dns, k.ips));
    Client c(port);
    TlsClient tls(c.fd, ca, "localhost");
    ASSERT_TRUE(tunnel(c, tls, "127.0.0.1:" + std::to_string(origin.port)));
    SSL_write(tls.ssl, "ping", 4);
    EXPECT_EQ(tls.read_all(), k.relayed);
  }
  EXPECT_TRUE(logs.wait_for_part("connection error: "));
}

TEST_F(ProxyTest, ClosedUpstreamGetsTheBadGatewayPage) {
  const auto port = start_issued();
  for (std::string target : {"127.0.0.1:1", "localhost"}) {
    Client c(port);
    TlsClient tls(c.fd, ca, "localhost");
    ASSERT_TRUE(tunnel(c, tls, target));
    EXPECT_EQ(tls.read_all(), upstream_failure_head() + std::string(kUpstreamFailurePage));
    EXPECT_TRUE(logs.wait_for_part("failed to connect to upstream host " + target + ": "));
  }
}

TEST_F(ProxyTest, PlainHttpAnswers) {
  const auto port = start_issued();
  struct Case {
    std::string request, reply, log;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: Example.com:8080\r\n\r\n", plain_block_answer(),
       "BLOCK HTTP to example.com from 127.0.0.1:"},
      {"GET / HTTP/1.1\r\nHost: open.test\r\n\r\n", std::string(kPlainRefusal),
       "Unhandled plain HTTP from 127.0.0.1:"},
      {"connect example.com:443 HTTP/1.1\r\n\r\n", std::string(kPlainRefusal), "Unhandled"},
  };
  for (auto& c : cases) {
    Client client(port);
    client.send(c.request);
    EXPECT_EQ(client.read_all(), c.reply);
    EXPECT_TRUE(logs.wait_for_part(c.log));
  }
  Client empty_connect(port);
  empty_connect.send("CONNECT   \r\n\r\n");
  EXPECT_EQ(empty_connect.read_all(), "");
}

TEST_F(ProxyTest, OversizedHeadIsCutAndStillAnswered) {
  const auto port = start_issued();
  Client c(port);
  c.send("CONNECT blocked.test:443 HTTP/1.1\r\n" + std::string(70000 - 35, 'a'));
  EXPECT_EQ(c.read_n(39), std::string(kTunnelAccepted));
  Client quiet(port);
  ::shutdown(quiet.fd, SHUT_WR);
  EXPECT_EQ(quiet.read_all(), "");
  EXPECT_TRUE(logs.wait_for_part("connection error: client closed before sending request"));
}

TEST_F(ProxyTest, MalformedInputNeverStopsTheProxy) {
  const auto port = start_issued();
  const std::string garbage[] = {
      std::string("\x16\x03\x01\x00\x05hello", 10),
      "CONNECT example.com:443 HTTP/1.1\r\n\r\n\x16\x03\x03\xff\xff garbage",
      "CONNECT example.com:443 HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
      "CONNECT [::1:443 HTTP/1.1\r\n\r\n",
      "CONNECT localhost:99999 HTTP/1.1\r\n\r\n\x15\x03\x03\x00\x02\x02\x28",
      std::string("\0\0\0\r\n\r\n", 7),
      "\xff\xfe\r\n\r\n",
      "GET / HTTP/1.1\r\nHost:\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: :::\r\n\r\n",
  };
  for (auto& g : garbage) {
    Client c(port);
    c.send(g);
    ::shutdown(c.fd, SHUT_WR);
    c.read_all();
  }
  Client check(port);
  check.send("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  EXPECT_EQ(check.read_all(), plain_block_answer());
}

TEST_F(ProxyTest, IdleAndSlowClientsDoNotHoldOthersUp) {
  const auto port = start_issued();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<Client>(port));
  Client slow(port);
  slow.send("GET / HTTP/1.1\r\nHo");
  for (int i = 0; i < 20; ++i) {
    Client c(port);
    c.send("GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n");
    ASSERT_EQ(c.read_all(), plain_block_answer());
  }
  slow.send("st: example.com\r\n\r\n");
  EXPECT_EQ(slow.read_all(), plain_block_answer());
}

// Full, the proxy makes room for a newcomer by pushing out the oldest connection still waiting for
// its request head, without a word in the log; a tunnel whose request is in stays.
TEST_F(ProxyTest, ANewcomerPushesOutASilentClientButNoOpenedTunnel) {
  MitmControl two_at_once{testing::budget_for(4)};  // each connection counts for two descriptors
  two_at_once.port = 0;
  two_at_once.descriptor_share = 1;      // the budget is the proxy's alone
  two_at_once.limits.defer_accept = 0s;  // the silent client is taken at once
  issue({"blocked.test"});
  start_mitm(app, {"blocked.test"}, two_at_once, certificates);
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
  const auto port = two_at_once.bound_port();
  Client tunnel(port);
  tunnel.send("CONNECT blocked.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(tunnel.read_n(kTunnelAccepted.size()), kTunnelAccepted);  // its TLS hello never comes
  Client silent(port);
  std::this_thread::sleep_for(200ms);
  Client asking(port);
  asking.send("GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n");
  EXPECT_EQ(asking.read_all(), plain_block_answer());
  EXPECT_TRUE(silent.readable_within(5s));
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_FALSE(tunnel.readable_within(200ms));
  for (auto& [level, m] : logs.records()) EXPECT_EQ(m.find("connection error"), std::string::npos);
  request_mitm_stop(two_at_once);
}

TEST_F(ProxyTest, StopClosesTheListenerAndARestartTakesItsPlace) {
  issue({"example.com"});
  control.port = 0;
  const auto port = start({"example.com"});
  // Leave connections in TIME_WAIT on the listening port: the proxy closes first.
  for (int i = 0; i < 5; ++i) {
    Client c(port);
    c.send("GET / HTTP/1.1\r\n\r\n");
    c.read_all();
  }
  control.port = port;  // from now on the fixed port, as the program uses it
  app.clear_events();
  stop_mitm(app, control);
  EXPECT_EQ(app.events_named("mitm_server_running").at(0).payload, false);
  ASSERT_TRUE(logs.wait_for_part("Proxy stopped"));
  EXPECT_TRUE(logs.has(log::Level::Info, "Proxy shutdown requested; closing listener."));
  // The listener closes right after its last record: new connections are refused from then on.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = Client(port).fd == -1;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused);
  for (auto& [level, m] : logs.records()) EXPECT_EQ(m.find("connection error"), std::string::npos);

  app.clear_events();
  start({"example.com"});
  EXPECT_TRUE(is_mitm_server_running(app, control));
  // A second start while listening takes the listener's place on the same port: from then on the
  // new list is the one served, and no bind fails.
  start_mitm(app, {"other.test"}, control, certificates);
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 3));
  EXPECT_EQ(app.events_named("mitm_server_running").back().payload, true);
  EXPECT_TRUE(control.running());
  EXPECT_EQ(control.bound_port(), port);
  const auto answer = [&](const std::string& host) {
    Client c(port);
    c.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return c.read_all();
  };
  EXPECT_EQ(answer("other.test"), plain_block_answer());
  EXPECT_EQ(answer("example.com"), std::string(kPlainRefusal));
  EXPECT_EQ(logs.count(log::Level::Info, "Proxy listening on 127.0.0.1:" + std::to_string(port)),
            2u);
  for (auto& [level, m] : logs.records()) EXPECT_EQ(m.find("bind to"), std::string::npos);
}

TEST_F(ProxyTest, StopWhileStartingEndsTheRun) {
  issue({"example.com"});
  // The stop may come before the run has bound, with nothing to wake: the run must notice it.
  start_mitm(app, {"example.com"}, control, certificates);
  request_mitm_stop(control);
  ASSERT_TRUE(logs.wait_for_part("Proxy stopped"));
  EXPECT_FALSE(control.running());
}

// The listening socket can go without a stop (destroyed from outside): every accept fails from then
// on, and the port is free for anyone. The proxy ends at once, says why, and no longer counts as
// running.
TEST_F(ProxyTest, AListenerWhoseSocketIsGoneEndsAndIsReportedNotRunning) {
  issue({"example.com"});
  control.port = 0;
  const auto port = start({"example.com"});
  app.clear_events();
  ASSERT_TRUE(testing::destroy_listening_socket(port));
  ASSERT_TRUE(logs.wait_for_part("proxy exited with error"));
  EXPECT_TRUE(logs.has(log::Level::Info, "accept error: Invalid argument"));
  EXPECT_TRUE(logs.has(log::Level::Error, "proxy exited with error: Invalid argument"));
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
  EXPECT_EQ(app.events_named("mitm_server_running").at(0).payload, false);
  EXPECT_FALSE(control.running());
  EXPECT_FALSE(is_mitm_server_running(app, control));
  EXPECT_EQ(logs.count(log::Level::Info, "accept error: Invalid argument"), 1u);
}

// Each stage of a connection has a deadline: a client that never finishes its request head, or
// its TLS handshake, is dropped instead of holding its descriptors and memory.
TEST_F(ProxyTest, StalledClientsAreDroppedAtTheirStageDeadline) {
  control.limits.head = 300ms;
  control.limits.handshake = 300ms;
  control.limits.defer_accept = 1s;  // the silent client is taken after a second
  const auto port = start_issued();
  Client silent(port);
  Client half_head(port);
  half_head.send("CONNECT example.com:443 HTTP/1.1\r\n");
  Client half_hello(port);
  half_hello.send("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(half_hello.read_n(kTunnelAccepted.size()), kTunnelAccepted);
  half_hello.send(std::string("\x16\x03\x01\x02\x00\x01", 6));  // the start of a ClientHello
  const auto began = std::chrono::steady_clock::now();
  for (const Client* c : {&silent, &half_head, &half_hello}) EXPECT_EQ(c->read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// A client of an allowed tunnel that leaves before its hello has come whole, at any point of it,
// ends with the handshake's failure.
TEST_F(ProxyTest, ClientLeavingDuringItsHelloEndsTheHandshake) {
  const auto port = start_issued();
  const std::string sent_before_leaving[] = {
      "",                                          // nothing
      std::string("\x16\x03\x01", 3),              // part of a record header
      std::string("\x16\x03\x01\x02\x00\x01", 6),  // part of the hello record
  };
  size_t times = 0;
  for (const auto& bytes : sent_before_leaving) {
    {
      Client c(port);
      c.send("CONNECT localhost:1 HTTP/1.1\r\n\r\n");
      ASSERT_EQ(c.read_n(kTunnelAccepted.size()), kTunnelAccepted);
      c.send(bytes);
    }
    EXPECT_TRUE(logs.wait_for(
        log::Level::Info, "connection error: peer closed the connection during the TLS handshake",
        ++times));
  }
}

// A stop ends the connections already accepted, not only the listener.
TEST_F(ProxyTest, StopEndsTheOpenConnections) {
  const auto port = start_issued();
  Client held(port);
  held.send("GET / HTTP/1.1\r\nHo");  // waits for the rest of its head
  std::this_thread::sleep_for(100ms);
  const auto began = std::chrono::steady_clock::now();
  stop_mitm(app, control);
  EXPECT_EQ(held.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// Out of descriptors all the same (the rest of the program took more than its reserve), the
// accepts fail until some are free again: the proxy says so once, not for every attempt, and
// serves the waiting client as soon as it can.
TEST_F(ProxyTest, RunningOutOfDescriptorsIsLoggedOnceAndOutlived) {
  MitmControl unbudgeted{testing::budget_with_room()};
  unbudgeted.port = 0;
  issue({"example.com"});
  start_mitm(app, {"blocked.test"}, unbudgeted, certificates);
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
  const auto port = unbudgeted.bound_port();
  const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // made while there is room
  testing::DescriptorsRunOut exhausted;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool logged = logs.wait_for_part("accept error: Too many open files");
  std::this_thread::sleep_for(1s);  // failing all along
  ASSERT_TRUE(exhausted.release());
  ASSERT_TRUE(connected);
  EXPECT_TRUE(logged);
  EXPECT_EQ(logs.count(log::Level::Info, "accept error: Too many open files"), 1u);

  const std::string request = "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n";
  ASSERT_EQ(::write(late, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  timeval tv{10, 0};
  ::setsockopt(late, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = ::read(late, buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(late);
  EXPECT_EQ(reply, plain_block_answer());
  request_mitm_stop(unbudgeted);
}

TEST(LocalTimestamp, FormatsLocalTime) {
  const char* old = std::getenv("TZ");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm tm{};
  tm.tm_year = 125, tm.tm_mon = 2, tm.tm_mday = 7, tm.tm_hour = 9, tm.tm_min = 5, tm.tm_sec = 2;
  EXPECT_EQ(format_local_timestamp(timegm(&tm)), "2025-03-07 09:05:02");
  EXPECT_EQ(local_timestamp().size(), 19u);
  if (old)
    ::setenv("TZ", old, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velmora
