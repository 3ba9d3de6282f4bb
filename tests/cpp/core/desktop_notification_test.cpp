#include "core/desktop_notification.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {
using namespace std::chrono_literals;
using log::Level;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

const std::pair<std::string, std::string> kInvite{
    "Invite Your Friends \xF0\x9F\x91\x8B",
    "Share Velmora with your colleagues and focus together!"};

// Lets days and hours pass at once, recording each wait; `on_wait` runs before a wait ends.
class FakeSleep {
 public:
  ReminderSleep sleeper() {
    return [this](std::chrono::seconds delay) -> asio::awaitable<void> {
      size_t n;
      {
        std::lock_guard lock(mutex_);
        waits_.push_back(delay);
        n = waits_.size();
      }
      if (on_wait) on_wait(n);
      co_return;
    };
  }
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::function<void(size_t)> on_wait;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::seconds> waits_;
};

class InviteReminderTest : public ::testing::Test {
 protected:
  void answer(const std::string& type, std::optional<std::uint64_t> days) {
    EXPECT_TRUE(app.store().set("invite_reminder_type", type));
    if (days) {
      EXPECT_TRUE(app.store().set("invite_reminder_days", *days));
    }
  }
  nlohmann::json saved_store() {
    std::ifstream in(app.store().path());
    return nlohmann::json::parse(in);
  }

  TempDir dir;
  LogCapture logs;
  FakeSleep sleep;
  FakeApp app{dir.path()};
};

TEST(SendNotification, ShowsTheNotificationOrSaysWhyNot) {
  TempDir dir;
  FakeApp app(dir.path());
  LogCapture logs;
  ASSERT_TRUE(send_notification(app, "5 minutes left", "Wrap up").ok());
  EXPECT_EQ(app.notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"5 minutes left", "Wrap up"}}));
  EXPECT_TRUE(logs.has(Level::Info, "Sending notification: 5 minutes left - Wrap up"));

  // A title of a megabyte is shown whole and logged as its beginning.
  const std::string long_title = "\u00e9" + std::string(1 << 20, 't');
  ASSERT_TRUE(send_notification(app, long_title, "b").ok());
  EXPECT_EQ(app.notifications().back().first, long_title);
  EXPECT_TRUE(logs.has(Level::Info, "Sending notification: \u00e9" + std::string(198, 't') +
                                        "\u2026 (1048578 bytes) - b"));

  app.fail_notifications("no notification daemon");
  auto refused = send_notification(app, "t", "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to show notification: no notification daemon");
}

TEST_F(InviteReminderTest, RemindWaitsTheDaysThenRemindsOnceAndClearsTheAnswer) {
  struct Case {
    std::optional<std::uint64_t> days;
    std::string logged_days;
    std::chrono::seconds wait;
    std::string reply;
  } cases[] = {
      {3, "Some(3)", 259200s, "Invite reminder scheduled in 3 day(s)"},
      {std::nullopt, "None", 259200s, "Invite reminder scheduled in 3 day(s)"},
      {0, "Some(0)", 0s, "Invite reminder scheduled in 0 day(s)"},
      {30, "Some(30)", 2592000s, "Invite reminder scheduled in 30 day(s)"},
      // A count of days whose seconds would not fit waits the longest delay instead.
      {UINT64_MAX, "Some(18446744073709551615)", std::chrono::seconds(kMaxReminderDays * 86400),
       "Invite reminder scheduled in 18446744073709551615 day(s)"},
  };
  size_t reminders = 0;
  for (auto& c : cases) {
    answer("remind", c.days);
    auto reply = schedule_invite_reminder(app, "remind", c.days, sleep.sleeper());
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, c.reply);
    EXPECT_TRUE(
        logs.has(Level::Info, "Scheduling invite reminder: type=remind, days=" + c.logged_days));
    ASSERT_TRUE(app.wait_for_events("show-invite-reminder", ++reminders));
    EXPECT_EQ(sleep.waits().back(), c.wait) << c.logged_days;
    EXPECT_EQ(app.events_named("show-invite-reminder").back().payload, nullptr);
    EXPECT_EQ(app.notifications().size(), reminders);
    EXPECT_EQ(app.notifications().back(), kInvite);
    const std::string days_logged = c.days ? std::to_string(*c.days) : "3";
    ASSERT_TRUE(logs.wait_for(Level::Info,
                              "Invite reminder triggered (remind after " + days_logged + " days)"));
  }
  // The store step follows the event: wait until the last reminder has cleared the answer (the
  // type first, then the days).
  for (int i = 0; i < 1000 && (app.store().has("invite_reminder_type") ||
                               app.store().has("invite_reminder_days"));
       ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(app.store().has("invite_reminder_type"));
  EXPECT_FALSE(app.store().has("invite_reminder_days"));
}

