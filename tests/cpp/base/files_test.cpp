#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "fake_app.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

// The descriptor this process holds open on `file`, or -1.
int open_descriptor_of(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file) return std::stoi(entry.path().filename());
  }
  return -1;
}

// Unless the caller says otherwise, a file is its owner's alone, whatever the umask would allow.
TEST(WriteFileAtomically, CreatesTheFolderAndReplacesTheFileWhole) {
  TempDir dir;
  const auto file = dir.path() / "a" / "b" / "settings.json";
  const mode_t umask_before = ::umask(022);
  ASSERT_FALSE(write_file_atomically(file, "first"));
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_FALSE(write_file_atomically(file, "second", 0644));
  ::umask(umask_before);
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(mode_of(file), 0644u);
  // Nothing of the writing is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomically, ReportsAFailureAndKeepsTheOldFile) {
  TempDir dir;
  // A file stands where the folder should be.
  const auto blocked = dir.path() / "blocked";
  std::ofstream(blocked) << "x";
  EXPECT_TRUE(write_file_atomically(blocked / "settings.json", "text"));
  // A folder stands where the file should be: the rename fails, the folder stays.
  const auto taken = dir.path() / "taken";
  fs::create_directories(taken / "inside");
  EXPECT_TRUE(write_file_atomically(taken, "text"));
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

// A part file is never inherited by a child process, disappears unless kept, and once kept holds
// everything written, under its final name.
TEST(PartFile, IsNotInheritedAndIsRemovedUnlessKept) {
  TempDir dir;
  std::error_code error;
  fs::path dropped_path;
  {
    auto part = PartFile::create(dir.path() / ".model.", ".part", 0644, error);
    ASSERT_FALSE(error);
    dropped_path = part.path();
    EXPECT_EQ(dropped_path.parent_path(), dir.path());
    EXPECT_TRUE(dropped_path.filename().string().starts_with(".model."));
    EXPECT_TRUE(dropped_path.filename().string().ends_with(".part"));
    const int fd = open_descriptor_of(dropped_path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(part.write("half"));
  }
  EXPECT_FALSE(fs::exists(dropped_path));

  const auto target = dir.path() / "model.gguf";
  std::ofstream(target) << "older";
  auto part = PartFile::create(dir.path() / ".model.", ".part", 0644, error);
  ASSERT_FALSE(error);
  ASSERT_FALSE(part.write("one "));
  ASSERT_FALSE(part.write("two"));
  const fs::path kept_path = part.path();
  ASSERT_FALSE(part.keep_as(target));
  EXPECT_EQ(read_file(target), "one two");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(kept_path));
}

TEST(PartFile, AFileOfManyMegabytesIsKeptByteForByte) {
  // Larger than the stretch after which the disk is asked to start writing, and written partly
  // before and partly after a move, as the downloads do.
  std::string content(21 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 4096);
  TempDir dir;
  std::error_code error;
  auto created = PartFile::create(dir.path() / ".big.", ".part", 0600, error);
  ASSERT_FALSE(error);
  std::string_view rest = content;
  ASSERT_FALSE(created.write(rest.substr(0, 5 << 20)));
  rest.remove_prefix(5 << 20);
  std::optional<PartFile> part;
  part.emplace(std::move(created));
  while (!rest.empty()) {
    const size_t n = std::min<size_t>(rest.size(), (1 << 20) + 4099);
    ASSERT_FALSE(part->write(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  ASSERT_FALSE(part->keep_as(dir.path() / "big"));
  EXPECT_TRUE(read_file(dir.path() / "big") == content);
}

TEST(PartFile, CreateInAMissingFolderFails) {
  TempDir dir;
  std::error_code error;
  auto part = PartFile::create(dir.path() / "missing" / ".x-", "", 0600, error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(part.path().empty());
}

}  // namespace
}  // namespace velmora
