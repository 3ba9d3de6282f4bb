#include <gtest/gtest.h>

#include "reminders/encourage.h"
#include "reminders/encourage_next_day.h"
#include "reminders/encourage_start.h"
#include "reminders_fakes.h"

namespace velmora::reminders {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogLine;
using testing::Rig;

using Shown = std::vector<std::pair<std::string, std::string>>;

LogLine start(std::string message) {
  return {testing::kStartTarget, log::Level::Info, std::move(message)};
}
LogLine next_day(std::string message) {
  return {testing::kNextDayTarget, log::Level::Info, std::move(message)};
}

std::vector<LogLine> sent_to_ada(const char* kind, const char* target) {
  const std::string Kind = std::string(1, static_cast<char>(kind[0] - 32)) + (kind + 1);
  return {
      {target, log::Level::Info,
       fmt::format("Sending {} notification to Ada (sessions completed today: Some(2))", kind)},
      {target, log::Level::Info,
       fmt::format("AI generated message: {}: keep going, Ada",
                   std::string(kind) == "encourage start" ? "start" : "next day")},
      {target, log::Level::Info, fmt::format("{} notification sent successfully to Ada", Kind)}};
}

void append(std::vector<LogLine>& to, const std::vector<LogLine>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Moves the virtual clock over the next wait, which must last `expected`.
void pass(Rig& rig, std::chrono::seconds expected) {
  auto sleep = rig.clock->next_sleep();
  ASSERT_EQ(sleep, expected);
  rig.clock->advance(*sleep);
}

TEST(EncourageStart, FourRunsThenTheNextDayJob) {
  Rig rig;
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  rig.services.set_profile(testing::profile_with("Ada", 2));
  set_encourage_start_interval(rig.context, 120);
  rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));

  for (auto wait : {180s, 7200s, 7200s, 7200s, 7200s}) pass(rig, wait);
  ASSERT_TRUE(rig.log.wait_for_part("Encourage next day notification sent successfully"));

  std::vector<LogLine> expected = {
      start("Encourage start job scheduled to run in 3 minutes"),
      start("Encourage start job triggered (3 minutes after app start)")};
  append(expected, sent_to_ada("encourage start", testing::kStartTarget));
  for (int attempt = 2; attempt <= 4; ++attempt) {
    expected.push_back(start("Encourage start job scheduled to run again in 120 minutes"));
    expected.push_back(start(fmt::format("Encourage start job triggered (attempt {})", attempt)));
    append(expected, sent_to_ada("encourage start", testing::kStartTarget));
  }
  expected.push_back(
      start("Encourage start notification job completed (all 4 notifications sent)"));
  expected.push_back(next_day("Scheduling encourage next day notification to run in 120 minutes"));
  expected.push_back(next_day("Encourage next day job triggered (after encourage_start interval)"));
  append(expected, sent_to_ada("encourage next day", testing::kNextDayTarget));
  EXPECT_EQ(rig.log.all(), expected);

  Shown shown(4, {"Time to Focus 🎯", "start: keep going, Ada"});
  shown.emplace_back("Tomorrow is a Fresh Start 🌅", "next day: keep going, Ada");
  EXPECT_EQ(rig.app.notifications(), shown);
  EXPECT_TRUE(rig.clock->pending(0).empty()) << "nothing runs after the next-day job";
  EXPECT_EQ(rig.services.profile_time_limit(), 30s);
}

TEST(EncourageStart, NoUserSkipsEveryRunAndStillCompletes) {
  Rig rig;
  rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));
  for (auto wait : {180s, 7200s, 7200s, 7200s, 7200s}) pass(rig, wait);
  ASSERT_TRUE(
      rig.log.wait_for_part("User not logged in, skipping encourage next day notification"));

  auto lines = rig.log.all();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       start("User not logged in, skipping encourage start notification")),
            4);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 start("Encourage start notification job completed (all 4 notifications sent)")),
      1);
  EXPECT_EQ(lines.back(), next_day("User not logged in, skipping encourage next day notification"));
  EXPECT_TRUE(rig.app.notifications().empty());
  EXPECT_EQ(rig.services.profile_requests(), 0);
}

TEST(EncourageStart, CoachOffAtStartStopsAfterTheFirstRun) {
  Rig rig;
  rig.services.set_ai_enabled(false);
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));
  pass(rig, 180s);
  ASSERT_TRUE(rig.log.wait_for_part("stopped early"));
  EXPECT_EQ(rig.log.all(),
            (std::vector<LogLine>{
                start("Encourage start job scheduled to run in 3 minutes"),
                start("Encourage start job triggered (3 minutes after app start)"),
                start("AI feature is disabled, skipping encourage start notification"),
                start("AI feature disabled, stopping encourage start notifications"),
                start("Encourage start notification job stopped early due to AI being disabled")}));
  EXPECT_TRUE(rig.app.notifications().empty());
  EXPECT_TRUE(rig.clock->pending(0).empty()) << "no next-day job";
}