TEST_F(InviteReminderTest, RemindSavesTheStoreWithoutTheAnswer) {
  answer("remind", 6);
  EXPECT_TRUE(app.store().set("theme", "dark"));
  ASSERT_TRUE(schedule_invite_reminder(app, "remind", 6, sleep.sleeper()).ok());
  ASSERT_TRUE(app.wait_for_events("show-invite-reminder", 1));
  nlohmann::json saved;
  for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(10ms)) {
    if (!std::filesystem::exists(app.store().path())) continue;
    saved = saved_store();
    if (!saved.contains("invite_reminder_type")) break;
  }
  EXPECT_EQ(saved, (nlohmann::json{{"theme", "dark"}}));
}

TEST_F(InviteReminderTest, AReminderOrNudgeThatCannotNotifyStillAsksTheWindows) {
  app.fail_notifications("no notification daemon");
  const std::pair<const char*, const char*> cases[] = {
      {"remind", "Failed to send invite reminder notification: no notification daemon"},
      // With the answer already stored, the nudge task ends after its one nudge.
      {"no-action", "Failed to send invite nudge notification: no notification daemon"},
  };
  size_t sent = 0;
  for (auto& [type, logged] : cases) {
    answer(type, std::nullopt);
    ASSERT_TRUE(schedule_invite_reminder(app, type, 3, sleep.sleeper()).ok());
    ASSERT_TRUE(app.wait_for_events("show-invite-reminder", ++sent)) << type;
    EXPECT_TRUE(logs.wait_for(Level::Error, logged)) << type;
    // The reminder takes the answer out after asking the windows: the next case's answer must
    // come after that, or the nudges never see an answer and never end.
    for (int i = 0;
         i < 1000 && type == std::string_view("remind") && app.store().has("invite_reminder_type");
         ++i)
      std::this_thread::sleep_for(10ms);
  }
}

TEST_F(InviteReminderTest, NoRemindSchedulesNothing) {
  for (std::optional<std::uint64_t> days : {std::optional<std::uint64_t>{}, std::optional(3ul)}) {
    auto reply = schedule_invite_reminder(app, "no-remind", days, sleep.sleeper());
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "No reminder scheduled");
  }
  EXPECT_EQ(logs.count(Level::Info, "User opted out of invite reminders"), 2u);
  EXPECT_TRUE(sleep.waits().empty());
  EXPECT_TRUE(app.events().empty());
}

TEST_F(InviteReminderTest, NoActionNudgesEveryFourHoursUntilAnAnswerIsStored) {
  // The answer arrives during the third wait: that nudge still comes, and it is the last.
  sleep.on_wait = [this](size_t n) {
    if (n == 3) {
      EXPECT_TRUE(app.store().set("invite_reminder_type", nullptr));
    }
  };
  auto reply = schedule_invite_reminder(app, "no-action", 9, sleep.sleeper());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "Invite nudge scheduled every 4 hours");
  ASSERT_TRUE(
      logs.wait_for(Level::Info, "User has set a reminder type, stopping no-action nudges"));
  EXPECT_EQ(sleep.waits(), (std::vector<std::chrono::seconds>(3, 14400s)));
  EXPECT_EQ(app.events_named("show-invite-reminder").size(), 3u);
  EXPECT_EQ(app.notifications().size(), 3u);
  EXPECT_EQ(logs.count(Level::Info, "Invite nudge triggered (no-action, every 4 hours)"), 3u);
}

TEST_F(InviteReminderTest, NoActionWithAnAnswerAlreadyStoredNudgesOnce) {
  answer("no-action", std::nullopt);
  ASSERT_TRUE(schedule_invite_reminder(app, "no-action", std::nullopt, sleep.sleeper()).ok());
  ASSERT_TRUE(
      logs.wait_for(Level::Info, "User has set a reminder type, stopping no-action nudges"));
  EXPECT_EQ(sleep.waits().size(), 1u);
  EXPECT_EQ(app.notifications(), (std::vector<std::pair<std::string, std::string>>{kInvite}));
  EXPECT_TRUE(app.store().has("invite_reminder_type"));  // the nudge never deletes the answer
}

TEST_F(InviteReminderTest, AnUnknownTypeIsRefused) {
  for (const char* type : {"Remind", "later", ""}) {
    auto reply = schedule_invite_reminder(app, type, 3, sleep.sleeper());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), std::string("Unknown reminder type: ") + type);
  }
  EXPECT_TRUE(sleep.waits().empty());
}

}  // namespace
}  // namespace velmora
