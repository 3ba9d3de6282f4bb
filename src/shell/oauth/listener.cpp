#include "shell/oauth/listener.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/logging.h"

namespace velmora::oauth {
namespace {

using asio::ip::tcp;
constexpr std::string_view kLogTarget = "velmora_lib::oauth";

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A request target: visible ASCII only, origin form or an absolute http(s) address.
bool is_target(std::string_view s) {
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
    return false;
  return s.starts_with('/') || s.starts_with("http://") || s.starts_with("https://");
}

// A host and optional port as a browser sends it: a name, an IPv4 address or a bracketed IPv6
// address. Anything else is not put into the reported URL.
bool is_plain_host(std::string_view s) {
  return !s.empty() && s.size() <= 255 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

}  // namespace

Result<RequestHead> parse_request_head(std::string_view head) {
  if (auto end = head.find("\r\n\r\n"); end != std::string_view::npos) head = head.substr(0, end);
  auto next_line = [&head]() {
    const auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    return line;
  };

  const std::string_view request_line = next_line();
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return fail("malformed request line");
  RequestHead out;
  out.method = std::string(request_line.substr(0, sp1));
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  if (!is_token(out.method)) return fail("malformed request method");
  if (!is_target(target)) return fail("malformed request target");
  if (!version.starts_with("HTTP/1.")) return fail("unsupported protocol version");
  out.target = std::string(target);

  while (!head.empty()) {
    const std::string_view line = next_line();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return fail("malformed header line");
    if (!iequals(line.substr(0, colon), "host")) continue;
    if (out.host) return fail("more than one Host header");
    out.host = std::string(trim(line.substr(colon + 1)));
  }
  return out;
}

std::string request_url(const RequestHead& head, std::uint16_t port) {
  if (!head.target.starts_with('/')) return head.target;
  const std::string host =
      head.host && is_plain_host(*head.host) ? *head.host : fmt::format("127.0.0.1:{}", port);
  return "http://" + host + head.target;
}

std::string page_response(std::string_view html) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      html.size(), html);
}

// One listening port. Everything in it is touched only on the loop's thread, except what the
// constructor and `start` set up before the accept loop is spawned.
struct Listener {
  Listener(asio::io_context& io, std::string html, UrlHandler on_url)
      : acceptor(io), response(page_response(html)), on_url(std::move(on_url)) {}
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string response;
  UrlHandler on_url;
  std::set<std::shared_ptr<tcp::socket>> open;
};

struct Listeners::Loop {
  explicit Loop(ListenerLimits limits) : limits(limits), guard(io.get_executor()) {
    thread = std::thread([this] { io.run(); });
  }
  ~Loop() {
    guard.reset();
    io.stop();
    thread.join();
  }

  // Runs `work` on the loop's thread and waits for it. Every handler of the loop is short, so
  // this returns at once.
  template <class F>
  void run_on_loop(F work) {
    if (thread.get_id() == std::this_thread::get_id()) return work();
    std::promise<void> done;
    asio::post(io, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Stops accepting and drops the listener's connections.
  void close(Listener& listener) {
    run_on_loop([&] {
      asio::error_code ec;
      listener.acceptor.close(ec);
      for (const auto& socket : listener.open) socket->close(ec);
    });
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener);
  asio::awaitable<void> serve(std::shared_ptr<Listener> listener,
                              std::shared_ptr<tcp::socket> socket);

  ListenerLimits limits;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
  std::mutex mutex;  // guards `listeners`
  std::map<std::uint16_t, std::shared_ptr<Listener>> listeners;
};

asio::awaitable<void> Listeners::Loop::accept_loop(std::shared_ptr<Listener> listener) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io);
    asio::error_code ec;
    co_await listener->acceptor.async_accept(*socket,
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (!listener->acceptor.is_open()) co_return;  // cancelled
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      log::warn(kLogTarget, "Accept failed on port {}: {}", listener->port, ec.message());
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    listener->open.insert(socket);
    asio::co_spawn(io, serve(listener, socket), asio::detached);
  }
}

asio::awaitable<void> Listeners::Loop::serve(std::shared_ptr<Listener> listener,
                                             std::shared_ptr<tcp::socket> socket) {
  // The whole exchange must end within the time limit; past it the socket is closed, which ends
  // any read or write still waiting on it.
  asio::steady_timer deadline(io, limits.request_time);
  deadline.async_wait([socket](asio::error_code ec) {
    if (!ec) socket->close(ec);
  });

  asio::error_code ec;
  std::string head;
  co_await asio::async_read_until(*socket, asio::dynamic_buffer(head, limits.max_head), "\r\n\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  std::string_view reply = kBadRequest;
  if (ec == asio::error::not_found) {
    reply = kHeadTooLarge;
  } else if (ec) {
    reply = {};  // gone, timed out or cancelled: nothing to answer
  } else if (auto parsed = parse_request_head(head); parsed.ok()) {
    reply = listener->response;
    try {
      listener->on_url(request_url(parsed.value(), listener->port));
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Reporting a sign-in redirect failed: {}", e.what());
    }
  }
  if (!reply.empty() && socket->is_open()) {
    co_await asio::async_write(*socket, asio::buffer(reply),
                               asio::redirect_error(asio::use_awaitable, ec));
    socket->shutdown(tcp::socket::shutdown_send, ec);
    // Read what the client still sends until it closes (within the time limit): closing with
    // unread bytes would reset the connection and could destroy the answer before it is read.
    std::array<char, 1024> discard;
    while (!ec) {
      co_await socket->async_read_some(asio::buffer(discard),
                                       asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  deadline.cancel();
  socket->close(ec);
  listener->open.erase(socket);
}

Listeners::Listeners(ListenerLimits limits) : loop_(std::make_unique<Loop>(limits)) {}

Listeners::~Listeners() {
  std::map<std::uint16_t, std::shared_ptr<Listener>> all;
  {
    std::lock_guard lock(loop_->mutex);
    all.swap(loop_->listeners);
  }
  for (auto& [port, listener] : all) loop_->close(*listener);
}

Result<std::uint16_t> Listeners::start(const std::vector<std::uint16_t>& ports, std::string html,
                                       UrlHandler on_url) {
  if (ports.empty()) return fail("No port to listen on");
  std::string why;
  for (const std::uint16_t port : ports) {
    auto listener = std::make_shared<Listener>(loop_->io, html, on_url);
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // Address reuse lets a cancelled port be bound again while its old connections linger; it
    // never lets two listeners share a port.
    auto& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(64, ec);
    if (!ec) {
      listener->port = listener->acceptor.local_endpoint(ec).port();
      {
        std::lock_guard lock(loop_->mutex);
        loop_->listeners[listener->port] = listener;
      }
      asio::co_spawn(loop_->io, loop_->accept_loop(listener), asio::detached);
      return listener->port;
    }
    why = ec.message();
  }
  return fail(fmt::format("Failed to bind 127.0.0.1 on port {}: {}", fmt::join(ports, ", "), why));
}

Result<void> Listeners::cancel(std::uint16_t port) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(loop_->mutex);
    auto found = loop_->listeners.find(port);
    if (found == loop_->listeners.end())
      return fail(fmt::format("No OAuth listener runs on port {}", port));
    listener = std::move(found->second);
    loop_->listeners.erase(found);
  }
  loop_->close(*listener);
  return {};
}

}  // namespace velmora::oauth
