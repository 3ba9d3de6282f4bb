#include "blocker/block_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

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

// The parts the page is made of, each expected after the one before it.
TEST(BlockPage, HoldsItsPartsInOrder) {
  const std::vector<std::string_view> parts = {
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Site blocked — Velmora</title>",
      "<link rel=\"preconnect\" href=\"https://fonts.googleapis.com\">",
      "<link rel=\"preconnect\" href=\"https://fonts.gstatic.com\" crossorigin>",
      "family=DM+Mono:wght@400;500",
      "family=DM+Sans:ital,opsz,wght@0,9..40,300;0,9..40,400;0,9..40,500;0,9..40,600;1,9..40,300",
      "family=DM+Serif+Display:ital@0;1&display=swap",
      "<style>",
      "--bg: #0c0f14;",
      "--surface: #13181f;",
      "--surface2: #1a2130;",
      "--border: rgba(255,255,255,0.07);",
      "--border2: rgba(255,255,255,0.12);",
      "--text: #e8edf5;",
      "--muted: #6a7a91;",
      "--accent: #4f8ef7;",
      "--accent-glow: rgba(79,142,247,0.18);",
      "--red: #f05252;",
      "--amber: #f59e0b;",
      "</style>",
      "</head>",
      "<main class=\"page\">",
      "<div class=\"app-badge\">",
      "<span class=\"app-badge-dot\"></span>",
      "Velmora · Session active",
      "<div class=\"icon-wrap\" aria-hidden=\"true\">",
      "<section class=\"card\" role=\"alert\" aria-live=\"polite\">",
      "<div class=\"card-alert-bar\"></div>",
      "<div class=\"card-body\">",
      "<div class=\"blocked-label\">",
      "<span class=\"blocked-label-dot\"></span>",
      "Access blocked",
      "<h1>This site is off-limits<br><em>while you focus.</em></h1>",
      "<p class=\"lead\">Velmora has temporarily restricted this page to keep you in the zone. The "
      "block lifts automatically when your session ends.</p>",
      "<div class=\"divider\"></div>",
      "<p class=\"info-text\">This site is on your <strong>Distracting Sites</strong> list. It was "
      "blocked at the start of your session to protect your focus time.</p>",
      "<p class=\"info-text\">The block is <strong>temporary</strong> — access returns "
      "automatically when the session timer completes.</p>",
      "<p class=\"info-text\">To unblock immediately, <strong>exit Velmora</strong> or remove this "
      "site from your block list in settings.</p>",
      "<div class=\"tags\">",
      "<span class=\"tag\"><span class=\"tag-dot amber\"></span>Session active</span>",
      "<span class=\"tag\"><span class=\"tag-dot red\"></span>Blocked by rule</span>",
      "<span class=\"tag\"><span class=\"tag-dot green\"></span>Local — no data sent</span>",
      "<div class=\"actions\" role=\"group\" aria-label=\"Actions\">",
      "<button type=\"button\" class=\"btn primary\" onclick=\"handleWait()\">",
      "Wait for session",
      "<button type=\"button\" class=\"btn ghost\" onclick=\"handleExit()\">",
      "Exit &amp; restore",
      "<div class=\"footer-note\">",
      "<strong>Privacy:</strong> Velmora doesn't send your browsing data anywhere. All blocking "
      "rules run locally on your device.",
      "<div class=\"privacy\">",
      "Blocking rules applied locally · No data shared with third parties",
      "</main>",
      "<div class=\"toast\" id=\"toast\" role=\"status\" aria-live=\"polite\">",
      "<div class=\"toast-icon\" id=\"toast-icon\"></div>",
      "<span id=\"toast-msg\"></span>",
      "<script>",
      "function showToast(message, type) {",
      "document.getElementById('toast-msg').textContent = message;",
      "}, 3500);",
      "function handleWait() {",
      "showToast('Access will restore automatically when your session ends.', 'info');",
      "function handleExit() {",
      "showToast('Quit the Velmora app to restore access immediately.', 'warning');",
      "</script>",
      "</body>",
  };
  std::string_view page = BLOCK_PAGE_HTML;
  size_t at = 0;
  for (auto part : parts) {
    auto found = page.find(part, at);
    ASSERT_NE(found, std::string_view::npos) << "missing, or out of order: " << part;
    at = found + part.size();
  }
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
