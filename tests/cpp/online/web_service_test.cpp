#include "online/web_service.h"

#include "command_bodies.h"
#include "online/commands.h"
#include "online/profile.h"
#include "online_fixture.h"

namespace velmora::online {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answer;
using testing::Gate;

class WebServiceTest : public testing::OnlineTest {};

// The store's rules for a token are the helper's; the online services refuse the empty text,
// which would go out as a bare "Bearer ".
TEST_F(WebServiceTest, AccessTokenRefusesTheEmptyText) {
  EXPECT_TRUE(app.store().set("corvanti_access_token", ""));
  EXPECT_EQ(get_access_token(app).error(), "No access token found");
  EXPECT_TRUE(app.store().set("corvanti_access_token", "tok"));
  EXPECT_EQ(*get_access_token(app), "tok");
}

TEST_F(WebServiceTest, PlavexRequestMapsMethodsAndSendsTokenAndOrganization) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"method", req.method}}.dump(), "application/json");
  };
  for (const auto* method : {"GET", "POST", "PUT", "DELETE"}) route(method, "/plavex/thing", echo);
  start();
  sign_in("tok-1");

  struct Case {
    std::string method, sent;
  };
  for (const auto& c : {Case{"post", "POST"}, Case{"PUT", "PUT"}, Case{"delete", "DELETE"},
                        Case{"get", "GET"}, Case{"PATCH", "GET"}, Case{"", "GET"}}) {
    SCOPED_TRACE(c.method);
    auto reply = plavex_request(app, "/thing", c.method, std::nullopt);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["method"], c.sent);
    auto request = seen().back();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(request.has_header("Content-Type"));
    EXPECT_FALSE(request.has_header("organizationuuid"));
  }

  auto with_body = plavex_request(app, "/thing", "POST", json{{"a", 1}});
  ASSERT_TRUE(with_body.ok()) << with_body.error();
  EXPECT_EQ(seen().back().header("Content-Type"), "application/json");
  EXPECT_EQ(seen().back().body, R"({"a":1})");

  struct OrgCase {
    json organization;
    std::optional<std::string> header;
  };
  for (const auto& c :
       {OrgCase{json{{"id", 3}}, std::nullopt}, OrgCase{json{{"id", 3}, {"uuid", 7}}, std::nullopt},
        OrgCase{json("uuid-as-text"), std::nullopt},
        OrgCase{json{{"id", 3}, {"uuid", "org-uuid"}}, "org-uuid"}}) {
    SCOPED_TRACE(c.organization.dump());
    EXPECT_TRUE(app.store().set("organization", c.organization));
    ASSERT_TRUE(plavex_request(app, "/thing", "GET", std::nullopt).ok());
    auto request = seen().back();
    EXPECT_EQ(request.has_header("organizationuuid"), c.header.has_value());
    EXPECT_EQ(request.header("organizationuuid"), c.header.value_or(""));
  }
}

TEST_F(WebServiceTest, AuthorizedRequestsAnswerAnyStatusButNeedAJsonBody) {
  route("GET", "/plavex/unauthorized", answer(401, R"({"message":"Unauthenticated."})"));
  route("GET", "/plavex/empty", answer(200, "", "text/plain"));
  route("GET", "/plavex/html", answer(500, "<html>oops</html>", "text/html"));
  route("GET", "/product/empty", answer(200, "", "text/plain"));
  route("GET", "/product/html", answer(200, "not json", "text/plain"));
  start();
  sign_in();

  auto unauthorized = plavex_request(app, "/unauthorized", "GET", std::nullopt);
  ASSERT_TRUE(unauthorized.ok()) << unauthorized.error();
  EXPECT_EQ(*unauthorized, json({{"message", "Unauthenticated."}}));

  struct Case {
    bool plavex;
    std::string path, error_start;
  };
  for (const auto& c : {Case{true, "/empty", "Empty response body from Plavex API"},
                        Case{true, "/html", "Failed to parse JSON: "},
                        Case{false, "/empty", "Empty response body from the product API"},
                        Case{false, "/html", "Failed to parse JSON: "}}) {
    SCOPED_TRACE(c.path);
    auto reply = c.plavex ? plavex_request(app, c.path, "GET", std::nullopt)
                          : tarnwick_request(app, c.path, "GET", std::nullopt);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
}

TEST_F(WebServiceTest, AuthorizedRequestsDecodeTheBodyByItsCharset) {
  const std::string latin1 = "{\"name\":\"Caf\xE9\"}";
  route("GET", "/product/latin1", answer(200, latin1, "application/json; charset=iso-8859-1"));
  route("GET", "/product/undeclared", answer(200, latin1, "application/json"));
  route("GET", "/plavex/latin1", answer(200, latin1, "application/json; charset=ISO-8859-1"));
  start();
  sign_in();

  struct Case {
    bool plavex;
    std::string path, name;
  };
  for (const auto& c : {Case{false, "/latin1", "Caf\u00e9"},
                        Case{false, "/undeclared", "Caf\uFFFD"},  // UTF-8 when none is named
                        Case{true, "/latin1", "Caf\u00e9"}}) {
    SCOPED_TRACE(c.path);
    auto reply = c.plavex ? plavex_request(app, c.path, "GET", std::nullopt)
                          : tarnwick_request(app, c.path, "GET", std::nullopt);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["name"], c.name);
  }
}

