#include "shell/oauth/listener.h"

#include <unistd.h>

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/acceptor.h"
#include "base/logging.h"
#include "base/request_head.h"
#include "base/socket_owner.h"

namespace velmora::oauth {
namespace {

using asio::ip::tcp;
constexpr std::string_view kLogTarget = "velmora_lib::oauth";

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
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

// The sign-in's state stands on the browser's command line, which every account of the machine
// can read, and loopback is open to all of them: another account could send its own code with the
// user's state and have the user signed in to its account. Only the user's own programs are heard.
bool from_own_account(const tcp::socket& socket) {
  const auto owner = peer_owner(socket);
  if (!owner) {
    log::warn(kLogTarget, "Refused a request to the sign-in listener: {}", owner.error());
    return false;
  }
  if (*owner != ::geteuid()) {
    log::warn(kLogTarget, "Refused a request to the sign-in listener from another account (uid {})",
              *owner);
    return false;
  }
  return true;
}

}  // namespace

Result<RequestHead> parse_request_head(std::string_view head) {
  // The head up to its empty line, if it is there.
  if (auto end = head_end(head, LineEnds::Crlf); end != std::string_view::npos)
    head = head.substr(0, end - 4);
  const auto lines = head_lines(head, LineEnds::Crlf);

  const auto request_line = split_request_line(lines.empty() ? std::string_view{} : lines.front());
  if (!request_line) return fail("malformed request line");
  RequestHead out;
  out.method = std::string(request_line->method);
  if (!is_token(out.method)) return fail("malformed request method");
  if (!is_target(request_line->target)) return fail("malformed request target");
  if (!request_line->version.starts_with("HTTP/1.")) return fail("unsupported protocol version");
  out.target = std::string(request_line->target);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto field = split_header_field(lines[i]);
    if (!field || !is_token(field->name)) return fail("malformed header line");
    if (!equals_ignoring_case(field->name, "host")) continue;
    if (out.host) return fail("more than one Host header");
    out.host = std::string(field->value);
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

// One listening port on the listeners' loop.
struct Listener {
  Listener(std::string html, UrlHandler on_url)
      : response(page_response(html)), on_url(std::move(on_url)) {}
  std::shared_ptr<LoopbackAcceptor> server;
  std::uint16_t port = 0;
  std::string response;
  UrlHandler on_url;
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

  // Stops accepting and drops the listener's connections. The stop runs on the loop before the
  // next handler posted after it, so once that one has run, the port is free.
  void close(Listener& listener) {
    listener.server->stop();
    run_on_loop([] {});
  }

  asio::awaitable<void> serve(std::shared_ptr<Listener> listener, tcp::socket socket,
                              HeadArrived head_arrived);

  // The listener's socket went from under it: it serves no more, and its port is free for a
  // new start.
  void ended_on_its_own(const std::shared_ptr<Listener>& listener, const std::string& why) {
    {
      std::lock_guard lock(mutex);
      auto found = listeners.find(listener->port);
      if (found == listeners.end() || found->second != listener) return;  // cancelled meanwhile
      listeners.erase(found);
    }
    log::error(kLogTarget, "The sign-in listener on port {} ended: {}", listener->port, why);
  }

  ListenerLimits limits;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
  std::mutex mutex;  // guards `listeners`
  std::map<std::uint16_t, std::shared_ptr<Listener>> listeners;
};

namespace {

// Reads the head, answers it and reads what the client still sends until it closes: closing with
// unread bytes would reset the connection and could destroy the answer before it is read.
asio::awaitable<bool> exchange(Listener& listener, tcp::socket& socket, std::size_t max_head,
                               const HeadArrived& head_arrived, bool own_account) {
  asio::error_code ec;
  std::string head;
  co_await asio::async_read_until(socket, asio::dynamic_buffer(head, max_head), "\r\n\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (!ec || ec == asio::error::not_found) head_arrived();
  std::string_view reply = kBadRequest;
  if (ec == asio::error::not_found) {
    reply = kHeadTooLarge;
  } else if (ec) {
    co_return false;  // gone or cancelled: nothing to answer
  } else if (!own_account) {
    reply = kForbidden;  // and the sign-in goes on waiting for the user's own redirect
  } else if (auto parsed = parse_request_head(head); parsed.ok()) {
    reply = listener.response;
    try {
      listener.on_url(request_url(parsed.value(), listener.port));
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Reporting a sign-in redirect failed: {}", e.what());
    }
  }
  co_await asio::async_write(socket, asio::buffer(reply),
                             asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 1024> discard;
  while (!ec) {
    co_await socket.async_read_some(asio::buffer(discard),
                                    asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

}  // namespace

// The whole exchange must end within the time limit; past it the connection is dropped.
asio::awaitable<void> Listeners::Loop::serve(std::shared_ptr<Listener> listener, tcp::socket socket,
                                             HeadArrived head_arrived) {
  const bool own_account = from_own_account(socket);
  (void)co_await within(limits.request_time,
                        exchange(*listener, socket, limits.max_head, head_arrived, own_account));
  asio::error_code ec;
  socket.close(ec);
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
    AcceptorLimits limits;
    limits.defer_accept = loop_->limits.defer_accept;
    auto bound = LoopbackAcceptor::bind(loop_->io.get_executor(), port, limits);
    if (!bound) {
      why = bound.error();
      continue;
    }
    auto listener = std::make_shared<Listener>(html, on_url);
    listener->server = std::move(*bound);
    listener->port = listener->server->port();
    {
      std::lock_guard lock(loop_->mutex);
      loop_->listeners[listener->port] = listener;
    }
    listener->server->start(
        [loop = loop_.get(), listener](tcp::socket socket, HeadArrived head_arrived) {
          return loop->serve(listener, std::move(socket), std::move(head_arrived));
        },
        [loop = loop_.get(), listener](std::optional<std::string> error) {
          if (error) loop->ended_on_its_own(listener, *error);
        },
        std::string(kLogTarget));
    return listener->port;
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
