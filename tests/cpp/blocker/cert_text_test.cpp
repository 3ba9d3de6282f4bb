#include "blocker/cert_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Base64Strict, DecodesCanonicalText) {
  struct Case {
    std::string text, bytes;
  } cases[] = {{"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/8=", "\xfb\xff"}};
  for (auto& c : cases) {
    auto r = base64_decode_strict(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << c.text;
  }
}

TEST(Base64Strict, RefusesWithTheDecodersDescription) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"QU JD", "Invalid byte 32, offset 2."},
      {"QUJD\t", "Invalid byte 9, offset 4."},
      {"QUJ-", "Invalid byte 45, offset 3."},
      {"QQ==QUJD", "Invalid byte 61, offset 2."},  // padding in the middle
      {"Q===", "Invalid byte 61, offset 1."},      // padding after one symbol
      {"QUJD=", "Invalid byte 61, offset 4."},     // padding after a full group
      {"QQ===", "Invalid byte 61, offset 2."},     // too much padding
      {"QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"QUJDRQ==R", "Invalid byte 61, offset 6."},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
  };
  for (auto& c : cases) {
    auto r = base64_decode_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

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

}  // namespace
}  // namespace velmora