TEST_F(WebServiceTest, NoTokenSendsNothingAndTransportFailuresHaveNoPrefix) {
  route("GET", "/product/api/v1/user", answer(200, "{}"));
  start();
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    if (token) {
      EXPECT_TRUE(app.store().set("corvanti_access_token", *token));
    }
    auto profile = fetch_user_profile(app);
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error(), "No access token found");
  }
  EXPECT_TRUE(seen().empty());

  sign_in();
  server.stop();
  auto unreachable = fetch_user_profile(app);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_FALSE(unreachable.error().empty());
  EXPECT_FALSE(unreachable.error().starts_with("Request error")) << unreachable.error();
}

TEST_F(WebServiceTest, ProfileIsTheReplyUnchangedWhateverItsStatus) {
  const json record = {{"data", {{"name", "Ada"}}}};  // no `meta`: passed on as it is
  const json refusal = {{"message", "Server Error"}};
  route("GET", "/product/api/v1/user", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer broken") {
      res.status = 500;
      res.set_content(refusal.dump(), "application/json");
      return;
    }
    res.set_content(record.dump(), "application/json");
  });
  start();

  sign_in("good");
  auto profile = fetch_user_profile(app);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(*profile, record);
  auto request = seen().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "Bearer good");
  EXPECT_FALSE(request.has_header("organizationuuid"));

  sign_in("broken");
  auto failed = fetch_user_profile(app);
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(*failed, refusal);
}

TEST_F(WebServiceTest, ProfileFetchEndsWithinItsTimeLimit) {
  Gate gate;
  route("GET", "/product/api/v1/user", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  start();
  sign_in();
  auto profile = fetch_user_profile(app, 300ms);
  gate.open();
  server.stop();  // the handler is done with the gate before it goes
  ASSERT_FALSE(profile.ok());
  EXPECT_NE(profile.error().find("timed out"), std::string::npos) << profile.error();
}

TEST_F(WebServiceTest, CommandsAreBoundToTheirBodies) {
  route("GET", "/product/api/v1/user", answer(200, R"({"data":{"name":"Ada"}})"));
  route("GET", R"(/plavex/api/huddles/(-?\d+)/tasks)", answer(200, R"([{"id":1}])"));
  start();
  sign_in();

  OnlineState state{slack};
  const auto registry = testing::bodies_of(online_commands(state));
  for (const auto* name :
       {"exchange_code_for_token", "who_am_i", "set_presence", "open_slack_oauth", "sync_org_uuid",
        "get_huddles", "get_tasks", "get_tracks", "download_track"}) {
    EXPECT_TRUE(registry.contains(name)) << name;
  }

  const json no_args = json::object();
  CommandCall who{app, Args(no_args), "main"};
  auto profile = registry.at("who_am_i")(who);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ((*profile)["data"]["name"], "Ada");

  const json task_args = {{"huddleId", -5}};
  CommandCall tasks{app, Args(task_args), "main"};
  auto listed = registry.at("get_tasks")(tasks);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"([{"id":1}])"));
  EXPECT_EQ(seen().back().path, "/plavex/api/huddles/-5/tasks");
}

}  // namespace
}  // namespace velmora::online
