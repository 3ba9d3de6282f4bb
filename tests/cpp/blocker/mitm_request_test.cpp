#include "blocker/mitm_request.h"

#include <gtest/gtest.h>

#include "blocker/block_page.h"
#include "blocker/mitm_connection.h"

namespace velmora {
namespace {

TEST(MitmRequest, HeadEndsAtTheBlankLineOrPastTheLimit) {
  EXPECT_FALSE(head_complete("CONNECT a:443 HTTP/1.1\r\n"));
  EXPECT_TRUE(head_complete("CONNECT a:443 HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(head_complete(std::string(kHeadLimit, 'x')));
  EXPECT_TRUE(head_complete(std::string(kHeadLimit + 1, 'x')));

  auto head = split_head("CONNECT a:443 HTTP/1.1\r\n\r\n\x16\x03\x01rest");
  EXPECT_EQ(head.text, "CONNECT a:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.early_data, "\x16\x03\x01rest");
  auto cut = split_head("GET / HTTP/1.1\r\nHost: a\xff\r\n");
  EXPECT_EQ(cut.text, "GET / HTTP/1.1\r\nHost: a\xef\xbf\xbd\r\n");
  EXPECT_EQ(cut.early_data, "");
}

// A client opened ahead of time sends its first request as late on the plain connection as
// inside a tunnel: both heads have the same time.
TEST(MitmRequest, ThePlainHeadHasTheTunnelHeadsDeadline) {
  const MitmLimits limits;
  EXPECT_EQ(limits.head, kTunnelHeadDeadline);
  EXPECT_EQ(limits.tunnel_head, kTunnelHeadDeadline);
}

TEST(MitmRequest, DecisionsForHeads) {
  const BlockedDomains domains{"example.com", "www.example.com", "Upper.com"};
  struct Case {
    std::string head;
    Route route;
    std::string host, target;
  } cases[] = {
      {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", Route::ConnectBlocked, "example.com",
       "example.com:443"},
      {"CONNECT News.Example.COM:443 HTTP/1.1\r\n\r\n", Route::ConnectBlocked, "news.example.com",
       "News.Example.COM:443"},
      {"CONNECT badexample.com:443 HTTP/1.1\r\n\r\n", Route::ConnectAllowed, "badexample.com",
       "badexample.com:443"},
      {"CONNECT upper.com:443 HTTP/1.1\r\n\r\n", Route::ConnectAllowed, "upper.com",
       "upper.com:443"},  // a stored capital matches nothing
      {"CONNECT  \t example.com\r\n\r\n", Route::ConnectBlocked, "example.com", "example.com"},
      {"CONNECT    \r\n\r\n", Route::ConnectWithoutTarget, "", ""},
      {"CONNECT x", Route::ConnectAllowed, "x", "x"},  // no line feed: one line
      // An IPv6 literal keeps its address, which the upstream check needs, without the brackets.
      {"CONNECT [2001:DB8::1]:443 HTTP/1.1\r\n\r\n", Route::ConnectAllowed, "2001:db8::1",
       "[2001:DB8::1]:443"},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", Route::PlainRefused, "::1", ""},
      {"connect example.com:443 HTTP/1.1\r\n\r\n", Route::PlainRefused, "", ""},
      {"GET / HTTP/1.1\r\nHost: Example.com:8080\r\n\r\n", Route::PlainBlocked, "example.com", ""},
      {"GET / HTTP/1.1\r\nHOST:www.EXAMPLE.com\r\n\r\n", Route::PlainBlocked, "www.example.com",
       ""},
      {"GET / HTTP/1.1\r\n Host: example.com\r\n\r\n", Route::PlainRefused, "", ""},
      {"GET / HTTP/1.1\r\nHost: other.org\r\nHost: example.com\r\n\r\n", Route::PlainRefused,
       "other.org", ""},
      {"GET / HTTP/1.1\r\n\r\n", Route::PlainRefused, "", ""},
      {"\x16\x03\x01\x02\x00garbage", Route::PlainRefused, "", ""},
      {"", Route::PlainRefused, "", ""},
  };
  for (auto& c : cases) {
    const Decision d = decide(c.head, domains);
    EXPECT_EQ(d.route, c.route) << c.head;
    EXPECT_EQ(d.host, c.host) << c.head;
    EXPECT_EQ(d.target, c.target) << c.head;
  }
}

TEST(MitmRequest, FixedRepliesByteForByte) {
  EXPECT_EQ(kTunnelAccepted.size(), 39u);
  EXPECT_EQ(kPlainRefusal.size(), 47u);
  EXPECT_EQ(kUpstreamFailurePage.size(), 87u);
  EXPECT_EQ(kPlainBlockPage.size(), 42u);
  EXPECT_EQ(plain_block_answer(),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "42\r\n\r\n<html><body><h1>Blocked</h1></body></html>");
  EXPECT_EQ(upstream_failure_head(),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 87\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(block_answer_head(BLOCK_PAGE_HTML.size()),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(BLOCK_PAGE_HTML.size()) + "\r\nConnection: close\r\n\r\n");
}

TEST(MitmRequest, BlockTestIsExactOrDotSuffix) {
  const BlockedDomains set{"example.com"};
  EXPECT_TRUE(is_blocked("example.com", set));
  EXPECT_TRUE(is_blocked("a.b.example.com", set));
  EXPECT_FALSE(is_blocked("badexample.com", set));
  EXPECT_FALSE(is_blocked("example.com.evil", set));
  EXPECT_FALSE(is_blocked("com", set));
  EXPECT_FALSE(is_blocked("example.com", {}));
  // A fully qualified name is the same host.
  EXPECT_TRUE(is_blocked("example.com.", set));
  EXPECT_TRUE(is_blocked("a.example.com.", set));
  EXPECT_FALSE(is_blocked("badexample.com.", set));
  EXPECT_FALSE(is_blocked("example.com..", set));
}

}  // namespace
}  // namespace velmora
