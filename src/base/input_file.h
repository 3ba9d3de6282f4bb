#pragma once
// A file opened for reading that no child process inherits. std::ifstream cannot ask for
// close-on-exec, so a web process or tool started while one is open would keep the file open.

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <istream>
#include <optional>

namespace velmora {

class InputFile : public std::istream {
 public:
  // A stream that has failed (with `error()` set) when the file cannot be opened.
  explicit InputFile(const std::filesystem::path& file);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The system's error number of a failed open, else 0.
  int error() const { return error_; }

 private:
  std::optional<__gnu_cxx::stdio_filebuf<char>> buffer_;
  int error_ = 0;
};

}  // namespace velmora
