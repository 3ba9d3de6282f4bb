#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "app/command_table.h"
#include "command_bodies.h"
#include "fake_app.h"

namespace velmora {
namespace {
using nlohmann::json;
using velmora::testing::CommandRegistry;
using velmora::testing::FakeApp;
using velmora::testing::TempDir;

// The program's rows with these bodies in place of their own, and none for the rest.
CommandTable with_bodies(CommandTable table, CommandRegistry bodies) {
  for (auto& row : table) {
    auto found = bodies.find(row.name);
    row.body = found == bodies.end() ? CommandBody() : found->second;
  }
  return table;
}

TEST(CommandTable, HasTheFortyFiveCommandsSplitTwentyTwoSyncTwentyThreeAsync) {
  ProgramState state;
  const auto table = compose_commands(state);
  EXPECT_EQ(table.size(), 45u);
  size_t sync = 0;
  for (auto& c : table) {
    sync += c.runs == Runs::Sync;
    EXPECT_GE(c.name.size(), 6u);
    EXPECT_LE(c.name.size(), 28u);
  }
  EXPECT_EQ(sync, 22u);
}

// Argument checks happen before any body runs.
TEST(CheckArgs, Table) {
  struct Case {
    const char* command;
    json args;
    bool accepted;
    const char* mentions = "";  // a part of the refusal
  } cases[] = {
      {"start_timer", {{"initialSeconds", 0}}, true},
      {"start_timer", {{"initialSeconds", 10800}}, true},
      {"start_timer",
       {{"initialSeconds", -1}},
       false,
       "`initialSeconds` for command `start_timer`"},
      {"start_timer", {{"initialSeconds", 1.5}}, false, "got 1.5"},
      {"start_timer", {{"initialSeconds", 3.0}}, false},
      {"start_timer", {{"initialSeconds", "3"}}, false, "got \"3\""},
      {"start_timer", {{"initialSeconds", nullptr}}, false, "got null"},
      {"start_timer", json::object(), false, "got nothing"},
      {"start_timer", {{"initialSeconds", 18446744073709551615ull}}, true},
      {"enable_proxy", {{"port", 65535}}, true},
      {"enable_proxy", {{"port", 70000}}, false, "unsigned 16-bit"},
      {"get_tasks", {{"huddleId", -2147483648ll}}, true},
      {"get_tasks", {{"huddleId", 2147483648ll}}, false},
      {"download_track", {{"trackId", -5}}, true},
      {"download_track", {{"trackId", 9223372036854775807ll}}, true},
      {"download_track", {{"trackId", -9223372036854775807ll - 1}}, true},
      {"download_track", {{"trackId", 9223372036854775808ull}}, false, "signed 64-bit"},
      {"ai_encourage_start", {{"userName", "Ada"}, {"sessionCompleted", 4294967295ull}}, true},
      {"ai_encourage_start", {{"userName", "Ada"}, {"sessionCompleted", 4294967296ull}}, false},
      {"ai_encourage_start", {{"userName", "Ada"}}, true},
      {"ai_encourage_start", {{"userName", "Ada"}, {"sessionCompleted", nullptr}}, true},
      {"start_presence_detector", json::object(), true},
      {"start_presence_detector", {{"cameraIndex", nullptr}}, true},
      {"start_presence_detector", {{"cameraIndex", 1}}, false},
      {"stop_timer", {{"extra", 1}, {"more", "x"}}, true},
      {"start_pac_server",
       {{"port", 50001}, {"mitmPort", 50000}, {"blockedDomains", {"a.com"}}},
       true},
      {"start_pac_server",
       {{"port", 50001}, {"mitmPort", 50000}, {"blockedDomains", {"a.com", 1}}},
       false},
      {"ai_generate_insights", {{"userStats", {{"goal", json::object()}}}}, true},
      {"ai_generate_insights", {{"userStats", 5}}, true},
      {"ai_generate_insights", {{"userStats", nullptr}}, true},  // null is a JSON value too
      {"ai_generate_insights", json::object(), false},
      {"send_notification", {{"title", "t"}}, false, "`body`"},
  };
  ProgramState state;
  const auto table = compose_commands(state);
  for (auto& c : cases) {
    const Command* command = find_command(table, c.command);
    ASSERT_TRUE(command) << c.command;
    auto refused = check_args(command->name, command->args, c.args);
    EXPECT_EQ(!refused, c.accepted) << c.command << " " << c.args.dump();
    if (refused) {
      EXPECT_NE(refused->find(c.mentions), std::string::npos) << *refused;
    }
  }
}

TEST(FindCommand, IsExactAndCaseSensitive) {
  ProgramState state;
  const auto table = compose_commands(state);
  EXPECT_TRUE(find_command(table, "start_timer"));
  for (const char* name : {"Start_timer", "start_timer ", " start_timer", "test_notification", ""})
    EXPECT_FALSE(find_command(table, name)) << name;
}

struct Replies {
  std::promise<Result<json>> promise;
  Reply reply() {
    return [this](Result<json> r) { promise.set_value(std::move(r)); };
  }
  Result<json> get() { return promise.get_future().get(); }
};

TEST(Dispatcher, RunsBodiesAndPassesTheirErrorsUnchanged) {
  TempDir dir;
  FakeApp app(dir.path());
  CommandRegistry bodies;
  bodies["start_timer"] = [](CommandCall& c) -> Result<json> {
    return json(c.args.u64("initialSeconds"));
  };
  bodies["stop_timer"] = [](CommandCall&) -> Result<json> {
    return fail("No active timer to stop");
  };
  bodies["is_presence_detector_running"] = [](CommandCall& c) -> Result<json> {
    return json(c.window);
  };
  ProgramState state;
  Dispatcher d(app, with_bodies(compose_commands(state), std::move(bodies)));

  Replies async_ok, async_err, sync_ok;
  EXPECT_TRUE(d.invoke_handler("start_timer", {{"initialSeconds", 5}}, "main", async_ok.reply()));
  EXPECT_EQ(async_ok.get().value(), 5);
  EXPECT_TRUE(d.invoke_handler("stop_timer", json::object(), "main", async_err.reply()));
  EXPECT_EQ(async_err.get().error(), "No active timer to stop");
  EXPECT_TRUE(
      d.invoke_handler("is_presence_detector_running", json::object(), "mini", sync_ok.reply()));
  EXPECT_EQ(sync_ok.get().value(), "mini");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndBadArgumentsNeverReachTheBody) {
  TempDir dir;
  FakeApp app(dir.path());
  bool ran = false;
  CommandRegistry bodies;
  bodies["start_timer"] = [&](CommandCall&) -> Result<json> {
    ran = true;
    return json();
  };
  ProgramState state;
  Dispatcher d(app, with_bodies(compose_commands(state), std::move(bodies)));

  EXPECT_FALSE(
      d.invoke_handler("Start_timer", json::object(), "main", [](Result<json>) { FAIL(); }));
  Replies refused;
  EXPECT_TRUE(d.invoke_handler("start_timer", {{"initialSeconds", -1}}, "main", refused.reply()));
  EXPECT_FALSE(refused.get().ok());
  EXPECT_FALSE(ran);
}

TEST(Dispatcher, TableCommandsRunTheirBodies) {
  TempDir dir;
  FakeApp app(dir.path());
  ProgramState state;
  const auto table = compose_commands(state);
  for (const auto& row : table) EXPECT_TRUE(row.body) << row.name << " has no body";
  Dispatcher d(app, table);
  Replies auth, uninstall;
  d.invoke_handler("authenticate", json::object(), "main", auth.reply());
  EXPECT_EQ(auth.get().value(), "Hello auth2");
  d.invoke_handler("uninstall_certificate", json::object(), "main", uninstall.reply());
  EXPECT_TRUE(uninstall.get().value().is_null());
}

TEST(Dispatcher, AThrowingBodyBecomesAnErrorReply) {
  TempDir dir;
  FakeApp app(dir.path());
  CommandRegistry bodies;
  bodies["authenticate"] = [](CommandCall&) -> Result<json> { throw std::runtime_error("boom"); };
  ProgramState state;
  Dispatcher d(app, with_bodies(compose_commands(state), std::move(bodies)));
  Replies r;
  d.invoke_handler("authenticate", json::object(), "main", r.reply());
  EXPECT_NE(r.get().error().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace velmora
