#include "online/slack.h"

#include <chrono>
#include <limits>

#include "app/lifecycle.h"
#include "app/program_state.h"
#include "online_fixture.h"

namespace velmora::online {
namespace {

using nlohmann::json;
using testing::answer;

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class SlackTest : public testing::OnlineTest {
 protected:
  void expect_logged(log::Level level, const std::string& message) {
    auto lines = logs();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
      return l.level == level && l.message == message;
    })) << message;
  }
};

class FailingBrowserApp : public testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  Result<void> open_url(const std::string&) override { return fail("no browser"); }
};

TEST_F(SlackTest, OpensTheAuthorizationPageWithTheValuesAsGiven) {
  start();
  auto opened = open_slack_oauth(app, slack, "123.456", "https://api.example/api/v1/callback/slack",
                                 "users:write");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "Opened Slack OAuth");
  ASSERT_EQ(app.opened_urls().size(), 1u);
  EXPECT_EQ(app.opened_urls()[0], base +
                                      "/slack-site/oauth/v2/authorize?client_id=123.456"
                                      "&user_scope=users:write"
                                      "&redirect_uri=https://api.example/api/v1/callback/slack");

  FailingBrowserApp no_browser(home.path() / "other");
  auto failed = open_slack_oauth(no_browser, slack, "a", "b", "c");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to open browser");
}

TEST_F(SlackTest, PresenceSendsTheStatusAsAFormWithTheSlackToken) {
  std::string profile;
  route("POST", "/slack/api/users.profile.set",
        [&](const httplib::Request& req, httplib::Response& res) {
          profile = req.get_param_value("profile");
          res.set_content(R"({"ok":true,"profile":{}})", "application/json");
        });
  start();
  EXPECT_TRUE(app.store().set("slack_access_token", "xoxp-1"));

  constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t duration : {std::uint64_t{0}, std::uint64_t{1500}, kLast - 1000, kLast}) {
    SCOPED_TRACE(duration);
    const auto before = now_seconds();
    auto reply = set_presence(app, slack, duration);
    const auto after = now_seconds();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, R"({"ok":true,"profile":{}})");

    auto request = seen().back();
    EXPECT_EQ(request.header("Authorization"), "Bearer xoxp-1");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(request.body.starts_with(
        "profile=%7B%22status_text%22%3A%22Velmora%22%2C%22status_emoji%22%3A%22%3Azap%3A%22%2C"
        "%22status_expiration%22%3A"))
        << request.body;
    // Compact JSON, members in this order.
    EXPECT_TRUE(profile.starts_with(R"({"status_text":"Velmora","status_emoji":":zap:",)"))
        << profile;
    auto expiration = json::parse(profile)["status_expiration"].get<std::uint64_t>();
    if (duration > kLast - after) {
      // Too far to count: the status stays until the end of time rather than wrapping into the
      // past.
      EXPECT_EQ(expiration, kLast);
    } else {
      EXPECT_GE(expiration, before + duration);
      EXPECT_LE(expiration, after + duration);
    }
  }
}

TEST_F(SlackTest, PresenceSucceedsOnlyOnACompactOkTrue) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {200, R"({"ok":true})", true},
      {500, R"({"ok":true,"warning":"odd"})", true},  // the status is not looked at
      {200, R"({"ok": true})", false},                // a blank after the colon is no success
      {200, R"({"ok":false,"error":"invalid_auth"})", false},
      {200, "", false},
  };
  int current = 0;
  route("POST", "/slack/api/users.profile.set",
        [&](const httplib::Request&, httplib::Response& res) {
          res.status = cases[current].status;
          res.set_content(cases[current].body, "application/json");
        });
  start();
  EXPECT_TRUE(app.store().set("slack_access_token", "xoxp-1"));
  for (; current < static_cast<int>(std::size(cases)); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(c.body);
    auto reply = set_presence(app, slack, 60);
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, c.body);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), "Slack API error: " + c.body);
    }
  }
}

TEST_F(SlackTest, PresenceNeedsAStoredSlackToken) {
  route("POST", "/slack/api/users.profile.set", answer(200, R"({"ok":true})"));
  start();
  for (const auto& stored : {std::optional<json>(), std::optional<json>(nullptr),
                             std::optional<json>(""), std::optional<json>(3)}) {
    app.store().remove("slack_access_token");
    if (stored) {
      EXPECT_TRUE(app.store().set("slack_access_token", *stored));
    }
    auto reply = set_presence(app, slack, 60);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "No access token found");
  }
  EXPECT_TRUE(seen().empty());

  EXPECT_TRUE(app.store().set("slack_access_token", "xoxp-1"));
  server.stop();
  auto unreachable = set_presence(app, slack, 60);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_FALSE(unreachable.error().empty());
  EXPECT_FALSE(unreachable.error().starts_with("Slack API error")) << unreachable.error();
}

