#include "shell/page_request.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using nlohmann::json;

// A store write whose whole request text is `bytes` long.
std::string store_set_of_length(std::size_t bytes) {
  const std::string head = R"({"cmd":"plugin:store|set","args":{"key":"k","value":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'v') + tail;
}

TEST(PageRequest, TakesACommandAndItsArgumentObject) {
  struct Case {
    const char* what;
    std::string message;
    std::string cmd;  // empty: refused with `refusal`
    json args;
    std::string refusal;
  } cases[] = {
      {"arguments",
       R"({"cmd":"start_timer","args":{"initialSeconds":5}})",
       "start_timer",
       {{"initialSeconds", 5}},
       ""},
      {"no arguments", R"({"cmd":"stop_timer"})", "stop_timer", json::object(), ""},
      {"null arguments", R"({"cmd":"stop_timer","args":null})", "stop_timer", json::object(), ""},
      {"arguments that are a list",
       R"({"cmd":"plugin:store|get","args":[1]})",
       "",
       {},
       "invalid request: the arguments are not an object"},
      {"no command", R"({"args":{}})", "", {}, "invalid request: no command name"},
      {"a command that is no text", R"({"cmd":5})", "", {}, "invalid request: no command name"},
      {"no object", "[1]", "", {}, "invalid request: no command name"},
      {"as large as taken",
       store_set_of_length(kMaxPageRequestBytes),
       "plugin:store|set",
       {{"key", "k"}, {"value", std::string(kMaxPageRequestBytes - 56, 'v')}},
       ""},
      {"a byte larger",
       store_set_of_length(kMaxPageRequestBytes + 1),
       "",
       {},
       "invalid request: larger than 16 MiB"},
      // Refused by its size before it is parsed, which would have found it nested too deep.
      {"seventeen megabytes of anything",
       std::string(17 << 20, '['),
       "",
       {},
       "invalid request: larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = read_page_request(c.message);
    if (c.cmd.empty()) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), c.refusal);
    } else {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(request->cmd, c.cmd);
      EXPECT_EQ(request->args, c.args);
    }
  }
}

}  // namespace
}  // namespace velmora
