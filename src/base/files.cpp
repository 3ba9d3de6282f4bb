#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace velmora {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Makes a rename in `folder` survive a crash.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

PartFile PartFile::create(const fs::path& beside, std::string_view suffix, mode_t mode,
                          std::error_code& error) {
  std::string pattern = beside.string() + "XXXXXX" + std::string(suffix);
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return PartFile(-1, {});
  }
  if (::fchmod(fd, mode) != 0) {
    error = last_error();
    ::close(fd);
    ::unlink(pattern.c_str());
    return PartFile(-1, {});
  }
  error.clear();
  return PartFile(fd, std::move(pattern));
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      written_(std::exchange(other.written_, 0)),
      writeback_from_(std::exchange(other.writeback_from_, 0)) {}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::error_code PartFile::write(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
    piece.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<off_t>(n);
  }
  // The disk starts on what is written while more arrives, so the flush before the rename waits
  // for the last stretch only, not for the whole file. Only a hint: a file system that refuses
  // it is flushed in full at the end all the same.
  if (written_ - writeback_from_ >= kWritebackStretch) {
    (void)::sync_file_range(fd_, writeback_from_, written_ - writeback_from_,
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  return {};
}

std::error_code PartFile::keep_as(const fs::path& target) {
  if (::fsync(fd_) != 0) return last_error();
  if (::close(std::exchange(fd_, -1)) != 0) return last_error();
  if (::rename(path_.c_str(), target.c_str()) != 0) return last_error();
  path_.clear();
  sync_folder(target.parent_path());
  return {};
}

fs::path aside_path(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path aside = file;
  aside += std::string(".corrupt-") + stamp;
  return aside;
}

std::error_code write_file_atomically(const fs::path& file, std::string_view text, mode_t mode) {
  std::error_code error;
  if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), error);
  if (error) return error;
  auto part = PartFile::create(file.string() + ".", ".tmp", mode, error);
  if (error) return error;
  if ((error = part.write(text))) return error;
  return part.keep_as(file);
}

}  // namespace velmora
