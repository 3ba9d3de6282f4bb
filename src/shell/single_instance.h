#pragma once
// One running instance per user. The first launch holds a lock file and listens on a local socket
// beside it (in the user's runtime folder); a later launch finds the lock taken, hands its
// arguments and working directory to the running instance through the socket and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
  // `on_launch` is called on a listener thread for every later launch.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                         OnLaunch on_launch);
  // Hands `launch` to the running instance; succeeds once that instance has taken it.
  static Result<void> hand_over(const std::filesystem::path& dir, const Launch& launch);

  // Stops listening and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket, OnLaunch on_launch);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  OnLaunch on_launch_;
  std::thread listener_;
};

}  // namespace velmora
