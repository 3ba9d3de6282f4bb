#include "blocker/pac_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/events.h"
#include "base/logging.h"
#include "blocker/block_page.h"
#include "blocker/pac_script.h"

namespace velmora {
namespace {

constexpr std::string_view kLog = "velmora_lib::script::pac";
constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";
constexpr std::string_view kWakeUpRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr std::chrono::milliseconds kDrainLimit{1000};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void set_io_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// SO_REUSEADDR lets a restart bind while connections of the last run linger in TIME_WAIT; a
// second live listener on the port still fails with "Address already in use".
Result<Fd> listen_on_loopback(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(system_error_text(errno));
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail(system_error_text(errno));
  auto address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    return fail(system_error_text(errno));
  return fd;
}

// One connection with the wake-up request; true when the connection opened.
bool send_wake_up(std::uint16_t port, std::chrono::milliseconds limit) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  auto address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return false;
  }
  // No answer is read; a failed write changes nothing.
  (void)::send(fd.get(), kWakeUpRequest.data(), kWakeUpRequest.size(), MSG_NOSIGNAL);
  return true;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone: nothing more to do
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

struct Answer {
  int status;
  std::string_view reason;
  std::string_view content_type;
  std::string_view body;
};

Answer choose_answer(std::string_view target, const std::string& pac_text) {
  if (target == "/") return {200, "OK", kPlainText, "PAC Server is running!"};
  if (target.starts_with("/proxy.pac"))
    return {200, "OK", "application/x-ns-proxy-autoconfig", pac_text};
  if (target == "/blocked" || target == "/blocked.html")
    return {200, "OK", "text/html", BLOCK_PAGE_HTML};
  return {404, "Not Found", kPlainText, "Not Found"};
}

constexpr Answer kBadRequest{400, "Bad Request", kPlainText, "Bad Request"};

// The answer to a request head: its request line must be "METHOD TARGET HTTP/x.y".
std::string reply_to(std::string_view head, const std::string& pac_text) {
  auto line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto first = line.find(' ');
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  Answer answer = kBadRequest;
  bool with_body = true;
  if (second != std::string_view::npos && first > 0 && second > first + 1 &&
      line.substr(second + 1).starts_with("HTTP/") &&
      line.find(' ', second + 1) == std::string_view::npos) {
    answer = choose_answer(line.substr(first + 1, second - first - 1), pac_text);
    with_body = line.substr(0, first) != "HEAD";
  }
  auto reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      answer.status, answer.reason, answer.content_type, answer.body.size());
  if (with_body) reply += answer.body;
  return reply;
}

// Body of a request thread: one request, one answer, then the connection is closed.
void handle_pac_request(Fd connection, std::shared_ptr<const std::string> pac_text,
                        std::chrono::milliseconds read_limit) {
  set_io_limit(connection.get(), read_limit);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos &&
         head.size() <= kMaxRequestHead) {
    ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed or too slow before the head was complete: no answer
    head.append(buffer, static_cast<size_t>(n));
  }
  send_all(connection.get(), head.size() > kMaxRequestHead
                                 ? reply_to("", *pac_text)  // too long to be a request of ours
                                 : reply_to(head, *pac_text));
  // Read what the client still sends (a body) before closing, so that the close does not reset
  // the connection under the answer.
  ::shutdown(connection.get(), SHUT_WR);
  set_io_limit(connection.get(), kDrainLimit);
  while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace

// The listening socket, shared with a stop that has to close it under a thread that does not end.
struct ListenerSlot {
  std::mutex mutex;
  int fd = -1;

  void set(int listening) {
    std::lock_guard lock(mutex);
    fd = listening;
  }
  void shut() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // a blocked accept() returns
  }
};

struct PacServerState::ServerThread {
  std::thread thread;
  std::future<void> ended;
  std::shared_ptr<ListenerSlot> listener;
};

