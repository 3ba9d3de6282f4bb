#pragma once
// Files that appear whole or not at all: content is written under a fresh temporary name beside
// its destination (never inherited by child processes), flushed to disk, then renamed over the
// destination. Errors are the system's own codes; each caller words them its way.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

// A file being written under a temporary name; removed again unless kept.
class PartFile {
 public:
  // Creates `<beside>XXXXXX<suffix>` (the X's made unique) with the permissions `mode`.
  static PartFile create(const std::filesystem::path& beside, std::string_view suffix, mode_t mode,
                         std::error_code& error);
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  const std::string& path() const { return path_; }

  std::error_code write(std::string_view piece);
  // Flushes and closes the file, then gives it the name `target`, replacing an older file there.
  std::error_code keep_as(const std::filesystem::path& target);

 private:
  PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static constexpr off_t kWritebackStretch = 8 << 20;
  int fd_ = -1;
  std::string path_;
  off_t written_ = 0;
  off_t writeback_from_ = 0;  // where the disk has not yet been asked to start
};

// Where a file of ours that cannot be used goes, so that nothing of it is lost and nothing new is
// written over it: "<name>.corrupt-<UTC time>" beside it.
std::filesystem::path aside_path(const std::filesystem::path& file);

// Replaces `file` with `text` in one step, creating its folder when missing. The mode is set
// whatever the process's umask says, so the default is the owner's alone: what the program keeps
// (the store, the camera decisions) is nobody else's to read.
std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      mode_t mode = 0600);

}  // namespace velmora
