#pragma once
// A file opened for reading that no child process inherits. std::ifstream cannot ask for
// close-on-exec, so a web process or tool started while one is open would keep the file open.
//
// Only a regular file opens: a FIFO put where a file of ours belongs would make the reader wait
// for a writer that never comes (at start, before any window shows), and a device could be
// endless.

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace velmora {

class InputFile : public std::istream {
 public:
  // A stream that has failed (with `error()` set) when the file cannot be opened or is not a
  // regular file.
  explicit InputFile(const std::filesystem::path& file);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The system's error number of a failed open (EINVAL for what is not a regular file), else 0.
  int error() const { return error_; }
  // Why it failed, in words: the system's text, or "not a regular file".
  std::string why() const;

 private:
  std::optional<__gnu_cxx::stdio_filebuf<char>> buffer_;
  int error_ = 0;
  bool irregular_ = false;
};

}  // namespace velmora
