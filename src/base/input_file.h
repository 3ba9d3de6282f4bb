#pragma once
// Files of ours opened only when they are regular files, and never inherited by a child process.
// A FIFO put where a file of ours belongs would make the opener wait for a writer or reader that
// never comes (at start, before any window shows), and a device could be endless.

#include <sys/types.h>

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace velmora {

// A descriptor of `file` opened with `flags` (close-on-exec added), or -1 with `error` set: the
// system's number, or EINVAL when what stands there is no regular file (with O_NOFOLLOW in
// `flags`, a link is none either). Never waits on a FIFO.
int open_regular_file(const std::filesystem::path& file, int flags, mode_t mode, int& error);

// A file opened for reading that no child process inherits. std::ifstream cannot ask for
// close-on-exec, so a web process or tool started while one is open would keep the file open.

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
