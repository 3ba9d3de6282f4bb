#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/logging.h"
#include "shell/folders.h"

namespace velmora {
namespace fs = std::filesystem;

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

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket, OnLaunch on_launch)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_(std::move(socket)),
      on_launch_(std::move(on_launch)),
      listener_([this] { listen_loop(); }) {}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& dir,
                                                                OnLaunch on_launch) {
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
  auto addr = address(socket);
  if (!addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(fd, 8) != 0) {
    auto text = error_text("cannot listen for later launches");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return fail(text);
  }
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, fd, socket, std::move(on_launch)));
}

void SingleInstance::listen_loop() {
  for (;;) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    // Only this user's processes may hand over a launch.
    ucred peer{};
    socklen_t len = sizeof peer;
    const bool same_user =
        ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string message = same_user ? read_all(client, kMaxMessage) : "";
    try {
      const auto j = nlohmann::json::parse(message);
      Launch launch{j.at("args").get<std::vector<std::string>>(), j.at("cwd").get<std::string>()};
      write_all(client, "ok\n");
      ::close(client);
      on_launch_(std::move(launch));
      continue;
    } catch (const nlohmann::json::exception&) {
      log::warn("velmora_lib", "Ignoring a malformed message from a later launch");
    }
    ::close(client);
  }
}

SingleInstance::~SingleInstance() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  ::close(listen_fd_);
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
