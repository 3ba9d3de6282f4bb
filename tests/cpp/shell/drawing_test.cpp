// Whether the machine has a GPU to draw with, read from a /dev/dri of the test's own.
#include "shell/drawing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

#include "fake_app.h"

namespace velmora {
namespace {

struct DriCase {
  const char* name;
  std::initializer_list<const char*> entries;
  bool has_node;
};

TEST(Drawing, RenderNodeTellsAGpu) {
  const DriCase cases[] = {
      {"a card and its render node", {"card0", "renderD128"}, true},
      {"a render node alone", {"renderD129"}, true},
      {"a card without a render node (a display-only device)", {"card0"}, false},
      {"an empty folder", {}, false},
      {"a name that only contains the prefix", {"by-path-renderD128"}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto dri = dir.path() / "dri";
    std::filesystem::create_directory(dri);
    for (const char* entry : c.entries) std::ofstream(dri / entry).put('\n');
    EXPECT_EQ(has_render_node(dri), c.has_node) << c.name;
  }
  testing::TempDir dir;
  EXPECT_FALSE(has_render_node(dir.path() / "missing")) << "no /dev/dri at all";
}

}  // namespace
}  // namespace velmora
