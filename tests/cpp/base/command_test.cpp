#include "base/command.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "log_capture.h"

namespace velmora {
namespace {

// Whatever a row throws becomes its one reply, for the commands and the shell's facilities alike.
TEST(RunGuarded, WhatARowThrowsIsItsErrorReply) {
  struct Case {
    std::string name;
    std::function<void(const Reply&)> row;
    std::vector<std::string> replies;  // "ok <payload>" or "error <text>"
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"replies", [](const Reply& reply) { reply(nlohmann::json(1)); }, {"ok 1"}, {}},
      {"throws",
       [](const Reply&) { (void)nlohmann::json(5).get<std::string>(); },
       {"error Command row failed unexpectedly: [json.exception.type_error.302] type must be "
        "string, but is number"},
       {"ERROR Command row failed unexpectedly: [json.exception.type_error.302] type must be "
        "string, but is number"}},
      {"throws something of its own",
       [](const Reply&) { throw std::runtime_error("no more room"); },
       {"error Command row failed unexpectedly: no more room"},
       {"ERROR Command row failed unexpectedly: no more room"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    std::vector<std::string> replies;
    const Reply reply = [&](Result<nlohmann::json> r) {
      replies.push_back(r ? "ok " + r->dump() : "error " + r.error());
    };
    run_guarded("row", reply, [&] { c.row(reply); });
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(logs.lines(), c.logged);
  }
}

TEST(CheckArgs, TrueOrFalseTakesOnlyABoolean) {
  const std::vector<ArgSpec> specs = {{"value", ArgType::Bool, Optional}};
  EXPECT_FALSE(check_args("c", specs, {{"value", true}}));
  EXPECT_FALSE(check_args("c", specs, nlohmann::json::object()));
  EXPECT_EQ(check_args("c", specs, {{"value", "yes"}}),
            "invalid argument `value` for command `c`: expected true or false, got \"yes\"");
  EXPECT_EQ(check_args("c", specs, {{"value", 1}}),
            "invalid argument `value` for command `c`: expected true or false, got 1");
}

}  // namespace
}  // namespace velmora
