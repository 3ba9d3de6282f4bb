#include "base/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fake_app.h"
#include "fifo.h"
#include "log_capture.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Store, HandlesOnOneFileShareEveryWrite) {
  TempDir dir;
  auto a = Store::open(dir.path() / "store.json");
  auto b = Store::open(dir.path() / "sub" / ".." / "store.json");
  ASSERT_EQ(a.get(), b.get());
  EXPECT_TRUE(a->set("user", {{"name", "Ada"}}));
  EXPECT_EQ(b->get("user"), (nlohmann::json{{"name", "Ada"}}));
  EXPECT_TRUE(b->remove("user"));
  EXPECT_FALSE(a->get("user"));
  EXPECT_FALSE(a->remove("user"));
}

TEST(Store, NullIsAValueAndAbsentIsNot) {
  TempDir dir;
  Store store(dir.path() / "store.json");
  EXPECT_TRUE(store.set("slack_access_token", nullptr));
  ASSERT_TRUE(store.get("slack_access_token"));
  EXPECT_TRUE(store.get("slack_access_token")->is_null());
  EXPECT_FALSE(store.get("missing"));
}

TEST(Store, SaveWritesAPrivateFileThatLoadsBack) {
  TempDir dir;
  auto file = dir.path() / "data" / "store.json";
  {
    Store store(file);
    EXPECT_TRUE(store.set("corvanti_access_token", "secret"));
    EXPECT_TRUE(store.set("presences", nlohmann::json::array()));
    ASSERT_TRUE(store.save().ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  Store again(file);
  EXPECT_EQ(again.get("corvanti_access_token"), "secret");
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

// A save writes a fresh file of its own: whatever stands at a name it could have guessed (here a
// link another program left, aimed at a file of the user's) is neither written through nor lost.
TEST(Store, ASaveNeverWritesThroughALinkBesideTheStore) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  const auto other = dir.path() / "other.txt";
  std::ofstream(other) << "the user's own file";
  fs::create_symlink(other, fs::path(file.string() + "." + std::to_string(::getpid()) + ".tmp"));
  Store store(file);
  EXPECT_TRUE(store.set("k", 1));
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read(other), "the user's own file");
  EXPECT_EQ(Store(file).get("k"), 1);
}

TEST(Store, CorruptFilesAreKeptAsideAndTheStoreStartsEmpty) {
  for (std::string text : {"{not json", "[1, 2]", "\"text\"", ""}) {
    TempDir dir;
    auto file = dir.path() / "store.json";
    std::ofstream(file) << text;
    Store store(file);
    EXPECT_TRUE(store.entries().empty()) << text;
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("store.json.corrupt-"))
        aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(read(aside[0]), text);
  }
}

// A first start has no store yet: that is no error. A store that cannot be read is one.
TEST(Store, OnlyAStoreThatCannotBeReadIsLoggedAtLoad) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file, not a folder";
  struct Case {
    fs::path file;
    std::vector<std::string> logged;
  } cases[] = {
      {dir.path() / "store.json", {}},
      {dir.path() / "blocker" / "store.json",
       {"ERROR " + (dir.path() / "blocker" / "store.json").string() +
        " cannot be read (Not a directory) and could not be moved aside: Not a directory"}},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    Store store(c.file);
    EXPECT_TRUE(store.entries().empty()) << c.file;
    EXPECT_EQ(logs.lines(), c.logged) << c.file;
  }
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("store.json.corrupt-")) aside.push_back(e.path());
  return aside;
}

// A store that is a link to a file it cannot read goes aside as the link; the file it points at is
// not the program's, and keeps its content and its mode.
TEST(Store, AStoreLinkIsKeptAsideWithoutTouchingWhatItPointsAt) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  const auto target = dir.path() / "elsewhere.json";
  std::ofstream(target) << "{not a store";
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, file);
  Store store(file);
  EXPECT_TRUE(store.entries().empty());
  const auto aside = kept_aside(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(aside[0]));
  EXPECT_EQ(read(target), "{not a store");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// A FIFO where the store belongs would have the start wait, with no window, for a writer that
// never comes: it goes aside at once like a store that cannot be read, and the store starts empty.
TEST(Store, AFifoInPlaceOfTheStoreIsKeptAsideAtOnce) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  testing::LogCapture logs;
  bool empty = false;
  EXPECT_TRUE(testing::ends_without_a_writer(file, [&] {
    Store store(file);
    empty = store.set("fresh", true) && store.entries() == nlohmann::json{{"fresh", true}} &&
            store.save().ok();
  }));
  EXPECT_TRUE(empty);
  const auto aside = kept_aside(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(aside[0]));
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"ERROR " + file.string() +
                                     " cannot be read (not a regular file); kept as " +
                                     aside[0].string() + " and starting empty"});
}

