#include "base/json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora {
namespace {

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(ParseJson, TakesNestingUpToItsLimitAndRefusesDeeper) {
  const std::string too_deep = "the JSON is nested deeper than 128 levels";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
  };
  const Case cases[] = {
      {"flat", R"({"a": [1, "two", null]})", ""},
      {"arrays at the limit", nested_arrays(128), ""},
      {"objects at the limit", nested_objects(128), ""},
      {"arrays one deeper", nested_arrays(129), too_deep},
      {"objects one deeper", nested_objects(129), too_deep},
      {"mixed, deep inside a wide document",
       R"({"ok": [1, 2], "deep": )" + nested_arrays(200) + "}", too_deep},
      {"a million deep", nested_arrays(1'000'000), too_deep},
      {"deep and never closed", std::string(1'000'000, '['), too_deep},
      {"not JSON", "{not json",
       "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while "
       "parsing object key - invalid literal; last read: '{no'; expected string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json(c.text);
    std::istringstream stream(c.text);
    auto streamed = parse_json(stream);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      ASSERT_TRUE(streamed.ok()) << streamed.error();
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
      EXPECT_EQ(*streamed, *parsed);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
      ASSERT_FALSE(streamed.ok());
      EXPECT_EQ(streamed.error(), c.error);
    }
  }
}

// The depth a value reports is the depth its text had: a value the parser just took at the limit
// reports the limit.
TEST(NestingDepth, CountsTheArraysAndObjectsAroundTheDeepestValue) {
  struct Case {
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {"1", 0},
      {R"("text")", 0},
      {"[]", 1},
      {"{}", 1},
      {R"({"a": 1, "b": [2, {"c": []}]})", 4},
      {R"([[], [[[]]], []])", 4},
      {nested_arrays(127), 127},
      {nested_objects(128), 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(nesting_depth(*parsed), c.depth);
  }
}

}  // namespace
}  // namespace velmora
