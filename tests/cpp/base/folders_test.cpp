#include "base/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fake_app.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

mode_t folder_mode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The folders the program keeps private (its data folder, the runtime folder of its instance
// lock): made 0700 when missing, tightened to 0700 when ours, refused when someone else could have
// prepared them.
TEST(EnsurePrivateFolder, MakesOrTightensOursAndRefusesTheRest) {
  TempDir dir;
  const fs::path folder = dir.path() / "private";
  const fs::path elsewhere = dir.path() / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // empty: the folder is ours alone afterwards
  };
  std::vector<Case> cases = {
      {"missing", [] {}, ""},
      {"ours, readable by others",
       [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0755); }, ""},
      {"ours, already private",
       [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0700); }, ""},
      {"writable by others", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0777); },
       folder.string() + " may be written by other users"},
      {"writable by the group",
       [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0770); },
       folder.string() + " may be written by other users"},
      {"a link to a folder",
       [&] {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0755);
         fs::create_directory_symlink(elsewhere, folder);
       },
       folder.string() + " is not a folder"},
      {"a file", [&] { std::ofstream(folder) << "x"; }, folder.string() + " is not a folder"},
      {"below a missing folder", [] {},
       "cannot create " + (folder / "deeper").string() + ": No such file or directory"},
  };
  if (::getuid() == 0)
    cases.push_back({"another user's",
                     [&] {
                       fs::create_directory(folder);
                       ::chmod(folder.c_str(), 0700);
                       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                     },
                     folder.string() + " belongs to another user (65534)"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    c.make();
    const fs::path target = c.name == "below a missing folder" ? folder / "deeper" : folder;
    auto made = ensure_private_folder(target);
    if (c.error.empty()) {
      ASSERT_TRUE(made.ok()) << made.error();
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
      EXPECT_EQ(folder_mode(folder), 0700u);
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), c.error);
      // What was refused is left as it was, and so is what a link leads to.
      if (fs::exists(elsewhere)) {
        EXPECT_EQ(folder_mode(elsewhere), 0755u);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
