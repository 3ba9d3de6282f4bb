#include "shell/oauth_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

namespace velmora {

namespace {

constexpr size_t kMaxHead = 16 * 1024;

std::string read_head(int fd) {
  std::string head;
  char buf[2048];
  while (head.size() < kMaxHead && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string request_url(const std::string& head, const std::string& fallback_host) {
  std::istringstream in(head);
  std::string line;
  if (!std::getline(in, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string method, target, version;
  first >> method >> target >> version;
  if (method.empty() || target.empty() || !version.starts_with("HTTP/")) return {};
  if (target.front() != '/') return {};
  std::string host = fallback_host;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "host") continue;
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // A host header with anything but a host and port is ignored.
    if (!value.empty() && value.find_first_of("/?#@ \\") == std::string::npos) host = value;
  }
  return "http://" + host + target;
}

struct OAuthListeners::Listener {
  int fd = -1;
  std::uint16_t port = 0;
  std::string response;
  OnUrl on_url;
  std::thread thread;

  void serve() {
    const std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        response.size(), response);
    for (;;) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // cancelled
      }
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      const std::string url = request_url(read_head(client), fmt::format("127.0.0.1:{}", port));
      send_all(client, reply);
      ::close(client);
      if (!url.empty()) on_url(url);
    }
  }

  ~Listener() {
    ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
};

OAuthListeners::OAuthListeners() = default;

OAuthListeners::~OAuthListeners() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

Result<std::uint16_t> OAuthListeners::start(const std::vector<std::uint16_t>& ports,
                                            std::string response, OnUrl on_url) {
  std::string last_error = "no port given";
  for (auto wanted : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("cannot open a socket: {}", std::strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(wanted);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      last_error = fmt::format("port {}: {}", wanted, std::strerror(errno));
      ::close(fd);
      continue;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    auto listener = std::make_unique<Listener>();
    listener->fd = fd;
    listener->port = ntohs(addr.sin_port);
    listener->response = response;
    listener->on_url = on_url;
    listener->thread = std::thread([l = listener.get()] { l->serve(); });
    const auto port = listener->port;
    std::lock_guard lock(mutex_);
    listeners_[port] = std::move(listener);
    return port;
  }
  return fail(fmt::format("Failed to start the sign-in listener: {}", last_error));
}

Result<void> OAuthListeners::cancel(std::uint16_t port) {
  std::unique_ptr<Listener> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(port);
    if (it == listeners_.end()) return fail(fmt::format("No sign-in listener on port {}", port));
    gone = std::move(it->second);
    listeners_.erase(it);
  }
  return {};  // `gone` stops its thread outside the lock
}

}  // namespace velmora
