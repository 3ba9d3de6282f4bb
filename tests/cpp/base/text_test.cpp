#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},              // a cut sequence is one replacement
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong forms are two
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogates
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\u00E9 \u20AC \U0001F600"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xE2\x82", "\uFFFD"},                            // cut short at the end
      {"\xE2\x82x", "\uFFFDx"},                          // cut short by an ASCII byte
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(LogPrefix, KeepsShortTextsAndCutsLongOnesBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string logged;
  } cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "longe\u2026 (6 bytes)"},
      {"ab\u20ac", 4, "ab\u2026 (5 bytes)"},  // the euro sign would be cut in two
      {"ab\u20ac!", 5, "ab\u20ac\u2026 (6 bytes)"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_prefix(c.text, c.limit), c.logged) << c.text;
}

TEST(DecodeUtf8, OneStepTable) {
  struct Case {
    std::string bytes;
    bool valid;
    char32_t code;
    size_t length;
    bool truncated;
  } cases[] = {
      {"A", true, U'A', 1, false},
      {"\xC3\xA9", true, U'\u00E9', 2, false},
      {"\xE2\x80\xA8", true, U'\u2028', 3, false},
      {"\xF0\x9F\x98\x80", true, U'\U0001F600', 4, false},
      {"\xFF", false, 0, 1, false},
      {"\xC0\xAF", false, 0, 1, false},      // overlong lead
      {"\xE2\x28\xA1", false, 0, 1, false},  // broken at the second byte
      {"\xF0\x9F\x28", false, 0, 2, false},  // broken at the third byte
      {"\xF0\x9F\x98", false, 0, 3, true},   // the text ends inside it
  };
  for (auto& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.valid, c.valid) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(got.code, c.code) << c.bytes;
    }
    EXPECT_EQ(got.length, c.length) << c.bytes;
    EXPECT_EQ(got.truncated, c.truncated) << c.bytes;
  }
}

}  // namespace
}  // namespace velmora
