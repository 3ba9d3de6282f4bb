#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

int open_regular_file(const std::filesystem::path& file, int flags, mode_t mode, int& error) {
  // Without O_NONBLOCK, opening a FIFO waits for the other end before the type can be looked at.
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  struct stat st {};
  if (fd < 0) {
    error = errno;
    // A FIFO without a reader (ENXIO), a link not followed (ELOOP), a folder (EISDIR): what stands
    // there is the fault, not the way it was opened.
    const bool about_the_type = error == ENXIO || error == ELOOP || error == EISDIR;
    if (about_the_type && ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = EINVAL;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  error = 0;
  return fd;
}

InputFile::InputFile(const std::filesystem::path& file) : std::istream(nullptr) {
  const int fd = open_regular_file(file, O_RDONLY, 0, error_);
  if (fd < 0) {
    irregular_ = error_ == EINVAL;
    setstate(std::ios::failbit);
    return;
  }
  buffer_.emplace(fd, std::ios::in);  // owns the descriptor from here on
  rdbuf(&*buffer_);
}

std::string InputFile::why() const {
  if (irregular_) return "not a regular file";
  return std::strerror(error_);
}

}  // namespace velmora
