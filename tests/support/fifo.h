#pragma once
// A FIFO where a file of the program belongs, and a guard for code that might wait on it for ever.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace velmora::testing {

// Runs `work` and answers whether it ended within `limit`. When it did not, it is taken to be
// waiting for a writer of `fifo`: one comes and goes, so that the test can still end.
inline bool ends_without_a_writer(const std::filesystem::path& fifo, std::function<void()> work,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = done;
  while (!done) {
    if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
      ::close(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  return ended;
}

}  // namespace velmora::testing
