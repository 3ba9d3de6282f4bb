#include "base/input_file.h"

#include <fcntl.h>

#include <cerrno>

namespace velmora {

InputFile::InputFile(const std::filesystem::path& file) : std::istream(nullptr) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    setstate(std::ios::failbit);
    return;
  }
  buffer_.emplace(fd, std::ios::in);  // owns the descriptor from here on
  rdbuf(&*buffer_);
}

}  // namespace velmora
