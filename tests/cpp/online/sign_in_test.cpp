#include "online/sign_in.h"

#include "online_fixture.h"

namespace velmora::online {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answer;
using testing::Gate;

const json kUser = {{"id", 42}, {"name", "Ada"}};

class SignInTest : public testing::OnlineTest {
 protected:
  void serve_user(int status, std::string body) {
    route("GET", "/account/api/user", answer(status, std::move(body)));
  }

  void expect_nothing_stored() {
    EXPECT_FALSE(app.store().has("corvanti_access_token"));
    EXPECT_FALSE(app.store().has("corvanti_refresh_token"));
    EXPECT_FALSE(app.store().has("user"));
  }

  // No log line, whatever happened, carries the secret or a token.
  void expect_no_secret_logged() {
    for (const auto& line : logs()) {
      EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find("access-new"), std::string::npos) << line.message;
    }
  }
};

TEST_F(SignInTest, StoresTokensAndUserAndSavesThem) {
  route("POST", "/account/oauth/token",
        answer(200, R"({"access_token":"access-new","token_type":"Bearer","expires_in":3600,
                       "refresh_token":"refresh-new","scope":null})"));
  serve_user(200, kUser.dump());
  start();

  auto done = exchange_code_for_token(app, "code+/= 1");
  ASSERT_TRUE(done.ok()) << done.error();

  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  const auto& token = requests[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(token.has_header("Authorization"));
  EXPECT_EQ(token.body, std::string("grant_type=authorization_code&code=code%2B%2F%3D%201"
                                    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000%2Fcallback"
                                    "&client_id=9d3f2a61-4c1e-4b8a-9f52-0c7e1a6d8b34"
                                    "&client_secret=") +
                            kSecret);
  const auto& user = requests[1];
  EXPECT_EQ(user.method, "GET");
  EXPECT_EQ(user.header("Authorization"), "Bearer access-new");
  EXPECT_EQ(user.header("Content-Type"), "application/json");

  auto saved = saved_store();
  EXPECT_EQ(saved["corvanti_access_token"], "access-new");
  EXPECT_EQ(saved["corvanti_refresh_token"], "refresh-new");
  EXPECT_EQ(saved["user"], kUser);
  expect_no_secret_logged();
}

TEST_F(SignInTest, MissingRefreshTokenIsStoredAsNull) {
  route("POST", "/account/oauth/token",
        answer(200, R"({"access_token":"access-new","token_type":"Bearer"})"));
  serve_user(200, "[1,2]");  // any JSON is the user record
  start();
  ASSERT_TRUE(exchange_code_for_token(app, "c").ok());
  auto saved = saved_store();
  EXPECT_TRUE(saved["corvanti_refresh_token"].is_null());
  EXPECT_EQ(saved["user"], json::parse("[1,2]"));
}

TEST_F(SignInTest, TokenReplyFailuresStoreNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // exact, or the start of the text when it ends in ": "
  };
  const Case cases[] = {
      // The error member decides before the status.
      {200, R"({"error":"invalid_grant","error_description":"Code expired"})",
       "OAuth error: invalid_grant - Code expired"},
      {400, R"({"error":"invalid_grant"})", "OAuth error: invalid_grant - "},
      {401, R"({"error":"invalid_client","error_description":null})",
       "OAuth error: invalid_client - "},
      {200, R"({"error":5})",
       "Failed to parse OAuth error: invalid type: integer `5`, expected a string"},
      {200, R"({"error":"x","error_description":false})",
       "Failed to parse OAuth error: invalid type: boolean `false`, expected a string"},
      // The body must be JSON before anything else is looked at.
      {500, "<html>Server Error</html>", "Invalid JSON from server: "},
      {200, "", "Invalid JSON from server: "},
      {400, "{}", "Token request failed: HTTP 400 Bad Request"},
      {503, R"({"message":"down"})", "Token request failed: HTTP 503 Service Unavailable"},
      {299, "{}", "Parse token response error: missing field `access_token`"},
      {200, R"({"access_token":"a"})", "Parse token response error: missing field `token_type`"},
      {200, "[]",
       "Parse token response error: invalid type: sequence, expected struct TokenResponse"},
      {200, R"({"access_token":"a","token_type":"b","expires_in":-1})",
       "Parse token response error: invalid value: integer `-1`, expected u64"},
      {200, R"({"access_token":"a","token_type":"b","expires_in":1.5})",
       "Parse token response error: invalid type: floating point `1.5`, expected u64"},
      {200, R"({"access_token":"a","token_type":"b","expires_in":"60"})",
       "Parse token response error: invalid type: string \"60\", expected u64"},
      {200, R"({"access_token":"a","token_type":"b","refresh_token":7})",
       "Parse token response error: invalid type: integer `7`, expected a string"},
  };
  int current = 0;
  route("POST", "/account/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[current].status;
    res.set_content(cases[current].body, "application/json");
  });
  serve_user(200, kUser.dump());
  start();

  for (; current < static_cast<int>(std::size(cases)); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto done = exchange_code_for_token(app, "code");
    ASSERT_FALSE(done.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
      EXPECT_GT(done.error().size(), c.error.size());
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    expect_nothing_stored();
  }
  for (const auto& request : seen()) EXPECT_NE(request.path, "/account/api/user");
  expect_no_secret_logged();
}

TEST_F(SignInTest, FailedUserFetchTakesTheTokensOutAgain) {
  struct Case {
    int status;
    std::string body, error;
  };
  const Case cases[] = {
      {401, R"({"message":"Unauthenticated."})",
       R"(Failed to get user info: User info request failed: {"message":"Unauthenticated."})"},
      {500, "", "Failed to get user info: User info request failed: "},
      {200, "not json", "Failed to get user info: Parse user info error: "},
      {200, "broken", "Failed to get user info: Read error: "},  // the body breaks off
  };
  int current = 0;
  route("POST", "/account/oauth/token",
        answer(200, R"({"access_token":"access-new","token_type":"Bearer",
                       "refresh_token":"refresh-new"})"));
  route("GET", "/account/api/user", [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[current].status;
    if (cases[current].body != "broken")
      return res.set_content(cases[current].body, "application/json");
    res.set_content_provider(100, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write("{\"partial\":", 11);
                               return true;
                             });
  });
  start();
  // An earlier sign-in's saved state stays as it was on disk.
  EXPECT_TRUE(app.store().set("corvanti_access_token", "old"));
  ASSERT_TRUE(app.store().save().ok());

  for (; current < static_cast<int>(std::size(cases)); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(c.body);
    auto done = exchange_code_for_token(app, "code");
    ASSERT_FALSE(done.ok());
    if (c.error.ends_with(": ") && c.status == 200) {
      EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    expect_nothing_stored();
    EXPECT_EQ(saved_store()["corvanti_access_token"], "old");
  }
  expect_no_secret_logged();
}

TEST_F(SignInTest, UnreachableOrSilentServicesFailAsRequestErrors) {
  Gate gate;
  route("POST", "/account/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  start();
  auto silent = exchange_code_for_token(app, "code", 300ms);
  gate.open();
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(silent.error().starts_with("Request error: ")) << silent.error();
  EXPECT_NE(silent.error().find("timed out"), std::string::npos) << silent.error();

  server.stop();
  auto unreachable = exchange_code_for_token(app, "code");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("Request error: ")) << unreachable.error();
  expect_nothing_stored();
}

}  // namespace
}  // namespace velmora::online
