#include "base/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr auto npos = std::string_view::npos;

TEST(RequestHead, EndsAtTheFirstEmptyLine) {
  struct Case {
    std::string bytes;
    LineEnds ends;
    std::size_t end;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", LineEnds::Crlf, 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", LineEnds::Lenient, 27},
      {"GET / HTTP/1.1\nHost: a\n\nbody", LineEnds::Lenient, 24},
      {"GET / HTTP/1.1\nHost: a\n\nbody", LineEnds::Crlf, npos},
      {"GET / HTTP/1.1\n\n\r\n\r\n", LineEnds::Lenient, 16},  // the earlier of the two
      {"GET / HTTP/1.1\r\nHost: a\r\n", LineEnds::Crlf, npos},
      {"", LineEnds::Lenient, npos},
  };
  for (const auto& c : cases) EXPECT_EQ(head_end(c.bytes, c.ends), c.end) << c.bytes;
}

TEST(RequestHead, SplitsLinesByTheirEnds) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string head;
    LineEnds ends;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", LineEnds::Crlf, {}},
      {"GET / HTTP/1.1", LineEnds::Crlf, {"GET / HTTP/1.1"}},
      {"A\r\nB\r\n", LineEnds::Crlf, {"A", "B"}},
      {"A\r\nB\nC", LineEnds::Crlf, {"A", "B\nC"}},  // a bare newline is not a line end
      {"A\r\nB\nC", LineEnds::Lenient, {"A", "B", "C"}},
      {"A\n\nB\r", LineEnds::Lenient, {"A", "", "B\r"}},  // "\r" only goes before a newline
      {"\r\nA", LineEnds::Crlf, {"", "A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(head_lines(c.head, c.ends), c.lines) << c.head;
}

TEST(RequestHead, RequestLineSplitsAtTheFirstAndLastSpace) {
  struct Case {
    std::string line;
    bool ok;
    std::string method, target, version;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=1 HTTP/1.1", true, "GET", "/callback?code=1", "HTTP/1.1"},
      {"GET /a b HTTP/1.1", true, "GET", "/a b", "HTTP/1.1"},
      {" / HTTP/1.1", true, "", "/", "HTTP/1.1"},
      {"GET  HTTP/1.1", true, "GET", "", "HTTP/1.1"},
      {"GET / ", true, "GET", "/", ""},
      {"GET /", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = split_request_line(c.line);
    ASSERT_EQ(parts.has_value(), c.ok) << c.line;
    if (!parts) continue;
    EXPECT_EQ(parts->method, c.method) << c.line;
    EXPECT_EQ(parts->target, c.target) << c.line;
    EXPECT_EQ(parts->version, c.version) << c.line;
  }
}

TEST(RequestHead, HeaderFieldsSplitAtTheFirstColonAndLoseTheBlanksAround) {
  struct Case {
    std::string line;
    bool ok;
    std::string name, value;
  };
  const std::vector<Case> cases = {
      {"Host: example.com", true, "Host", "example.com"},
      {"host:\t[::1]:443 \t", true, "host", "[::1]:443"},
      {"Host :x", true, "Host ", "x"},
      {"X-Empty:", true, "X-Empty", ""},
      {"Host: a\fb\v", true, "Host", "a\fb\v"},  // only spaces and tabs go
      {"no colon", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto field = split_header_field(c.line);
    ASSERT_EQ(field.has_value(), c.ok) << c.line;
    if (!field) continue;
    EXPECT_EQ(field->name, c.name) << c.line;
    EXPECT_EQ(field->value, c.value) << c.line;
  }
  EXPECT_TRUE(equals_ignoring_case("HoSt", "host"));
  EXPECT_FALSE(equals_ignoring_case("hosts", "host"));
  EXPECT_FALSE(equals_ignoring_case("h\xc3\xb6st", "h\xc3\x96st"));  // ASCII letters only
}

}  // namespace
}  // namespace velmora
