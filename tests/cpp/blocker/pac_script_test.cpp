#include "blocker/pac_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pac_engine.h"

namespace velmora {
namespace {

using testing::PacEngine;

std::string expected_script(const std::string& list, const std::string& port) {
  return "\n"
         "function FindProxyForURL(url, host) {\n"
         "    var blockList = [ " +
         list +
         " ];\n"
         "    host = host.toLowerCase().replace(/\\.$/, \"\");\n"
         "    for (var i = 0; i < blockList.length; i++) {\n"
         "        var domain = blockList[i].toLowerCase().replace(/\\.$/, \"\");\n"
         "        if (host == domain || dnsDomainIs(host, \".\" + domain)) {\n"
         "            return \"PROXY 127.0.0.1:" +
         port +
         "; DIRECT\";\n"
         "        }\n"
         "    }\n"
         "    return \"DIRECT\";\n"
         "}";
}

TEST(PacScript, ExactTextForZeroOneAndTwoDomains) {
  struct Case {
    std::vector<std::string> domains;
    std::uint16_t port;
    std::string list;
    std::string port_text;
  };
  const std::vector<Case> cases = {
      {{}, 50000, "", "50000"},
      {{"example.com"}, 50000, "\"example.com\"", "50000"},
      {{"example.com", "www.example.com"}, 50000, "\"example.com\",\n\"www.example.com\"", "50000"},
      {{"a.io", "b.io", "c.io"}, 8, "\"a.io\",\n\"b.io\",\n\"c.io\"", "8"},
      // Empty entries would match every host ending in a dot; they are left out.
      {{"", "x.com", ""}, 50000, "\"x.com\"", "50000"},
      {{""}, 0, "", "0"},
  };
  for (const auto& c : cases) {
    auto script = build_pac_script(c.domains, c.port);
    EXPECT_EQ(script, expected_script(c.list, c.port_text)) << c.list;
    EXPECT_EQ(script.front(), '\n');
    EXPECT_EQ(script.back(), '}');
  }
  // Two blanks between the brackets of an empty list.
  EXPECT_NE(build_pac_script({}, 1).find("    var blockList = [  ];\n"), std::string::npos);
}

TEST(PacScript, EscapesWhatCannotStandInAString) {
  struct Case {
    std::string domain;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"a-b.example.com", R"("a-b.example.com")"},
      {"a\\b", R"("a\\b")"},
      {"a\"b", R"("a\"b")"},
      {"\b\t\n\v\f\r", R"("\b\t\n\v\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1F\x7F", R"("\u0001\u001F\u007F")"},
      {"\u0080\u0085\u009F", R"("\u0080\u0085\u009F")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Other characters outside ASCII stand as themselves.
      {"\u00A0caf\u00E9.\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444",
       "\"\u00A0caf\u00E9.\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444\""},
      {"'single'", R"("'single'")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_pac_script({c.domain}, 1), expected_script(c.literal, "1")) << c.literal;
  }
}

TEST(PacScript, RealEngineSendsBlockedHostsAndTheirSubdomainsToTheProxy) {
  const std::string proxy = "PROXY 127.0.0.1:50000; DIRECT";
  struct Case {
    std::vector<std::string> domains;
    std::string host;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"example.com", "www.example.com"}, "example.com", proxy},
      {{"example.com", "www.example.com"}, "www.example.com", proxy},
      {{"example.com", "www.example.com"}, "a.example.com", proxy},
      {{"example.com", "www.example.com"}, "a.b.example.com", proxy},
      {{"example.com", "www.example.com"}, "EXAMPLE.COM", proxy},
      // A fully qualified name is the same host.
      {{"blocked.test", "www.blocked.test"}, "blocked.test.", proxy},
      {{"blocked.test", "www.blocked.test"}, "www.blocked.test.", proxy},
      {{"blocked.test", "www.blocked.test"}, "a.blocked.test.", proxy},
      {{"blocked.test."}, "blocked.test", proxy},
      {{"blocked.test"}, "notblocked.test.", "DIRECT"},
      {{"blocked.test"}, "blocked.test..", "DIRECT"},
      {{"example.com", "www.example.com"}, "badexample.com", "DIRECT"},
      {{"example.com", "www.example.com"}, "example.com.evil.net", "DIRECT"},
      {{"example.com", "www.example.com"}, "com", "DIRECT"},
      {{"example.com", "www.example.com"}, "other.org", "DIRECT"},
      {{"x.com"}, "netflix.com", "DIRECT"},
      {{"x.com"}, "x.com", proxy},
      {{"Example.COM"}, "example.com", proxy},
      {{"www.example.com"}, "example.com", "DIRECT"},
      {{"", "x.com"}, "example.com", "DIRECT"},
      {{""}, "example.com.", "DIRECT"},
      {{}, "example.com", "DIRECT"},
      {{"ex\"ample.com"}, "ex\"ample.com", proxy},
      // The engine pastes the host into a single-quoted literal: the doubled backslash is one.
      {{"ex\\ample.com"}, "ex\\\\ample.com", proxy},
  };
  for (const auto& c : cases) {
    PacEngine engine(build_pac_script(c.domains, 50000));
    ASSERT_TRUE(engine.parsed()) << c.host;
    EXPECT_EQ(engine.find(c.host), c.answer) << c.host;
  }
}

// A domain crafted to end the list and return a proxy of its own stays one harmless element.
TEST(PacScript, RealEngineKeepsAHostileDomainInsideItsString) {
  PacEngine engine(build_pac_script(
      {"\" ]; return \"PROXY 10.0.0.1:1\"; //", "a\n];\u2028return \"PROXY 10.0.0.1:1\";", "ok.io"},
      3128));
  ASSERT_TRUE(engine.parsed());
  EXPECT_EQ(engine.find("example.com"), "DIRECT");
  EXPECT_EQ(engine.find("ok.io"), "PROXY 127.0.0.1:3128; DIRECT");
}

}  // namespace
}  // namespace velmora
