#include "online/plavex.h"

#include <limits>

#include "online_fixture.h"

namespace velmora::online {
namespace {

using nlohmann::json;
using testing::answer;

TEST(KestruneId, MatchesTheSameNumberWrittenInDecimal) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string text;
    std::uint64_t id;
    bool match;
  };
  const Case cases[] = {
      {"12", 12, true},
      {"+12", 12, true},
      {"012", 12, true},
      {"+0012", 12, true},
      {"0", 0, true},
      {"000", 0, true},
      {"18446744073709551615", kMax, true},
      {"18446744073709551616", 0, false},  // past 64 bits
      {"12", 13, false},
      {"12 ", 12, false},
      {" 12", 12, false},
      {"-12", 12, false},
      {"-0", 0, false},
      {"++12", 12, false},
      {"+", 0, false},
      {"", 0, false},
      {"1e1", 10, false},
      {"12.0", 12, false},
      {"0x0C", 12, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrune_id_matches(c.text, c.id), c.match) << '"' << c.text << "\" vs " << c.id;
  }
}

class PlavexTest : public testing::OnlineTest {
 protected:
  void serve_user(const json& reply) {
    route("GET", "/plavex/api/user", answer(200, reply.dump()));
  }
};

TEST_F(PlavexTest, SyncStoresTheUuidOfTheFirstMatchingOrganization) {
  const json organizations = json::array({
      {{"kestrune_id", 7}, {"uuid", "number-id"}},  // a JSON number never matches
      "not an object",
      {{"kestrune_id", "012"}, {"uuid", "first"}},
      {{"kestrune_id", "12"}, {"uuid", "second"}},
      {{"kestrune_id", "0"}, {"uuid", "zero"}},
  });
  struct Case {
    json stored;
    json expected;
  };
  const Case cases[] = {
      {{{"id", 12}, {"name", "Acme"}}, {{"id", 12}, {"name", "Acme"}, {"uuid", "first"}}},
      {{{"id", 12}, {"uuid", "old"}}, {{"id", 12}, {"uuid", "first"}}},
      {{{"id", 7}}, {{"id", 7}}},
      {{{"id", 0}}, {{"id", 0}, {"uuid", "zero"}}},    // 0 is an id like any other
      {{{"id", 0u}}, {{"id", 0u}, {"uuid", "zero"}}},  // also when the JSON holds it unsigned
      {{{"id", "12"}}, {{"id", "12"}}},                // a text id is not looked up
      {{{"id", -12}}, {{"id", -12}}},
      {{{"id", 12.0}}, {{"id", 12.0}}},
      {{{"name", "no id"}}, {{"name", "no id"}}},
      {{{"id", 99}, {"uuid", "kept"}}, {{"id", 99}, {"uuid", "kept"}}},
  };
  serve_user(json{{"data", {{"organizations", organizations}}}});
  start();
  sign_in();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_TRUE(app.store().set("organization", c.stored));
    auto synced = sync_org_uuid(app);
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(saved_store()["organization"], c.expected);
  }
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().front(), (testing::LogCapture::Record{"velmora_lib::script::services::plavex",
                                                         log::Level::Info, "Syncing from Plavex"}));
  // Once a uuid is stored, the next call carries it.
  EXPECT_EQ(seen().back().header("organizationuuid"), "kept");
}

TEST_F(PlavexTest, SyncKeepsTheUuidWhenTheMatchHasNone) {
  serve_user(json{{"data",
                   {{"organizations",
                     {{{"kestrune_id", "5"}, {"uuid", nullptr}},
                      {{"kestrune_id", "5"}, {"uuid", "later"}}}}}}});
  start();
  sign_in();
  EXPECT_TRUE(app.store().set("organization", json{{"id", 5}, {"uuid", "before"}}));
  ASSERT_TRUE(sync_org_uuid(app).ok());
  EXPECT_EQ(app.store().get("organization"), json({{"id", 5}, {"uuid", "before"}}));
}

TEST_F(PlavexTest, SyncFailures) {
  struct Case {
    std::string body;
    std::optional<json> organization;
    std::string error;
  };
  const Case cases[] = {
      {R"({"message":"Unauthenticated."})", json{{"id", 1}},
       "No organizations found in Plavex response"},
      {R"({"data":{"organizations":{}}})", json{{"id", 1}},
       "No organizations found in Plavex response"},
      {R"({"data":[]})", json{{"id", 1}}, "No organizations found in Plavex response"},
      {R"({"data":{"organizations":[]}})", std::nullopt, "No active organization found in store"},
      {R"({"data":{"organizations":[]}})", json("Acme"), "No active organization found in store"},
      {"", json{{"id", 1}}, "Empty response body from Plavex API"},
  };
  std::string body;
  route("GET", "/plavex/api/user", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(body, "application/json");
  });
  start();
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    body = c.body;
    app.store().remove("organization");
    if (c.organization) {
      EXPECT_TRUE(app.store().set("organization", *c.organization));
    }
    auto synced = sync_org_uuid(app);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), c.error);
  }

  body = "{not json";
  auto malformed = sync_org_uuid(app);
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(malformed.error().starts_with("Failed to parse JSON: ")) << malformed.error();

  app.store().remove("corvanti_access_token");
  auto signed_out = sync_org_uuid(app);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "No access token found");
}

TEST_F(PlavexTest, HuddlesAndTasksPassTheReplyOn) {
  route("GET", "/plavex/api/huddles", answer(200, R"({"data":[{"id":3}]})"));
  route("GET", R"(/plavex/api/huddles/(-?\d+)/tasks)",
        [](const httplib::Request& req, httplib::Response& res) {
          res.status = 401;  // an error status is still an answer
          res.set_content(json{{"huddle", req.matches[1].str()}}.dump(), "application/json");
        });
  start();
  sign_in();
  EXPECT_TRUE(app.store().set("organization", json{{"id", 1}, {"uuid", "org-1"}}));

  auto huddles = get_huddles(app);
  ASSERT_TRUE(huddles.ok()) << huddles.error();
  EXPECT_EQ(*huddles, json::parse(R"({"data":[{"id":3}]})"));
  EXPECT_EQ(seen().back().header("organizationuuid"), "org-1");

  for (std::int32_t id : {3, -5, std::numeric_limits<std::int32_t>::min()}) {
    auto tasks = get_tasks(app, id);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(*tasks, json({{"huddle", std::to_string(id)}}));
    EXPECT_EQ(seen().back().path, "/plavex/api/huddles/" + std::to_string(id) + "/tasks");
  }
}

}  // namespace
}  // namespace velmora::online