TEST(EncourageStart, CoachSwitchedOffDuringAWaitEndsTheSeries) {
  Rig rig;
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  rig.services.set_profile(testing::profile_with("Ada", 2));
  rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));
  pass(rig, 180s);
  pass(rig, 7200s);
  auto wait = rig.clock->next_sleep();
  ASSERT_EQ(wait, 7200s);
  rig.services.set_ai_enabled(false);
  rig.clock->advance(*wait);
  ASSERT_TRUE(rig.log.wait_for_part("stopped early"));

  auto lines = rig.log.all();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 2, lines.end()),
            (std::vector<LogLine>{
                start("AI feature disabled during sleep, stopping encourage start notifications"),
                start("Encourage start notification job stopped early due to AI being disabled")}));
  EXPECT_EQ(rig.app.notifications().size(), 2u);
  EXPECT_TRUE(rig.clock->pending(0).empty()) << "no next-day job";
}

TEST(EncourageRun, FailuresOfEachStep) {
  struct Case {
    const char* name;
    Result<json> profile;
    std::optional<std::string> generation_error;
    std::optional<std::string> notify_error;
    const char* start_error;
  } cases[] = {
      {"no token", fail("No access token found"), {}, {}, "No access token found"},
      {"no meta",
       json{{"message", "Unauthenticated."}},
       {},
       {},
       "Failed to extract goal stats from API response"},
      {"meta not an object",
       json{{"meta", 3}},
       {},
       {},
       "Failed to extract goal stats from API response"},
      {"no stats",
       json{{"meta", json::object()}},
       {},
       {},
       "Failed to extract goal stats from API response"},
      {"no goal",
       json{{"meta", {{"stats", json::object()}}}},
       {},
       {},
       "Failed to extract goal stats from API response"},
      {"generation fails",
       testing::profile_with("Ada", 2),
       "Failed to load model: null result",
       {},
       "Failed to load model: null result"},
      {"notification refused",
       testing::profile_with("Ada", 2),
       {},
       "no daemon",
       "Failed to send encourage start notification: no daemon"},
  };
  for (auto& c : cases) {
    Rig rig;
    EXPECT_TRUE(rig.app.store().set("user", json::object()));
    rig.services.set_profile(c.profile);
    if (c.generation_error) rig.services.set_generation_error(*c.generation_error);
    if (c.notify_error) rig.app.fail_notifications(*c.notify_error);

    auto started = send_encourage_start_notification(rig.app, rig.context);
    EXPECT_EQ(started.error(), c.start_error) << c.name;
    auto next = send_encourage_next_day_notification(rig.app, rig.context);
    std::string next_error = c.start_error;
    if (c.notify_error) next_error = "Failed to send encourage next day notification: no daemon";
    EXPECT_EQ(next.error(), next_error) << c.name;
    EXPECT_TRUE(rig.app.notifications().empty()) << c.name;
  }
}

// Each task puts its own prefix before the run's error, so a refused notification reads it twice.
TEST(EncourageRun, FailedRunsAreLoggedByTheirTask) {
  const json no_goal = {{"data", {{"name", "Ada"}}}, {"meta", {{"stats", json::object()}}}};
  struct Case {
    const char* job;  // "start", "start again" (the second run) or "next day"
    json profile;
    bool refuse;
    LogLine expected;
  } cases[] = {
      {"start",
       testing::profile_with("Ada", 2),
       true,
       {testing::kStartTarget, log::Level::Error,
        "Failed to send encourage start notification: Failed to send encourage start "
        "notification: no daemon"}},
      {"start",
       no_goal,
       false,
       {testing::kStartTarget, log::Level::Error,
        "Failed to send encourage start notification: Failed to extract goal stats from API "
        "response"}},
      {"start again",
       testing::profile_with("Ada", 2),
       true,
       {testing::kStartTarget, log::Level::Error,
        "Failed to send encourage start notification (attempt 2): Failed to send encourage start "
        "notification: no daemon"}},
      {"start again",
       no_goal,
       false,
       {testing::kStartTarget, log::Level::Error,
        "Failed to send encourage start notification (attempt 2): Failed to extract goal stats "
        "from API response"}},
      {"next day",
       testing::profile_with("Ada", 2),
       true,
       {testing::kNextDayTarget, log::Level::Error,
        "Failed to send encourage next day notification: Failed to send encourage next day "
        "notification: no daemon"}},
      {"next day",
       no_goal,
       false,
       {testing::kNextDayTarget, log::Level::Error,
        "Failed to send encourage next day notification: Failed to extract goal stats from API "
        "response"}},
  };
  for (auto& c : cases) {
    Rig rig;
    EXPECT_TRUE(rig.app.store().set("user", json::object()));
    rig.services.set_profile(c.profile);
    if (c.refuse) rig.app.fail_notifications("no daemon");
    const std::string job = c.job;
    if (job == "next day") {
      rig.app.runtime().spawn(run_encourage_next_day_job(rig.app, rig.context, 120));
      pass(rig, 7200s);
    } else {
      rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));
      pass(rig, 180s);
      if (job == "start again") pass(rig, 7200s);
    }
    ASSERT_TRUE(rig.log.wait_for_part(c.expected.message)) << job << ": " << c.expected.message;
    auto lines = rig.log.all();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.expected), 1) << job;
    EXPECT_TRUE(rig.app.notifications().empty()) << job;
  }
}

