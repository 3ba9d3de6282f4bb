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
#include <utility>

namespace velmora::testing {

// Runs `work` and answers whether it ended within `limit`. When it did not, it is taken to be
// waiting on `fifo`, and its other end (`other_end`) comes so that the test can still end: a
// writer (O_WRONLY) goes again at once, so that a reader sees the end; a reader (O_RDONLY) stays
// until the work is done, so that a writer is not ended by SIGPIPE.
inline bool ends_without_the_other_end(const std::filesystem::path& fifo, int other_end,
                                       std::function<void()> work,
                                       std::chrono::milliseconds limit) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = done;
  int reader = -1;
  while (!done) {
    if (const int end = ::open(fifo.c_str(), other_end | O_NONBLOCK | O_CLOEXEC); end >= 0) {
      if (other_end == O_RDONLY && reader < 0)
        reader = end;
      else
        ::close(end);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  if (reader >= 0) ::close(reader);
  return ended;
}

inline bool ends_without_a_writer(const std::filesystem::path& fifo, std::function<void()> work,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return ends_without_the_other_end(fifo, O_WRONLY, std::move(work), limit);
}

inline bool ends_without_a_reader(const std::filesystem::path& fifo, std::function<void()> work,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return ends_without_the_other_end(fifo, O_RDONLY, std::move(work), limit);
}

}  // namespace velmora::testing
