#include "base/logging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "fake_app.h"
#include "fifo.h"

namespace velmora::log {
namespace {
namespace fs = std::filesystem;
using velmora::testing::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogLine, HasUtcDateTimeTargetLevelAndMessage) {
  // 2025-03-04 17:05:09 UTC
  auto t = std::chrono::system_clock::from_time_t(1741107909);
  EXPECT_EQ(format_line(t, "velmora_lib::menu", Level::Info, "Unhandled menu event: x"),
            "[2025-03-04][17:05:09][velmora_lib::menu][INFO] Unhandled menu event: x\n");
  EXPECT_EQ(format_line(t, "velmora_lib", Level::Warn, "w"),
            "[2025-03-04][17:05:09][velmora_lib][WARN] w\n");
  EXPECT_EQ(format_line(t, "velmora_lib", Level::Error, "e"),
            "[2025-03-04][17:05:09][velmora_lib][ERROR] e\n");
}

// The file rule: the sizes before a record and the record's length decide what the file holds.
TEST(LimitedFile, DeletesAndBeginsAnewPastTheLimit) {
  struct Case {
    const char* name;
    size_t existing;       // bytes in the file at open
    size_t record;         // length of the one record written
    size_t expected_size;  // file size afterwards
  } cases[] = {
      {"fits exactly", 39980, 20, 40000},
      {"one byte over", 39990, 20, 20},
      {"at the limit at start", 40000, 5, 5},
      {"over the limit at start", 45000, 5, 5},
      {"empty file never rotates", 0, 50000, 50000},
  };
  for (auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "logs" / "logs.log";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(c.existing, 'o');
    {
      LimitedFile file(path);
      file.write(std::string(c.record - 1, 'n') + "\n");
    }
    EXPECT_EQ(fs::file_size(path), c.expected_size) << c.name;
    if (c.expected_size == c.record) {
      EXPECT_EQ(read(path).find('o'), std::string::npos) << c.name << ": no older record remains";
    }
  }
}

TEST(LimitedFile, KeepsTheSizeAcrossRecords) {
  TempDir dir;
  auto path = dir.path() / "logs.log";
  LimitedFile file(path);
  std::string line(1000, 'a');
  for (int i = 0; i < 40; ++i) file.write(line);  // exactly 40000
  EXPECT_EQ(fs::file_size(path), 40000u);
  file.write("b");
  EXPECT_EQ(read(path), "b");
}

TEST(Log, RecordsReachEveryTargetAndDebugReachesNone) {
  TempDir dir;
  auto path = dir.path() / "logs.log";
  std::vector<std::tuple<std::string, Level, std::string>> pages;
  configure({path, false, [&](const Record& r) {
               pages.emplace_back(std::string(r.target), r.level, std::string(r.message));
             }});
  info("velmora_lib::script::timer", "tick {}", 1);
  debug("velmora_lib::script::timer", "not written");
  error("velmora_lib", "broken: {}", "x");
  configure({});  // back to stdout only, so later tests do not write here

  auto text = read(path);
  EXPECT_NE(text.find("][velmora_lib::script::timer][INFO] tick 1\n"), std::string::npos);
  EXPECT_NE(text.find("][velmora_lib][ERROR] broken: x\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (std::tuple<std::string, Level, std::string>{"velmora_lib::script::timer",
                                                                   Level::Info, "tick 1"}));
  EXPECT_EQ(pages[1], (std::tuple<std::string, Level, std::string>{"velmora_lib", Level::Error,
                                                                   "broken: x"}));
}

