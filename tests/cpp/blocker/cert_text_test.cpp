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

}  // namespace
}  // namespace velmora
