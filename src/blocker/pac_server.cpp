#include "blocker/pac_server.h"

#include <unistd.h>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include <array>
#include <optional>
#include <utility>

#include "base/acceptor.h"
#include "base/events.h"
#include "base/logging.h"
#include "base/request_head.h"
#include "base/server_control.h"
#include "base/socket_owner.h"
#include "base/sockets.h"
#include "blocker/block_page.h"
#include "blocker/host_names.h"
#include "blocker/pac_script.h"
#include "blocker/proxy_switch.h"

namespace velmora {
namespace {

using asio::ip::tcp;
constexpr std::string_view kLog = "velmora_lib::script::pac";
constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr std::chrono::milliseconds kDrainLimit{1000};
// What asks a server on this machine whether it is one of ours.
constexpr std::string_view kStatusRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Answer {
  int status;
  std::string_view reason;
  std::string_view content_type;
  std::string_view body;
};

Answer choose_answer(std::string_view target, std::string_view pac_text) {
  if (target == "/") return {200, "OK", kPlainText, "PAC Server is running!"};
  if (target.starts_with("/proxy.pac"))
    return {200, "OK", "application/x-ns-proxy-autoconfig", pac_text};
  if (target == "/blocked" || target == "/blocked.html")
    return {200, "OK", "text/html", BLOCK_PAGE_HTML};
  return {404, "Not Found", kPlainText, "Not Found"};
}

constexpr Answer kBadRequest{400, "Bad Request", kPlainText, "Bad Request"};

// The request head as it arrives, up to its empty line or a little past the longest one answered;
// empty when the client closed first.
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket) {
  std::string head;
  std::array<char, 4096> buffer;
  while (head_end(head, LineEnds::Lenient) == std::string_view::npos &&
         head.size() <= kMaxRequestHead) {
    asio::error_code ec;
    const size_t n = co_await socket.async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    head.append(buffer.data(), n);
  }
  co_return head;
}

// Reads what the client still sends (a body) until it closes.
asio::awaitable<bool> drain(tcp::socket& socket) {
  std::array<char, 4096> buffer;
  asio::error_code ec;
  while (!ec)
    co_await socket.async_read_some(asio::buffer(buffer),
                                    asio::redirect_error(asio::use_awaitable, ec));
  co_return true;
}

// One request, one answer, then the connection is closed. The whole head must arrive within the
// limit; a client too slow for it gets no answer.
asio::awaitable<void> serve_request(tcp::socket socket, HeadArrived head_arrived,
                                    std::shared_ptr<const std::string> pac_text,
                                    std::chrono::milliseconds read_limit) {
  auto head = co_await within(read_limit, read_head(socket));
  if (!head || !*head) co_return;
  head_arrived();
  const std::string reply = pac_response(**head, *pac_text);
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(reply),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // Read what the client still sends before closing, so that the close does not reset the
  // connection under the answer.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  (void)co_await within(kDrainLimit, drain(socket));
}

}  // namespace

std::string pac_response(std::string_view head, std::string_view pac_text) {
  if (head.size() > kMaxRequestHead) head = {};  // too long to be a request of ours
  const auto lines = head_lines(head, LineEnds::Lenient);
  // Exactly two spaces: a method, a target and a version, none of them empty but the version.
  const auto request = lines.empty() ? std::nullopt : split_request_line(lines.front());
  Answer answer = kBadRequest;
  bool with_body = true;
  if (request && !request->method.empty() && !request->target.empty() &&
      request->target.find(' ') == std::string_view::npos &&
      request->version.starts_with("HTTP/")) {
    answer = choose_answer(request->target, pac_text);
    with_body = request->method != "HEAD";
  }
  auto reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      answer.status, answer.reason, answer.content_type, answer.body.size());
  if (with_body) reply += answer.body;
  return reply;
}