// Runs `check` as a user who cannot read what root made private; as root, in a child process
// that has given up root. Answers whether every check held.
bool as_other_user(const std::function<bool()>& check) {
  if (::getuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    const bool held = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A store its owner cannot read would otherwise be replaced by an empty one at the next save,
// losing the sign-in and the organisation.
TEST(Store, AStoreThatCannotBeReadIsKeptAsideAndNeverSavedOver) {
  for (bool movable : {true, false}) {
    SCOPED_TRACE(movable ? "folder writable" : "folder not writable");
    TempDir dir;
    const auto folder = dir.path() / "data";
    fs::create_directory(folder);
    const auto file = folder / "store.json";
    std::ofstream(file) << R"({"corvanti_access_token": "secret"})";
    ::chmod(file.c_str(), 0);
    if (::getuid() == 0) {
      ::chmod(dir.path().c_str(), 0755);
      if (movable) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
      ::chmod(folder.c_str(), 0755);
    } else if (!movable) {
      ::chmod(folder.c_str(), 0555);
    }
    EXPECT_TRUE(as_other_user([&] {
      Store store(file);
      const bool empty_at_start =
          store.set("fresh", true) && store.entries() == nlohmann::json{{"fresh", true}};
      const auto saved = store.save();
      if (movable) return empty_at_start && saved.ok() && kept_aside(folder).size() == 1;
      return empty_at_start && !saved.ok() &&
             saved.error() == file.string() +
                                  " cannot be read (Permission denied) and is kept "
                                  "as it is" &&
             kept_aside(folder).empty();
    }));
    ::chmod(folder.c_str(), 0755);
    const auto original = movable ? kept_aside(folder).at(0) : file;
    ::chmod(original.c_str(), 0600);
    EXPECT_EQ(read(original), R"({"corvanti_access_token": "secret"})");
  }
}

TEST(Store, AnOversizedStoreIsRefusedWithoutReadingIt) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  std::ofstream(file) << "{}";
  fs::resize_file(file, 17 * 1024 * 1024);  // sparse: nothing is written
  testing::LogCapture logs;
  Store store(file);
  EXPECT_TRUE(store.entries().empty());
  const auto aside = kept_aside(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), 17u * 1024 * 1024);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0], "ERROR " + file.string() + " is larger than 16 MiB; kept as " +
                                 aside[0].string() + " and starting empty");
  EXPECT_TRUE(store.set("k", 1));
  EXPECT_TRUE(store.save().ok());
}

nlohmann::json nested_arrays(int depth) {
  nlohmann::json value = nlohmann::json::array();
  for (int i = 1; i < depth; ++i) value = nlohmann::json::array({value});
  return value;
}

// What a set accepts the next start reads back; what it would not read back (a value that inside
// the store's object passes the reader's depth, a file past its size) is refused at the set, with
// the old value kept. Accepted, either would have the next start set the whole store aside.
TEST(Store, RefusesAtSetWhatTheNextStartCouldNotReadBack) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  Store store(file);
  ASSERT_TRUE(store.set("theme", "dark"));
  ASSERT_TRUE(store.set("user", ""));
  ASSERT_TRUE(store.save());
  // A text of this many bytes as `user` makes the saved file exactly as large as a start reads.
  const auto filling = Store::kMaxBytes - fs::file_size(file);

  const std::string too_deep = "cannot store user: the value is nested deeper than 127 levels";
  const std::string too_large = "cannot store user: the store would be larger than 16 MiB";
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string error;  // empty: stored
  } cases[] = {
      {"as deep as a start reads inside the store", nested_arrays(127), ""},
      {"a level deeper: a reply nested as deep as the program parses", nested_arrays(128),
       too_deep},
      {"the file exactly as large as a start reads", std::string(filling, 'u'), ""},
      {"a byte larger", std::string(filling + 1, 'u'), too_large},
      {"a small value in place of the large one", {{"name", "Ada"}}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = store.entries();
    const auto stored = store.set("user", c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(store.get("user"), c.value);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error(), c.error);
      EXPECT_EQ(store.entries(), before);
    }
    ASSERT_TRUE(store.save());
    Store next_start(file);
    EXPECT_EQ(next_start.entries(), store.entries());
    EXPECT_TRUE(kept_aside(dir.path()).empty());
  }

  // A key removed, or the store cleared, gives its room back.
  ASSERT_TRUE(store.set("user", std::string(filling, 'u')));
  EXPECT_FALSE(store.set("fresh", true));
  EXPECT_TRUE(store.remove("theme"));
  EXPECT_TRUE(store.set("fresh", true));
  EXPECT_FALSE(store.set("theme", "dark"));
  store.clear();
  EXPECT_TRUE(store.set("theme", std::string(filling, 't')));
}

