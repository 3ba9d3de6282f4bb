#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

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

}  // namespace velmora::testing