namespace {

// One start of the server: its bind attempts and what it says and does at each step.
ServerRun pac_run(App& app, ProxySwitch& proxy, const PacServerTimings& timings,
                  std::shared_ptr<DescriptorBudget> descriptors, std::uint16_t port,
                  std::string pac_text) {
  AcceptorLimits limits;
  limits.max_connections = timings.max_connections;
  limits.budget = std::move(descriptors);
  limits.share = timings.descriptor_share;
  limits.defer_accept = timings.defer_accept;
  ServerRun run;
  run.bind_attempts = timings.bind_attempts;
  run.bind_retry_delay = timings.bind_retry_delay;
  run.bind =
      [&app, port, limits, read_limit = timings.request_read_limit,
       pac = std::make_shared<const std::string>(std::move(pac_text))]() -> Result<BoundServer> {
    auto bound = LoopbackAcceptor::bind(app.runtime().executor(), port, limits);
    if (!bound) return fail(bound.error());
    return BoundServer{
        std::move(*bound), [pac, read_limit](tcp::socket socket, HeadArrived head_arrived) {
          return serve_request(std::move(socket), std::move(head_arrived), pac, read_limit);
        }};
  };
  run.bind_failed = [attempts = timings.bind_attempts](int n, const std::string& error) {
    log::warn(kLog, "[PAC] Failed to start PAC server on attempt {}/{}: {}. Retrying in 1s...", n,
              attempts, error);
  };
  run.started = [&app, &proxy, port] {
    log::info(kLog, "[PAC] Server Started on port {}.", port);
    app.emit(events::kPacServerRunning, true);
    // A system proxy setting asked for before the bind names the port only now that it is ours.
    proxy.pac_server_holds(app, port);
  };
  run.ended = [&app, &proxy, port, attempts = timings.bind_attempts](const ServerEnded& end) {
    switch (end.how) {
      case ServerEnded::kAborted:
        log::info(kLog, "[PAC] Stop flag set during startup retry. Aborting.");
        return;
      case ServerEnded::kStopped:
        if (!end.quiet) log::info(kLog, "[PAC] Stop signal received, shutting down.");
        return;  // the stop has told the system proxy already
      case ServerEnded::kGaveUp:
        log::error(kLog,
                   "[PAC] Failed to start PAC server after {} attempts. Port {} might be in use.",
                   attempts, port);
        break;
      case ServerEnded::kFailed:
        log::error(kLog, "[PAC] Server on port {} ended: {}", port,
                   end.error.value_or("unknown error"));
        break;
    }
    // The port is not ours: left naming it, the system proxy would have every page the user opens
    // wait on whatever holds it now, or fail. A request still waiting for the bind is over.
    proxy.pac_server_holds(app, std::nullopt);
    app.emit(events::kPacServerRunning, false);
  };
  run.joined = [] { log::info(kLog, "[PAC] Server thread joined."); };
  run.log_target = kLog;
  return run;
}

}  // namespace

PacServerState::PacServerState(ProxySwitch& proxy, PacServerTimings t,
                               std::shared_ptr<DescriptorBudget> descriptors)
    : timings(t), proxy_(proxy), descriptors_(std::move(descriptors)) {}

void PacServerState::stop_quietly() {
  control_.stop(true);
}

bool PacServerState::running() const {
  return control_.running();
}

Result<void> start_pac_server(PacServerState& state, App& app, std::uint16_t port,
                              std::uint16_t mitm_port, std::vector<std::string> blocked_domains) {
  if (state.running()) stop_pac_server(state, app);
  log::info(kLog, "[PAC] Server Starting...");
  state.control_.start(
      app.runtime().executor(),
      pac_run(app, state.proxy_, state.timings, state.descriptors_, port,
              build_pac_script(pac_list_texts(blocked_domains, {kLog, "[PAC] "}), mitm_port)));
  return {};
}

void stop_pac_server(PacServerState& state, App& app) {
  // The system proxy stops naming the port before the port is given up.
  state.proxy_.pac_server_holds(app, std::nullopt);
  if (!state.control_.stopped()) {
    log::info(kLog, "[PAC] Waiting for server thread to join...");
    state.control_.stop(false);
  }
  app.emit(events::kPacServerRunning, false);
}

bool is_pac_server_running(PacServerState& state, App& app) {
  const bool running = state.running();
  app.emit(events::kPacServerRunning, running);
  return running;
}

bool pac_server_of_ours_serves(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto owner = loopback_listener_owner(port);
  if (!owner || !*owner || **owner != ::geteuid()) return false;
  asio::io_context io;
  std::string answer;
  asio::co_spawn(
      io,
      [&answer, port]() -> asio::awaitable<void> {
        asio::error_code ec;
        tcp::socket socket(co_await asio::this_coro::executor);
        open_socket(socket, tcp::v4(), ec);
        if (!ec)
          co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
          co_await asio::async_write(socket, asio::buffer(kStatusRequest),
                                     asio::redirect_error(asio::use_awaitable, ec));
        // Up to the server's end of the answer.
        if (!ec)
          co_await asio::async_read(socket, asio::dynamic_buffer(answer, 4096),
                                    asio::redirect_error(asio::use_awaitable, ec));
      },
      asio::detached);
  io.run_for(limit);
  return answer == pac_response(kStatusRequest, "");
}

}  // namespace velmora