// The file holds one member a line with its value compact: a value nested as deep as the program
// takes costs its own size on disk, not its size times its depth, as indenting each level would.
TEST(Store, WhatASaveWritesStaysAsLargeAsWhatTheStoreHolds) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  Store store(file);
  nlohmann::json deep = "leaf";
  for (int i = 0; i < 127; ++i) deep = nlohmann::json{{"k", deep}, {"n", i}};
  EXPECT_TRUE(store.set("user", deep));
  EXPECT_TRUE(store.set("theme", "dark"));
  ASSERT_TRUE(store.save().ok());
  const auto text = read(file);
  EXPECT_LT(text.size(), store.entries().dump().size() + 64);
  EXPECT_EQ(nlohmann::json::parse(text), store.entries());
  EXPECT_EQ(text.substr(0, text.find('\n', 2) + 1), "{\n  \"theme\": \"dark\",\n");
  store.clear();
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read(file), "{}\n");
}

TEST(Store, SaveFailsWithAClearTextWhenTheFolderIsUnwritable) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file, not a folder";
  Store store(dir.path() / "blocker" / "store.json");
  EXPECT_TRUE(store.set("k", 1));
  auto r = store.save();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("blocker"), std::string::npos) << r.error();
}

TEST(Store, AutosaveWritesOnceTheStoreIsQuiet) {
  TempDir dir;
  auto file = dir.path() / "store.json";
  Store store(file);
  store.enable_autosave(std::chrono::milliseconds(20));
  EXPECT_TRUE(store.set("theme", "dark"));
  for (int i = 0; i < 200 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(nlohmann::json::parse(read(file))["theme"], "dark");
}

// Changes that come closer together than the quiet period hold the save back: it comes once they
// stop, and holds the last of them.
TEST(Store, AutosaveWaitsUntilChangesStop) {
  using namespace std::chrono;
  constexpr auto kQuiet = milliseconds(1000);
  for (int attempt = 1;; ++attempt) {
    TempDir dir;
    auto file = dir.path() / "store.json";
    Store store(file);
    store.enable_autosave(kQuiet);
    bool saved_while_changing = false;
    auto longest_gap = steady_clock::duration::zero();
    auto last = steady_clock::now();
    const auto end = last + 2 * kQuiet + milliseconds(500);
    int n = 0;
    while (last < end) {
      EXPECT_TRUE(store.set("n", ++n));
      saved_while_changing |= fs::exists(file);
      const auto now = steady_clock::now();
      longest_gap = std::max(longest_gap, now - last);
      last = now;
      std::this_thread::sleep_for(milliseconds(10));
    }
    // A machine so loaded that the test itself paused for half the quiet period proves nothing:
    // such a pause may rightly let a save through.
    if (longest_gap >= kQuiet / 2 && attempt < 3) continue;
    EXPECT_FALSE(saved_while_changing);
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(nlohmann::json::parse(read(file))["n"], n);
    return;
  }
}

// A writer killed in the middle of saving never leaves a file that is not the previous or the
// next complete document.
TEST(Store, ASaveKilledMidwayLeavesAValidFile) {
  TempDir dir;
  auto file = dir.path() / "store.json";
  {
    Store seed(file);
    EXPECT_TRUE(seed.set("n", 0));
    ASSERT_TRUE(seed.save().ok());
  }
  for (int round = 0; round < 20; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Store store(file);
      nlohmann::json big = nlohmann::json::array();
      for (int i = 0; i < 20000; ++i) big.push_back("padding-" + std::to_string(i));
      (void)store.set("big", big);
      for (int i = 0;; ++i) {
        (void)store.set("n", i);
        (void)store.save();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto doc = nlohmann::json::parse(read(file), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "round " << round;
    EXPECT_TRUE(doc.contains("n"));
  }
}

}  // namespace
}  // namespace velmora