TEST(EncourageRun, CoachOffSkipsTheNextDayRunWithoutAnError) {
  Rig rig;
  rig.services.set_ai_enabled(false);
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  ASSERT_TRUE(send_encourage_next_day_notification(rig.app, rig.context).ok());
  EXPECT_EQ(rig.log.all(),
            (std::vector<LogLine>{
                next_day("AI feature is disabled, skipping encourage next day notification")}));
  EXPECT_EQ(rig.services.profile_requests(), 0);
}

TEST(EncourageRun, NameAndCountFromTheProfile) {
  struct Case {
    std::optional<json> name;  // nullopt: no `name` key
    json count;
    bool has_count;
    std::string expected_name;
    std::optional<std::uint32_t> expected_count;
    const char* logged_count;
  } cases[] = {
      {"Ada", 3, true, "Ada", 3u, "Some(3)"},
      {"", 0, true, "", 0u, "Some(0)"},
      {std::nullopt, 3, true, "there", 3u, "Some(3)"},
      {json(nullptr), 3, true, "there", 3u, "Some(3)"},
      {json::array({"Ada"}), 3, true, "there", 3u, "Some(3)"},
      {42, 3, true, "there", 3u, "Some(3)"},
      {"Ada", nullptr, false, "Ada", std::nullopt, "None"},
      {"Ada", nullptr, true, "Ada", std::nullopt, "None"},
      {"Ada", -1, true, "Ada", std::nullopt, "None"},
      {"Ada", 2.5, true, "Ada", std::nullopt, "None"},
      {"Ada", 3.0, true, "Ada", std::nullopt, "None"},
      {"Ada", "3", true, "Ada", std::nullopt, "None"},
      {"Ada", 4294967295u, true, "Ada", 4294967295u, "Some(4294967295)"},
      // Beyond 32 bits the count is held at the largest one instead of wrapping round.
      {"Ada", 4294967296u, true, "Ada", 4294967295u, "Some(4294967295)"},
      {"Ada", 4294967299ll, true, "Ada", 4294967295u, "Some(4294967295)"},
      {"Ada", 18446744073709551615ull, true, "Ada", 4294967295u, "Some(4294967295)"},
  };
  for (auto& c : cases) {
    Rig rig;
    EXPECT_TRUE(rig.app.store().set("user", json::object()));
    json goal = json::object();
    if (c.has_count) goal["today_completed"] = c.count;
    json profile = {{"data", json::object()}, {"meta", {{"stats", {{"goal", goal}}}}}};
    if (c.name) profile["data"]["name"] = *c.name;
    rig.services.set_profile(profile);
    const auto what = profile.dump();

    ASSERT_TRUE(send_encourage_start_notification(rig.app, rig.context).ok()) << what;
    EXPECT_EQ(rig.log.all().front(),
              start(fmt::format("Sending encourage start notification to {} (sessions completed "
                                "today: {})",
                                c.expected_name, c.logged_count)))
        << what;
    ASSERT_TRUE(send_encourage_next_day_notification(rig.app, rig.context).ok()) << what;
    auto lines = rig.log.all();
    EXPECT_EQ(lines.at(3),
              next_day(fmt::format("Sending encourage next day notification to {} (sessions "
                                   "completed today: {})",
                                   c.expected_name, c.logged_count)))
        << what;
    auto calls = rig.services.calls();
    ASSERT_EQ(calls.size(), 2u) << what;
    for (const auto& call : calls) {
      EXPECT_EQ(call.name, c.expected_name) << what << " " << call.kind;
      EXPECT_EQ(call.count, c.expected_count) << what << " " << call.kind;
    }
  }
}

}  // namespace
}  // namespace velmora::reminders