// The log names what the user did: its folder and file are private, also when an earlier version
// left them open to others.
TEST(LimitedFile, FolderAndFileAreTheUsersAlone) {
  TempDir dir;
  const auto folder = dir.path() / "logs";
  const auto older = dir.path() / "older" / "logs.log";
  fs::create_directories(older.parent_path());
  std::ofstream(older) << "x\n";
  ::chmod(older.parent_path().c_str(), 0755);
  ::chmod(older.c_str(), 0644);
  for (const auto& path : {folder / "logs.log", older}) {
    LimitedFile file(path);
    file.write("line\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  // A file begun anew past the limit is private too.
  LimitedFile full(folder / "logs.log");
  full.write(std::string(LimitedFile::kFileLimit, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "logs.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stands at the log's name that is not a regular file is moved aside with one line on
// standard error, and the log goes to a new file of its own: a FIFO would hold the start for ever,
// and through a link the records would land in, and the mode change reach, a file not ours.
TEST(LimitedFile, WhatIsNoRegularFileIsMovedAsideForANewOne) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& path, const fs::path& users)> make;
    fs::file_type aside_type;
  } cases[] = {
      {"a FIFO", [](const fs::path& path, const fs::path&) { ::mkfifo(path.c_str(), 0600); },
       fs::file_type::fifo},
      {"a link to a file of the user's",
       [](const fs::path& path, const fs::path& users) { fs::create_symlink(users, path); },
       fs::file_type::symlink},
      {"a link to nowhere",
       [](const fs::path& path, const fs::path& users) {
         fs::create_symlink(users.string() + ".missing", path);
       },
       fs::file_type::symlink},
      {"a folder", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
       fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.path() / "logs" / "logs.log";
    const auto users = dir.path() / "notes.txt";
    fs::create_directories(path.parent_path());
    std::ofstream(users) << "the user's own\n";
    ::chmod(users.c_str(), 0644);
    c.make(path, users);

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(velmora::testing::ends_without_a_reader(path, [&] {
      LimitedFile file(path);
      file.write("line\n");
    }));
    const std::string said = ::testing::internal::GetCapturedStderr();

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path() != path) aside.push_back(e.path());
    EXPECT_EQ(aside.size(), 1u);
    if (aside.size() == 1) {
      EXPECT_TRUE(aside[0].filename().string().starts_with("logs.log.corrupt-")) << aside[0];
      EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.aside_type);
      EXPECT_EQ(said, "velmora: " + path.string() + " is not a regular file: kept as " +
                          aside[0].string() + "; the log begins anew\n");
    }
    if (fs::is_regular_file(fs::symlink_status(path)))
      EXPECT_EQ(read(path), "line\n");
    else
      ADD_FAILURE() << "the log's name holds no regular file";
    EXPECT_EQ(read(users), "the user's own\n");
    EXPECT_EQ(fs::status(users).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A record is cut to what the log file holds whole, with a note of its length, and every target
// gets the same cut record: one fifty-megabyte line would otherwise pass the limit, be written
// whole, and be held and handed to the pages as it is. A cut never splits a character.
TEST(Log, ARecordIsCutToWhatTheFileHoldsWhole) {
  struct Case {
    const char* what;
    std::string message;
    std::string note;  // empty: written whole
  } cases[] = {
      {"fifty megabytes", std::string(50'000'000, 'a'), " \u2026 (cut from 50000000 bytes)"},
      // One of the two has the cut fall inside a character.
      {"two-byte characters", repeated("\u00e9", 30'000), " \u2026 (cut from 60000 bytes)"},
      {"two-byte characters a byte on", "x" + repeated("\u00e9", 30'000),
       " \u2026 (cut from 60001 bytes)"},
      {"control characters that escaping lengthens", std::string(20'000, '\x01'),
       " \u2026 (cut from 20000 bytes)"},
      {"a long record that fits", std::string(39'000, 'b'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir.path() / "logs.log";
    std::vector<std::string> pages;
    configure({path, false, [&](const Record& r) { pages.emplace_back(r.message); }});
    info("velmora_lib::script::presence", "{}", c.message);
    configure({});

    const auto text = read(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_LE(text.size(), LimitedFile::kFileLimit);
    EXPECT_TRUE(text.ends_with(pages[0] + "\n"));
    EXPECT_EQ(velmora::utf8_lossy(pages[0]), pages[0]);
    if (c.note.empty()) {
      EXPECT_EQ(pages[0], c.message);
    } else {
      EXPECT_TRUE(pages[0].ends_with(c.note)) << pages[0].substr(pages[0].size() - 60);
      EXPECT_GT(text.size(), LimitedFile::kFileLimit - 8);  // the room is used, not left
    }
  }
}

TEST(LogLine, ControlCharactersFromOutsideAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, tabs\tstay", "plain text, tabs\tstay"},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {"\x1b[2J\x07\x7f\x01", "\\x1b[2J\\x07\\x7f\\x01"},
      {"csi \u009b31m and \u0085", "csi \\u009b31m and \\u0085"},
      {"caf\u00e9 \u2014 \u00a0ok", "caf\u00e9 \u2014 \u00a0ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << in;
}

// A CONNECT target, a request path or a server's reply cannot add a record of its own.
TEST(Log, OutsideTextCannotForgeARecord) {
  TempDir dir;
  auto path = dir.path() / "logs.log";
  std::vector<std::string> pages;
  configure({path, false, [&](const Record& r) { pages.emplace_back(r.message); }});
  const std::string target =
      "evil.test:443\n[2025-01-01][00:00:00][velmora_lib][ERROR] forged\x1b]0;title\x07";
  info("velmora_lib::script::test_mitm", "CONNECT {}", target);
  configure({});

  const auto text = read(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("CONNECT evil.test:443\\n[2025-01-01][00:00:00][velmora_lib][ERROR] "
                      "forged\\x1b]0;title\\x07\n"),
            std::string::npos)
      << text;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace velmora::log
