#include "shell/updater/version.h"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

TEST(Version, OrderTable) {
  // Each pair: a, b, and the sign of compare(a, b).
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.3.8", "1.3.8", 0},
      {"1.3.8", "1.4.0", -1},
      {"1.3.8", "1.3.10", -1},  // numeric, not text, order
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"v1.4.0", "1.4.0", 0},
      {"1.4.0-beta", "1.4.0", -1},  // a pre-release precedes its release
      {"1.4.0-beta", "1.3.8", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // number before word
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0+build.7", 0},  // build metadata does not count
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(compare_versions(*a, *b), c.order);
    EXPECT_EQ(compare_versions(*b, *a), -c.order);
  }
}

TEST(Version, RefusesMalformedTable) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3+", "1.2.3+a_b", "a.b.c", "1.2.-3", " 1.2.3", "1.2.3 ",
                           "vv1.2.3", "18446744073709551616.0.0", "1.2.3-beta!"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << '"' << text << '"';
    EXPECT_TRUE(v.error().starts_with("invalid version ")) << v.error();
  }
}

TEST(Version, KeepsItsParts) {
  auto v = parse_version("1.4.0-rc.2+linux.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "2"}));
  EXPECT_EQ(v->build, "linux.7");
}

}  // namespace
}  // namespace velmora::updater
