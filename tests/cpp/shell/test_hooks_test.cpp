#include "shell/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fake_app.h"

namespace velmora {
namespace {

// A page script with the bridge's full access is the tests' tool; a release never runs one, and
// keeps the web inspector off, whatever its environment says.
TEST(TestHooks, OnlyATestBuildRunsTheScriptAndOffersTheInspector) {
  testing::TempDir dir;
  const auto script = dir.path() / "script.js";
  std::ofstream(script) << "window.__driven = true";
  ::setenv("VELMORA_TEST_SCRIPT", script.c_str(), 1);

  const TestHooks release = test_hooks(false);
  EXPECT_EQ(release.script, "");
  EXPECT_FALSE(release.inspector);

  const TestHooks test = test_hooks(true);
  EXPECT_EQ(test.script, "window.__driven = true");
  EXPECT_TRUE(test.inspector);

  ::unsetenv("VELMORA_TEST_SCRIPT");
  EXPECT_EQ(test_hooks(true).script, "");
}

}  // namespace
}  // namespace velmora
