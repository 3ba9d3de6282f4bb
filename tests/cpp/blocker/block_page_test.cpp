#include "blocker/block_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora {
namespace {

// What the page shows, and what its buttons do, is checked in a browser (tests/e2e/block_page.mjs).

// Only the em dash and the middle dot stand outside ASCII; everything else is plain bytes.
TEST(BlockPage, IsOneUtf8DocumentWithLineFeeds) {
  std::string_view page = BLOCK_PAGE_HTML;
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(page.find('\r'), std::string_view::npos);
  EXPECT_FALSE(page.starts_with("\xEF\xBB\xBF"));
  EXPECT_GT(page.size(), 14000u);
  EXPECT_LT(page.size(), 24000u);

  std::string rest;
  for (size_t i = 0; i < page.size(); ++i) {
    if (static_cast<unsigned char>(page[i]) < 0x80) continue;
    auto tail = page.substr(i);
    if (tail.starts_with("\u2014") || tail.starts_with("\u00B7")) {
      i += tail.starts_with("\u2014") ? 2 : 1;
      continue;
    }
    rest += page.substr(i, 1);
  }
  EXPECT_EQ(rest, "") << "bytes outside ASCII other than the em dash and the middle dot";
}

// The page asks nothing of the program and loads nothing but the fonts.
TEST(BlockPage, LoadsOnlyTheFonts) {
  std::string_view page = BLOCK_PAGE_HTML;
  for (std::string_view needle : {"<img", "<iframe", "fetch(", "XMLHttpRequest", "src=\""}) {
    EXPECT_EQ(page.find(needle), std::string_view::npos) << needle;
  }
  size_t links = 0;
  for (size_t at = page.find("https://"); at != std::string_view::npos;
       at = page.find("https://", at + 1)) {
    auto rest = page.substr(at);
    EXPECT_TRUE(rest.starts_with("https://fonts.googleapis.com") ||
                rest.starts_with("https://fonts.gstatic.com"))
        << rest.substr(0, 60);
    ++links;
  }
  EXPECT_EQ(links, 3u);
  // The one plain address is the namespace of the inline noise drawing, never fetched.
  for (size_t at = page.find("http://"); at != std::string_view::npos;
       at = page.find("http://", at + 1)) {
    EXPECT_TRUE(page.substr(at).starts_with("http://www.w3.org/2000/svg"));
  }
}

}  // namespace
}  // namespace velmora