namespace {

void emit_running(App& app, bool running) {
  app.emit(events::kPacServerRunning, running);
}

// Body of the server thread.
void run_pac_server(PacServerState& state, App& app, std::vector<std::string> blocked_domains,
                    std::uint16_t mitm_port, std::uint16_t port, ListenerSlot& slot) {
  const auto pac_text =
      std::make_shared<const std::string>(build_pac_script(blocked_domains, mitm_port));
  const int attempts = state.timings.bind_attempts;
  Fd listener;
  for (int attempt = 1; !listener.valid(); ++attempt) {
    if (state.stop) {
      log::info(kLog, "[PAC] Stop flag set during startup retry. Aborting.");
      state.running = false;
      emit_running(app, false);
      return;
    }
    auto bound = listen_on_loopback(port);
    if (bound) {
      listener = std::move(*bound);
      break;
    }
    log::warn(kLog, "[PAC] Failed to start PAC server on attempt {}/{}: {}. Retrying in 1s...",
              attempt, attempts, bound.error());
    std::this_thread::sleep_for(state.timings.bind_retry_delay);
    if (attempt >= attempts) {
      log::error(kLog,
                 "[PAC] Failed to start PAC server after {} attempts. Port {} might be in use.",
                 attempts, port);
      state.running = false;
      emit_running(app, false);
      return;
    }
  }
  // The slot forgets the socket before it is closed, on every way out.
  slot.set(listener.get());
  struct Forget {
    ListenerSlot& slot;
    ~Forget() { slot.set(-1); }
  } forget{slot};
  log::info(kLog, "[PAC] Server Started on port {}.", port);
  emit_running(app, true);

  for (;;) {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // A stop is noticed at the next connection, which is the stop's own wake-up or any other;
    // it is closed unanswered.
    if (state.stop) {
      log::info(kLog, "[PAC] Stop signal received, shutting down.");
      break;
    }
    try {
      std::thread(handle_pac_request, std::move(connection), pac_text,
                  state.timings.request_read_limit)
          .detach();
    } catch (const std::system_error& e) {
      log::warn(kLog, "[PAC] Could not start a request thread: {}", e.what());
    }
  }
}

void wake_server(const PacServerState& state, std::uint16_t port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (send_wake_up(port, state.timings.wake_connect_limit)) return;
    std::this_thread::sleep_for(state.timings.wake_retry_delay);
  }
}

// Waits for the server thread within the time limit; a thread still blocked then has its
// listener closed under it. True when the thread has ended and was joined.
bool end_server_thread(PacServerState::ServerThread& server, const PacServerTimings& timings) {
  if (server.ended.wait_for(timings.join_limit) != std::future_status::ready) {
    log::warn(kLog, "[PAC] Server thread still running after {} ms; closing its listener.",
              timings.join_limit.count());
    server.listener->shut();
    if (server.ended.wait_for(timings.join_limit) != std::future_status::ready) {
      log::error(kLog, "[PAC] Server thread did not end; leaving it behind.");
      server.thread.detach();
      return false;
    }
  }
  server.thread.join();
  return true;
}

}  // namespace

PacServerState::PacServerState(PacServerTimings t) : timings(t) {}

PacServerState::~PacServerState() {
  if (!thread) return;
  stop = true;
  if (port) wake_server(*this, *port);
  end_server_thread(*thread, timings);
}

Result<void> start_pac_server(PacServerState& state, App& app, std::uint16_t port,
                              std::uint16_t mitm_port, std::vector<std::string> blocked_domains) {
  if (state.running) stop_pac_server(state, app);
  state.stop = false;
  state.running = true;
  emit_running(app, true);
  log::info(kLog, "[PAC] Server Starting...");
  {
    std::lock_guard lock(state.port_mutex);
    state.port = port;
  }

  auto server = std::make_unique<PacServerState::ServerThread>();
  server->listener = std::make_shared<ListenerSlot>();
  std::promise<void> ended;
  server->ended = ended.get_future();
  try {
    server->thread =
        std::thread([&state, &app, domains = std::move(blocked_domains), mitm_port, port,
                     slot = server->listener, ended = std::move(ended)]() mutable {
          try {
            run_pac_server(state, app, std::move(domains), mitm_port, port, *slot);
          } catch (const std::exception& e) {
            log::error(kLog, "[PAC] Server thread failed: {}", e.what());
            state.running = false;
            emit_running(app, false);
          }
          ended.set_value();
        });
  } catch (const std::system_error& e) {
    state.running = false;
    emit_running(app, false);
    return fail(fmt::format("Failed to start the PAC server thread: {}", e.what()));
  }

  std::unique_ptr<PacServerState::ServerThread> old;
  {
    std::lock_guard lock(state.thread_mutex);
    old = std::exchange(state.thread, std::move(server));
  }
  // Only a thread that gave up is replaced here; it has ended or is about to.
  if (old) old->thread.detach();
  return {};
}

void stop_pac_server(PacServerState& state, App& app) {
  state.stop = true;
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(state.port_mutex);
    port = state.port;
  }
  if (port) wake_server(state, *port);

  std::unique_ptr<PacServerState::ServerThread> server;
  {
    std::lock_guard lock(state.thread_mutex);
    server = std::move(state.thread);
  }
  if (server) {
    log::info(kLog, "[PAC] Waiting for server thread to join...");
    if (end_server_thread(*server, state.timings)) log::info(kLog, "[PAC] Server thread joined.");
  }
  {
    std::lock_guard lock(state.port_mutex);
    state.port.reset();
  }
  state.running = false;
  emit_running(app, false);
}

bool is_pac_server_running(PacServerState& state, App& app) {
  bool running = state.running;
  emit_running(app, running);
  return running;
}

}  // namespace velmora
