#include "base/logging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_app.h"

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
  std::vector<std::pair<Level, std::string>> pages;
  configure({path, false, [&](Level l, const std::string& m) { pages.emplace_back(l, m); }});
  info("velmora_lib::script::timer", "tick {}", 1);
  debug("velmora_lib::script::timer", "not written");
  error("velmora_lib", "broken: {}", "x");
  configure({});  // back to stdout only, so later tests do not write here

  auto text = read(path);
  EXPECT_NE(text.find("][velmora_lib::script::timer][INFO] tick 1\n"), std::string::npos);
  EXPECT_NE(text.find("][velmora_lib][ERROR] broken: x\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (std::pair<Level, std::string>{Level::Info, "tick 1"}));
  EXPECT_EQ(pages[1].first, Level::Error);
}

}  // namespace
}  // namespace velmora::log
