#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/acceptor.h"

namespace velmora::testing {

// Uses up every file descriptor this process may open (under a lowered limit) until release(), so
// that a server's accepts fail with "Too many open files" in the meantime.
class DescriptorsRunOut {
 public:
  DescriptorsRunOut() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit low = saved_;
    low.rlim_cur = 512;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spare_.push_back(fd);
  }
  DescriptorsRunOut(const DescriptorsRunOut&) = delete;
  DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;
  ~DescriptorsRunOut() { release(); }

  // Frees the descriptors and puts the limit back; true when the limit was restored.
  bool release() {
    if (released_) return restored_;
    released_ = true;
    for (int fd : spare_) ::close(fd);
    spare_.clear();
    restored_ = ::setrlimit(RLIMIT_NOFILE, &saved_) == 0;
    return restored_;
  }

 private:
  rlimit saved_{};
  std::vector<int> spare_;
  bool released_ = false;
  bool restored_ = false;
};

// A budget of descriptors that always has room, for the servers' tests of what happens when the
// system refuses descriptors all the same.
inline std::shared_ptr<DescriptorBudget> budget_with_room() {
  return std::make_shared<DescriptorBudget>(DescriptorBudget::Figures{
      [] { return std::size_t{1} << 30; }, [] { return std::size_t{0}; }});
}

// A budget with room for `room` descriptors beside what the rest of a program with a limit of
// 1024 keeps.
inline std::shared_ptr<DescriptorBudget> budget_for(std::size_t room) {
  return std::make_shared<DescriptorBudget>(DescriptorBudget::Figures{
      [] { return std::size_t{1024}; },
      [room] { return 1024 - DescriptorBudget::reserve_for(1024) - room; }});
}

// The descriptors open in process `pid` (0: this one), each with what it refers to
// ("socket:[123]", a file's path).
inline std::map<int, std::string> open_descriptors(pid_t pid = 0) {
  namespace fs = std::filesystem;
  const fs::path folder =
      pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    out[fd] = fs::read_symlink(entry.path(), ec).string();
  }
  // Listing this process's own folder holds a descriptor of its own, gone by now.
  if (pid == 0) std::erase_if(out, [](const auto& e) { return ::fcntl(e.first, F_GETFD) < 0; });
  return out;
}

// This process's descriptor of its socket listening on `port` of an IPv4 address, or -1.
inline int listening_descriptor(std::uint16_t port) {
  for (const auto& [fd, what] : open_descriptors()) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      return fd;
  }
  return -1;
}

// Destroys this process's socket listening on `port` from outside, as a socket tool can: shut down
// through another descriptor of it, every accept on it fails from then on. False when no socket of
// this process listens there.
inline bool destroy_listening_socket(std::uint16_t port) {
  const int listening = listening_descriptor(port);
  if (listening < 0) return false;
  const int other = ::dup(listening);
  const bool destroyed = other >= 0 && ::shutdown(other, SHUT_RDWR) == 0;
  if (other >= 0) ::close(other);
  return destroyed;
}

// This process's descriptors that a child process would inherit: those without close-on-exec.
inline std::set<int> inheritable_descriptors() {
  std::set<int> out;
  for (const auto& [fd, what] : open_descriptors()) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

}  // namespace velmora::testing
