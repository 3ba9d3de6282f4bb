// JSON nested far too deep, at every place the program reads JSON from outside: each refuses it
// with a clear error before anything of it is kept, and the program goes on. Without the refusal
// such a document parses, and the first copy or print of it (a store save, an event, a reply)
// recurses once per level until the stack runs out.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "base/camera_permissions.h"
#include "base/config.h"
#include "base/store.h"
#include "blocker/cert_holder.h"
#include "blocker/cert_issuer.h"
#include "coach/download.h"
#include "fake_app.h"
#include "log_capture.h"
#include "online/plavex.h"
#include "online/profile.h"
#include "online/sign_in.h"
#include "online/slack.h"
#include "online/tracks.h"
#include "online/web_service.h"
#include "shell/page_request.h"
#include "shell/updater/updater.h"
#include "test_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApp;
using testing::TempDir;
using testing::TestServer;

constexpr std::string_view kTooDeep = "the JSON is nested deeper than 128 levels";

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(accepted)") : result.error();
}

// Every service base points at one server that answers every request with `deep`, but for the
// paths given other bodies.
class HostileJson : public ::testing::Test {
 protected:
  HostileJson() {
    home.point_home_here();
    const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      const auto other = bodies.find(req.path);
      res.set_content(other == bodies.end() ? deep : other->second, "application/json");
    };
    server.server.Get(".*", answer);
    server.server.Post(".*", answer);
    const auto base = server.start();
    auto values = built_in_config();
    values["VITE_API_URL"] = base + "/product";
    values["VITE_PLAVEX_API"] = base + "/plavex";
    values["VITE_OAUTH_URL"] = base + "/account";
    set_config(values);
  }
  ~HostileJson() override {
    server.stop();
    set_config(built_in_config());
  }

  const std::string deep = nested(300'000);
  std::map<std::string, std::string> bodies;
  TempDir home;
  FakeApp app{home.path()};
  TestServer server;
};

TEST_F(HostileJson, EveryReaderRefusesItBeforeKeepingAnything) {
  const fs::path file = home.path() / "read.json";
  const auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  struct Case {
    std::string reader;
    std::function<std::string()> read;
  };
  const Case cases[] = {
      {"a page's request",
       [&] {
         return error_of(read_page_request(R"({"cmd":"plugin:event|emit","args":{"payload":)" +
                                           nested(1'000'000) + "}}"));
       }},
      {"the account service's token reply",
       [&] { return error_of(online::exchange_code_for_token(app, "code")); }},
      {"the account's user record",
       [&] {
         bodies["/account/oauth/token"] = R"({"access_token":"a","token_type":"Bearer"})";
         return error_of(online::exchange_code_for_token(app, "code"));
       }},
      {"the product API's profile", [&] { return error_of(online::fetch_user_profile(app)); }},
      {"the OKR service",
       [&] { return error_of(online::plavex_request(app, "/api/user", "GET", std::nullopt)); }},
      {"the Slack token exchange",
       [&] {
         return error_of(online::exchange_slack_token(app, {"app", "velmora://x?key=k"}));
       }},
      {"the track list", [&] { return error_of(online::get_tracks(app)); }},
      {"the certificate service",
       [&] {
         SignedCertificateHolder holder;
         return error_of(generate_new_keypair(app, {"example.com"}, holder));
       }},
      {"the model information",
       [&] {
         coach::CancelFlag cancel;
         return error_of(coach::download_model(app, 1, cancel));
       }},
      {"the update feed",
       [&] { return error_of(updater::read_feed(200, R"({"version":)" + deep + "}", "1.0.0")); }},
      {"the installation settings",
       [&] {
         write(R"({"VITE_API_URL":)" + deep + "}");
         return error_of(read_installation_config(file, {}));
       }},
      {"the camera decisions",
       [&] {
         write(R"({"app://localhost":)" + deep + "}");
         CameraPermissions memory;
         return error_of(load_camera_decisions(file, memory));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    EXPECT_TRUE(app.store().set("corvanti_access_token", "t"));
    const auto error = c.read();
    EXPECT_NE(error.find(kTooDeep), std::string::npos) << error;
  }
  // The sign-in kept neither the user nor the tokens it was given just before.
  EXPECT_FALSE(app.store().has("user"));
  EXPECT_FALSE(app.store().has("corvanti_refresh_token"));
  EXPECT_FALSE(app.store().has("slack_access_token"));
  EXPECT_TRUE(app.store().save().ok());
}

// A reply the parser takes can still be one the store could not read back at the next start: nested
// exactly as deep as the parser takes (one level deeper inside the store's object), or larger than
// the store's file may grow. Where the core would keep it, it is refused with the store's own text
// and what the store held before stays, so the next start does not set the whole store aside.
TEST_F(HostileJson, AReplyTheStoreCouldNotReadBackIsRefusedWhereItWouldBeKept) {
  const std::string large(17 << 20, 'x');
  const std::string too_deep_for = "the value is nested deeper than 127 levels";
  const std::string too_large = "the store would be larger than 16 MiB";
  struct Case {
    std::string reply;
    std::map<std::string, std::string> bodies;
    std::function<std::string()> call;
    std::string error;
    json kept;  // the store afterwards
  };
  const json before = {{"corvanti_access_token", "t"}, {"organization", {{"id", 1}}}};
  const Case cases[] = {
      {"the account's user record, nested as deep as parsed",
       {{"/account/oauth/token", R"({"access_token":"a","token_type":"Bearer"})"},
        {"/account/api/user", nested(128)}},
       [&] { return error_of(online::exchange_code_for_token(app, "code")); },
       "cannot store user: " + too_deep_for,
       {{"organization", {{"id", 1}}}}},  // the new tokens go with their user
      {"the account's access token",
       {{"/account/oauth/token", R"({"access_token":")" + large + R"(","token_type":"Bearer"})"}},
       [&] { return error_of(online::exchange_code_for_token(app, "code")); },
       "cannot store corvanti_access_token: " + too_large,
       before},
      {"a Slack token",
       {{"/product/api/v1/token/slack", R"({"slack_token":")" + large + R"("})"}},
       [&] {
         return error_of(online::exchange_slack_token(app, {"app", "velmora://x?key=k"}));
       },
       "cannot store slack_access_token: " + too_large,
       before},
      {"an organization's uuid",
       {{"/plavex/api/user",
         R"({"data":{"organizations":[{"kestrune_id":"1","uuid":")" + large + R"("}]}})"}},
       [&] { return error_of(online::sync_org_uuid(app)); },
       "cannot store organization: " + too_large,
       before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    app.store().clear();
    for (const auto& [key, value] : before.items()) ASSERT_TRUE(app.store().set(key, value));
    bodies = c.bodies;
    EXPECT_EQ(c.call(), c.error);
    EXPECT_EQ(app.store().entries(), c.kept);
    ASSERT_TRUE(app.store().save());
    Store next_start(app.store().path());
    EXPECT_EQ(next_start.entries(), c.kept);
  }
}

// A store file that holds such a value is kept aside like any other that is not a settings store,
// and the program starts with an empty one.
TEST_F(HostileJson, AStoreFileNestedTooDeepIsKeptAside) {
  const auto file = home.path() / "data" / "store.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"user":)" + deep + "}";
  testing::LogCapture logs;
  Store store(file);
  EXPECT_TRUE(store.entries().empty());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("is not a valid settings store; kept as"), std::string::npos)
      << logs.lines()[0];
  EXPECT_TRUE(store.set("fresh", true));
  EXPECT_TRUE(store.save().ok());
}

}  // namespace
}  // namespace velmora
