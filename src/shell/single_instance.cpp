#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/acceptor.h"
#include "base/folders.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/sockets.h"

namespace velmora {
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

namespace {

constexpr size_t kMaxMessage = 1 << 20;

Result<sockaddr_un> address(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof addr.sun_path)
    return fail(fmt::format("the socket path {} is too long", socket.string()));
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string read_all(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) break;
  }
  return out;
}

std::string error_text(const char* what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

}  // namespace

// The listening socket on a small loop of its own: it runs before the program's runtime exists
// and after it has gone. Every hand-over is read by a task of its own with a deadline.
struct SingleInstance::Listener {
  Listener(OnLaunch on_launch, std::chrono::milliseconds read_limit)
      : on_launch(std::move(on_launch)), read_limit(read_limit), acceptor(io) {}
  ~Listener() {
    asio::post(io, [this] {
      asio::error_code ignored;
      acceptor.close(ignored);
      io.stop();
    });
    if (thread.joinable()) thread.join();
  }

  void start() {
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::error_code ec;
      local::socket client = co_await accept_socket(acceptor, io.get_executor(), ec);
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: try again in a moment rather than spin.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      asio::co_spawn(io, serve(std::move(client)), asio::detached);
    }
  }

  asio::awaitable<void> serve(local::socket client) {
    // Only this user's processes may hand over a launch.
    ucred peer{};
    socklen_t len = sizeof peer;
    const bool same_user =
        ::getsockopt(client.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
        peer.uid == ::getuid();
    if (!same_user) co_return;
    auto message = co_await within(read_limit, read_message(client));
    if (!message) co_return;  // too slow: dropped
    auto launch = read_launch(*message);
    if (!launch) {
      log::warn("velmora_lib", "Ignoring a malformed message from a later launch");
      co_return;
    }
    asio::error_code ec;
    co_await asio::async_write(client, asio::buffer(std::string_view("ok\n")),
                               asio::redirect_error(asio::use_awaitable, ec));
    client.close(ec);
    on_launch(std::move(*launch));
  }

  static std::optional<Launch> read_launch(std::string_view message) {
    const auto j = parse_json(message);
    if (!j || !j->is_object()) return std::nullopt;
    const auto args = j->find("args");
    const auto cwd = j->find("cwd");
    if (args == j->end() || !args->is_array() || cwd == j->end() || !cwd->is_string())
      return std::nullopt;
    Launch launch{{}, cwd->get<std::string>()};
    for (const auto& arg : *args) {
      if (!arg.is_string()) return std::nullopt;
      launch.args.push_back(arg.get<std::string>());
    }
    return launch;
  }

  // The whole message, up to the sender's end of writing (or the size limit).
  static asio::awaitable<std::string> read_message(local::socket& client) {
    std::string out;
    std::array<char, 4096> buffer;
    for (;;) {
      asio::error_code ec;
      const size_t n = co_await client.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      out.append(buffer.data(), n);
      if (out.size() > kMaxMessage) break;
    }
    co_return out;
  }

  OnLaunch on_launch;
  const std::chrono::milliseconds read_limit;
  asio::io_context io;
  local::acceptor acceptor;
  std::thread thread;
};

SingleInstance::SingleInstance(int lock_fd, fs::path socket, std::unique_ptr<Listener> listener)
    : lock_fd_(lock_fd), socket_(std::move(socket)), listener_(std::move(listener)) {
  listener_->start();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const fs::path& dir, OnLaunch on_launch, std::chrono::milliseconds read_limit) {
  // Whoever could prepare this folder could hold the lock and receive this user's launches.
  if (auto owned = ensure_private_folder(dir); !owned)
    return fail(fmt::format("unsafe instance folder: {}", owned.error()));
  const int lock_fd = ::open((dir / "velmora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(error_text("cannot open the instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno == EWOULDBLOCK) return std::unique_ptr<SingleInstance>();
    return fail(error_text("cannot take the instance lock"));
  }
  // Holding the lock, any socket left here belongs to an instance that is gone.
  const fs::path socket = dir / "velmora.sock";
  ::unlink(socket.c_str());
  if (auto addr = address(socket); !addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  auto listener = std::make_unique<Listener>(std::move(on_launch), read_limit);
  asio::error_code error;
  auto& acceptor = listener->acceptor;
  open_socket(acceptor, local::endpoint().protocol(), error);
  if (!error) acceptor.bind(local::endpoint(socket.string()), error);
  if (!error) acceptor.listen(8, error);
  if (error) {
    ::close(lock_fd);
    return fail("cannot listen for later launches: " + error.message());
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, socket, std::move(listener)));
}

SingleInstance::~SingleInstance() {
  listener_.reset();
  ::unlink(socket_.c_str());
  ::close(lock_fd_);  // releases the lock
}

Result<void> SingleInstance::hand_over(const fs::path& dir, const Launch& launch) {
  auto addr = address(dir / "velmora.sock");
  if (!addr) return fail(addr.error());
  const std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The running instance takes its lock before it listens: give it a moment to start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error_text("cannot reach the running instance"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      // The launch (a sign-in callback among its arguments) goes to this user's instance only.
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return fail(fmt::format("the running instance belongs to another user ({})", peer.uid));
      }
      timeval timeout{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      const bool sent = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
      const std::string answer = sent ? read_all(fd, 16) : "";
      ::close(fd);
      if (answer == "ok\n") return {};
      return fail("the running instance did not take the launch");
    }
    const auto why = error_text("cannot reach the running instance");
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return fail(why);
    ::usleep(50 * 1000);
  }
}

}  // namespace velmora
