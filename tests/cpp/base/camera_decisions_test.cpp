#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/camera_permissions.h"
#include "fake_app.h"
#include "fifo.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(CameraDecisions, SavedDecisionsLoadBack) {
  TempDir dir;
  const auto file = dir.path() / "camera-permissions.json";
  CameraPermissions memory;
  memory.remember("app://localhost", true);
  memory.remember("https://other.example", false);
  ASSERT_FALSE(save_camera_decisions(file, memory));
  CameraPermissions loaded;
  ASSERT_TRUE(load_camera_decisions(file, loaded).ok());
  EXPECT_EQ(loaded.all(), memory.all());
}

// A file that is not there yet loads nothing and is no error; anything else that cannot serve
// loads nothing and says why, at once, also a FIFO no one writes to.
TEST(CameraDecisions, WhatCannotBeReadLoadsNothingAndSaysWhy) {
  TempDir dir;
  const auto file = dir.path() / "camera-permissions.json";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"missing", [] {}, ""},
      {"a FIFO", [&] { ::mkfifo(file.c_str(), 0600); },
       file.string() + " cannot be read (not a regular file)"},
      {"a folder", [&] { fs::create_directory(file); },
       file.string() + " cannot be read (not a regular file)"},
      {"not JSON", [&] { std::ofstream(file) << "{"; },
       file.string() +
           ": [json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
           "while parsing object key - unexpected end of input; expected string literal"},
      {"not an object", [&] { std::ofstream(file) << "[true]"; },
       file.string() + " is not a JSON object"},
      {"a decision of another type", [&] { std::ofstream(file) << R"({"app://localhost":"yes"})"; },
       file.string() + ": the decision for app://localhost is not true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    CameraPermissions memory;
    memory.remember("app://localhost", true);
    Result<void> loaded;
    EXPECT_TRUE(testing::ends_without_a_writer(
        file, [&] { loaded = load_camera_decisions(file, memory); }));
    EXPECT_EQ(loaded.ok() ? "" : loaded.error(), c.error);
    EXPECT_EQ(memory.state("app://localhost"), PermissionState::Allowed);
  }
}

}  // namespace
}  // namespace velmora
