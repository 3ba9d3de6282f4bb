#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

InputFile::InputFile(const std::filesystem::path& file) : std::istream(nullptr) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer before the type can be looked at.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = errno;
    setstate(std::ios::failbit);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = EINVAL;
    irregular_ = true;
    ::close(fd);
    setstate(std::ios::failbit);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  buffer_.emplace(fd, std::ios::in);  // owns the descriptor from here on
  rdbuf(&*buffer_);
}

std::string InputFile::why() const {
  if (irregular_) return "not a regular file";
  return std::strerror(error_);
}

}  // namespace velmora