TEST_F(SlackTest, KeyExchangeStoresTheTokenAndTellsThePages) {
  route("GET", "/product/api/v1/token/slack", answer(200, R"({"slack_token":"xoxp-new"})"));
  start();
  sign_in("access-1");
  app.add_window("main");

  auto outcome =
      exchange_slack_token(app, {"/opt/velmora/velmora", "velmora://slack?key=a+b%c/d&state=1"});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, SlackExchange::Stored);

  auto request = seen().back();
  EXPECT_EQ(request.target, "/product/api/v1/token/slack?token=a%2Bb%25c%2Fd");
  EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(saved_store()["slack_access_token"], "xoxp-new");
  auto events = app.events_named("slack-token-updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json({{"token", "example"}}));
  for (const auto& line : logs()) {
    EXPECT_EQ(line.message.find("xoxp-new"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("access-1"), std::string::npos) << line.message;
  }
}

TEST_F(SlackTest, KeyExchangeWithoutMainWindowStoresTheTokenSilently) {
  route("GET", "/product/api/v1/token/slack", answer(200, R"({"slack_token":"xoxp-new"})"));
  start();
  sign_in();
  auto outcome = exchange_slack_token(app, {"app", "velmora://slack?key=k"});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, SlackExchange::Stored);
  EXPECT_EQ(saved_store()["slack_access_token"], "xoxp-new");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SlackTest, KeyExchangeWithoutKeyDoesNothing) {
  start();
  sign_in();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"app"}, {"app", "velmora://slack?key="}, {"app", "velmora://slack?KEY=abc"}}) {
    auto outcome = exchange_slack_token(app, args);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, SlackExchange::NoKey);
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(logs().empty());
  EXPECT_FALSE(app.store().has("slack_access_token"));
}

TEST_F(SlackTest, KeyExchangeFailuresAreLoggedAndStoreNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // the logged text after "Failed to exchange token: "; a prefix when it
                        // ends in ": "
  };
  const Case cases[] = {
      {200, "not json", "Failed to parse JSON: "},
      {200, R"({"data":{"token":"t"}})", "Failed to parse JSON: missing field `slack_token`"},
      {200, R"({"slack_token":null})",
       "Failed to parse JSON: invalid type: null, expected a string"},
      {200, R"("text")",
       "Failed to parse JSON: invalid type: string \"text\", expected struct SlackTokenResponse"},
  };
  int current = 0;
  route("GET", "/product/api/v1/token/slack", [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[current].status;
    res.set_content(cases[current].body, "application/json");
  });
  start();
  app.add_window("main");

  sign_in();
  for (; current < static_cast<int>(std::size(cases)); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(c.body);
    auto outcome = exchange_slack_token(app, {"app", "velmora://slack?key=k"});
    ASSERT_FALSE(outcome.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.error);
      expect_logged(log::Level::Error, "Failed to exchange token: " + c.error);
    }
    ASSERT_FALSE(logs().empty());
    EXPECT_EQ(logs().back().message, "Failed to exchange token: " + outcome.error());
  }

  app.store().remove("corvanti_access_token");
  auto signed_out = exchange_slack_token(app, {"app", "velmora://slack?key=k"});
  ASSERT_FALSE(signed_out.ok());
  EXPECT_TRUE(log_.has("velmora_lib", log::Level::Error,
                       "Failed to exchange token: No access token found"));

  sign_in();
  server.stop();
  auto unreachable = exchange_slack_token(app, {"app", "velmora://slack?key=k"});
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("Request error: ")) << unreachable.error();
  EXPECT_EQ(logs().back().message, "Failed to exchange token: " + unreachable.error());

  EXPECT_FALSE(app.store().has("slack_access_token"));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SlackTest, RefusedKeyIsLoggedWithoutStoringOrTelling) {
  route("GET", "/product/api/v1/token/slack", answer(404, R"({"message":"Not found"})"));
  start();
  sign_in();
  app.add_window("main");
  auto outcome = exchange_slack_token(app, {"app", "velmora://slack?key=k"});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, SlackExchange::Refused);
  expect_logged(log::Level::Warn, "Slack token exchange refused: HTTP 404 Not Found");
  EXPECT_FALSE(app.store().has("slack_access_token"));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SlackTest, SecondLaunchRunsTheExchange) {
  route("GET", "/product/api/v1/token/slack", answer(200, R"({"slack_token":"xoxp-new"})"));
  start();
  sign_in();
  app.add_window("main");
  ProgramState state;
  auto hooks = startup_hooks(state);
  ASSERT_TRUE(hooks.exchange_slack_token);
  on_second_instance(app, hooks, {"app", "velmora://slack?key=k"}, "/");
  ASSERT_TRUE(app.wait_for_events("slack-token-updated", 1));
  EXPECT_EQ(app.store().get("slack_access_token"), json("xoxp-new"));
}

}  // namespace
}  // namespace velmora::online
