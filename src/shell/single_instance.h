#pragma once
// One running instance per user. The first launch holds a lock file and listens on a local socket
// beside it (in the user's runtime folder); a later launch finds the lock taken, hands its
// arguments and working directory to the running instance through the socket and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  using OnLaunch = std::function<void(Launch)>;

  // Becomes the running instance: null (and no error) when another instance already runs.
  // `on_launch` is called on the listener's thread for every later launch. Each hand-over must
  // arrive whole within `read_limit`; several are read at once, so a client that trickles its
  // bytes holds up nobody else.
  static Result<std::unique_ptr<SingleInstance>> acquire(
      const std::filesystem::path& dir, OnLaunch on_launch,
      std::chrono::milliseconds read_limit = std::chrono::seconds(5));
  // Hands `launch` to the running instance; succeeds once that instance has taken it.
  static Result<void> hand_over(const std::filesystem::path& dir, const Launch& launch);

  // Stops listening and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Listener;
  SingleInstance(int lock_fd, std::filesystem::path socket, std::unique_ptr<Listener> listener);

  int lock_fd_;
  std::filesystem::path socket_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace velmora
