// Load client of the proxy benchmark: blocked answers through an HTTP proxy. Each client, a thread
// of its own, repeats CONNECT, TLS handshake, GET and reading the 403 to its end for SECONDS.
//
//   proxy_load PROXY_PORT CLIENTS SECONDS  ->  "answers_per_s p99_ms cpu_s"
//
// The rate divides the answers by the time until the last client has finished its last request,
// so an answer that arrives late is not counted for free. cpu_s is the user and system time this
// client spent, to set beside the proxy's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kConnect =
    "CONNECT blocked.test:443 HTTP/1.1\r\nHost: blocked.test:443\r\n\r\n";
constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n";

struct Outcome {
  std::vector<double> latencies;  // seconds, of the answers that were a 403
  Clock::time_point finished;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the proxy's answer to CONNECT up to the end of its head, byte by byte, so that nothing of
// the TLS stream is taken from the socket.
bool read_tunnel_head(int fd) {
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return false;
    head += c;
  }
  return true;
}

// One blocked answer; whether it was a 403.
bool one_answer(SSL_CTX* ctx, std::uint16_t port) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  bool ok = false;
  if (send_all(fd, kConnect) && read_tunnel_head(fd)) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "blocked.test");
    size_t put = 0;
    if (SSL_connect(ssl) == 1 && SSL_write_ex(ssl, kGet.data(), kGet.size(), &put) == 1) {
      std::string reply;
      char buffer[65536];
      size_t got = 0;
      while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) {
        reply.append(buffer, got);
        const std::string_view tail =
            std::string_view(reply).substr(reply.size() > 64 ? reply.size() - 64 : 0);
        if (tail.find("</html>") != std::string_view::npos) break;
      }
      ok = std::string_view(reply).substr(0, 20).find(" 403 ") != std::string_view::npos;
    }
    SSL_free(ssl);
    ERR_clear_error();
  }
  ::close(fd);
  return ok;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: proxy_load PROXY_PORT CLIENTS SECONDS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int clients = std::atoi(argv[2]);
  const auto seconds = std::chrono::duration<double>(std::atof(argv[3]));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);  // a full handshake every time

  const double cpu_at_start = cpu_seconds();
  // Every thread is up before the clock starts.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(seconds);
  std::vector<Outcome> outcomes(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (auto& outcome : outcomes) {
    threads.emplace_back([&outcome, ctx, port, start, end] {
      std::this_thread::sleep_until(start);
      while (Clock::now() < end) {
        const auto began = Clock::now();
        if (one_answer(ctx, port))
          outcome.latencies.push_back(std::chrono::duration<double>(Clock::now() - began).count());
      }
      outcome.finished = Clock::now();
    });
  }
  for (auto& t : threads) t.join();
  const double cpu = cpu_seconds() - cpu_at_start;

  std::vector<double> all;
  Clock::time_point last = start;
  for (const auto& o : outcomes) {
    all.insert(all.end(), o.latencies.begin(), o.latencies.end());
    last = std::max(last, o.finished);
  }
  std::sort(all.begin(), all.end());
  const double elapsed = std::chrono::duration<double>(last - start).count();
  const double p99 =
      all.empty() ? 0.0 : all[std::max<size_t>(1, all.size() * 99 / 100) - 1] * 1000.0;
  std::printf("%.1f %.2f %.2f\n", static_cast<double>(all.size()) / elapsed, p99, cpu);
  SSL_CTX_free(ctx);
  return 0;
}
