#include "blocker/pac_server.h"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "base/acceptor.h"
#include "base/events.h"
#include "base/logging.h"
#include "base/request_head.h"
#include "blocker/block_page.h"
#include "blocker/pac_script.h"
#include "blocker/proxy_switch.h"

namespace velmora {
namespace {

using asio::ip::tcp;
constexpr std::string_view kLog = "velmora_lib::script::pac";
constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr std::chrono::milliseconds kDrainLimit{1000};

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

// Everything of one start lives here and on its own strand, so that a stop, a later start and the
// server's own end never race, and nothing needs the state object once the run is under way.
struct PacServerState::Run : std::enable_shared_from_this<Run> {
  Run(App& app, ProxySwitch& proxy, const PacServerTimings& timings,
      std::shared_ptr<DescriptorBudget> descriptors, std::uint16_t port, std::string pac_text)
      : app(app),
        proxy(proxy),
        timings(timings),
        descriptors(std::move(descriptors)),
        port(port),
        pac_text(std::make_shared<const std::string>(std::move(pac_text))),
        strand(asio::make_strand(app.runtime().executor())),
        retry(strand) {}

  App& app;
  ProxySwitch& proxy;
  const PacServerTimings timings;
  const std::shared_ptr<DescriptorBudget> descriptors;
  const std::uint16_t port;
  const std::shared_ptr<const std::string> pac_text;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer retry;                    // strand only
  std::shared_ptr<LoopbackAcceptor> acceptor;  // strand only
  std::atomic<bool> running{false};

  std::mutex mutex;      // guards the fields below
  bool stopped = false;  // by a stop, a later start or the state's end
  bool quiet = false;    // stopped by the state's end: no events
  bool ended = false;
  std::vector<std::function<void()>> after_end;

  bool is_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }
  bool is_quiet() {
    std::lock_guard lock(mutex);
    return quiet;
  }

  void emit_running(bool value) {
    if (!is_quiet()) app.emit(events::kPacServerRunning, value);
  }

  // Runs `next` once this run has ended: its port is free again by then.
  void when_ended(std::function<void()> next) {
    {
      std::lock_guard lock(mutex);
      if (!ended) {
        after_end.push_back(std::move(next));
        return;
      }
    }
    next();
  }

  void end() {
    std::vector<std::function<void()>> next;
    bool by_stop = false;
    {
      std::lock_guard lock(mutex);
      ended = true;
      by_stop = stopped && !quiet;
      next.swap(after_end);
    }
    running = false;
    if (by_stop) log::info(kLog, "[PAC] Server thread joined.");
    for (auto& f : next) f();
  }

  void begin() {
    asio::post(strand, [self = shared_from_this()] { self->attempt(1); });
  }

  void attempt(int n) {
    if (is_stopped()) {
      log::info(kLog, "[PAC] Stop flag set during startup retry. Aborting.");
      return end();
    }
    AcceptorLimits limits;
    limits.max_connections = timings.max_connections;
    limits.budget = descriptors;
    auto bound = LoopbackAcceptor::bind(app.runtime().executor(), port, limits);
    if (bound) {
      acceptor = std::move(*bound);
      running = true;
      log::info(kLog, "[PAC] Server Started on port {}.", port);
      emit_running(true);
      acceptor->start(
          [pac = pac_text, limit = timings.request_read_limit](tcp::socket socket,
                                                               HeadArrived head_arrived) {
            return serve_request(std::move(socket), std::move(head_arrived), pac, limit);
          },
          [self = shared_from_this()](std::optional<std::string> error) {
            asio::post(self->strand, [self, error] { self->acceptor_ended(error); });
          },
          std::string(kLog));
      return;
    }
    log::warn(kLog, "[PAC] Failed to start PAC server on attempt {}/{}: {}. Retrying in 1s...", n,
              timings.bind_attempts, bound.error());
    retry.expires_after(timings.bind_retry_delay);
    retry.async_wait([self = shared_from_this(), n](asio::error_code) {
      if (!self->is_stopped() && n >= self->timings.bind_attempts) {
        log::error(kLog,
                   "[PAC] Failed to start PAC server after {} attempts. Port {} might be in use.",
                   n, self->port);
        self->emit_running(false);
        // The system proxy may already name this port: left on, every page the user opens would
        // wait on whatever holds it, or fail.
        switch_proxy_off_if_ours(self->app, self->proxy);
        return self->end();
      }
      self->attempt(n + 1);
    });
  }

  void acceptor_ended(const std::optional<std::string>& error) {
    running = false;
    if (is_stopped()) {
      if (!is_quiet()) log::info(kLog, "[PAC] Stop signal received, shutting down.");
      return end();
    }
    // The server ended on its own: the system proxy must not keep naming a port that any local
    // program could now take over.
    log::error(kLog, "[PAC] Server on port {} ended: {}", port, error.value_or("unknown error"));
    emit_running(false);
    switch_proxy_off_if_ours(app, proxy);
    end();
  }

  // Stops the run on its strand; true when it was still going.
  bool stop(bool without_events) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      stopped = true;
      quiet = without_events;
      if (ended) {
        if (!quiet) log::info(kLog, "[PAC] Server thread joined.");
        return true;
      }
    }
    running = false;
    asio::post(strand, [self = shared_from_this()] {
      self->retry.cancel();
      if (self->acceptor) self->acceptor->stop();
    });
    return true;
  }
};

PacServerState::PacServerState(ProxySwitch& proxy, PacServerTimings t,
                               std::shared_ptr<DescriptorBudget> descriptors)
    : timings(t), proxy_(proxy), descriptors_(std::move(descriptors)) {}

PacServerState::~PacServerState() {
  stop_quietly();
}

void PacServerState::stop_quietly() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = std::exchange(run_, nullptr);
  }
  // What is left of the run goes with the loop it ran on.
  if (run) run->stop(true);
}

bool PacServerState::running() const {
  std::lock_guard lock(mutex_);
  return run_ && run_->running;
}

Result<void> start_pac_server(PacServerState& state, App& app, std::uint16_t port,
                              std::uint16_t mitm_port, std::vector<std::string> blocked_domains) {
  if (state.running()) stop_pac_server(state, app);
  log::info(kLog, "[PAC] Server Starting...");
  auto run =
      std::make_shared<PacServerState::Run>(app, state.proxy_, state.timings, state.descriptors_,
                                            port, build_pac_script(blocked_domains, mitm_port));
  std::shared_ptr<PacServerState::Run> old;
  {
    std::lock_guard lock(state.mutex_);
    old = std::exchange(state.run_, run);
  }
  if (!old) {
    run->begin();
    return {};
  }
  // A run that gave up, or one stopped a moment ago, may still hold the port: bind after it.
  old->stop(true);
  old->when_ended([run] { run->begin(); });
  return {};
}

void stop_pac_server(PacServerState& state, App& app) {
  std::shared_ptr<PacServerState::Run> run;
  {
    std::lock_guard lock(state.mutex_);
    run = state.run_;
  }
  if (run && !run->is_stopped()) {
    log::info(kLog, "[PAC] Waiting for server thread to join...");
    run->stop(false);
  }
  app.emit(events::kPacServerRunning, false);
}

bool is_pac_server_running(PacServerState& state, App& app) {
  const bool running = state.running();
  app.emit(events::kPacServerRunning, running);
  return running;
}

}  // namespace velmora
