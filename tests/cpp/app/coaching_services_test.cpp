#include "app/coaching_services.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "reminders/encourage.h"
#include "reminders/encourage_next_day.h"
#include "reminders/encourage_start.h"
#include "reminders_fakes.h"
#include "test_server.h"

namespace velmora::reminders {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogLine;
using testing::Rig;

// A product API that takes the request and never answers, until the test lets it go.
class StalledProductApi {
 public:
  StalledProductApi() {
    server_.server.Get("/api/v1/user", [this](const httplib::Request&, httplib::Response& res) {
      released_.wait();
      res.set_content("{}", "application/json");
    });
    auto values = built_in_config();
    values["VITE_API_URL"] = server_.start();
    set_config(values);
  }
  ~StalledProductApi() {
    released_.open();
    server_.stop();
    set_config(built_in_config());
  }

 private:
  velmora::testing::Gate released_;
  velmora::testing::TestServer server_;
};

// With the account module's own request: one that never answers fails its run at the time limit,
// and the series goes on to its next wait.
TEST(EncourageStart, AStalledProfileRequestEndsAtItsTimeLimit) {
  StalledProductApi api;
  Rig rig;
  rig.context.services.fetch_user_profile = default_coaching_services().fetch_user_profile;
  rig.context.profile_time_limit = 300ms;
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  EXPECT_TRUE(rig.app.store().set("corvanti_access_token", "token"));
  rig.app.runtime().spawn(run_encourage_start_job(rig.app, rig.context));
  auto first_wait = rig.clock->next_sleep();
  ASSERT_EQ(first_wait, 180s);
  rig.clock->advance(*first_wait);
  EXPECT_EQ(rig.clock->next_sleep(), 7200s);

  auto lines = rig.log.all();
  auto failed = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) {
    return l.level == log::Level::Error &&
           l.message.starts_with("Failed to send encourage start notification: ");
  });
  ASSERT_NE(failed, lines.end());
  EXPECT_NE(failed->message.find("timed out"), std::string::npos) << failed->message;
}

// The coach module's own switch and texts: only the stored value true turns the coach on, and a
// coach without a model fails the run with its own text.
TEST(EncourageRun, TheCoachModuleAnswersForTheJobs) {
  struct Case {
    std::optional<json> ai_enabled;
    bool on;
  } cases[] = {{std::nullopt, false}, {true, true}, {json("true"), false}, {false, false}};
  for (const auto& c : cases) {
    Rig rig;
    auto services = default_coaching_services();
    if (c.ai_enabled) {
      EXPECT_TRUE(rig.app.store().set("ai_enabled", *c.ai_enabled));
    }
    EXPECT_EQ(services.is_ai_enabled(rig.app), c.on) << (c.ai_enabled ? c.ai_enabled->dump() : "");
  }

  Rig rig;
  EXPECT_TRUE(rig.app.store().set("ai_enabled", true));
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  auto fake_profile = rig.context.services.fetch_user_profile;
  rig.context.services = default_coaching_services();
  rig.context.services.fetch_user_profile = fake_profile;
  rig.services.set_profile(testing::profile_with("Ada", 2));
  EXPECT_EQ(send_encourage_start_notification(rig.app, rig.context).error(),
            "No active model configured in store.json");
  EXPECT_EQ(send_encourage_next_day_notification(rig.app, rig.context).error(),
            "No active model configured in store.json");
}

}  // namespace
}  // namespace velmora::reminders
