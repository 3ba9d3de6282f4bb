#pragma once
// A FakeApp in a temporary home whose service bases all point at one local fake server, which
// records every request it receives. Tests register their routes, then call start().

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/logging.h"
#include "fake_app.h"
#include "log_capture.h"
#include "online/slack.h"
#include "test_server.h"

namespace velmora::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class OnlineTest : public ::testing::Test {
 protected:
  OnlineTest() { home.point_home_here(); }
  ~OnlineTest() override {
    server.stop();
    set_config(built_in_config());
  }

  // Serves the routes registered so far; every service base points below the server.
  void start() {
    base = server.start();
    auto values = built_in_config();
    values["VITE_API_URL"] = base + "/product";
    values["VITE_PLAVEX_API"] = base + "/plavex";
    values["VITE_OAUTH_URL"] = base + "/account";
    values["VITE_REDIRECT_URL"] = "http://127.0.0.1:4000/callback";
    values["VITE_OAUTH_CLIENT_ID"] = "9d3f2a61-4c1e-4b8a-9f52-0c7e1a6d8b34";
    values["VITE_OAUTH_CLIENT_SECRET"] = kSecret;
    set_config(values);
    slack = {base + "/slack", base + "/slack-site"};
  }

  // Serves `pattern` for `method`, recording each request before it is answered, so a request is
  // seen by the time its reply arrives.
  void route(const std::string& method, const std::string& pattern,
             httplib::Server::Handler handler) {
    auto recorded = [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
      }
      handler(req, res);
    };
    if (method == "GET") server.server.Get(pattern, recorded);
    if (method == "POST") server.server.Post(pattern, recorded);
    if (method == "PUT") server.server.Put(pattern, recorded);
    if (method == "DELETE") server.server.Delete(pattern, recorded);
  }

  void sign_in(const std::string& token = "access-1") {
    EXPECT_TRUE(app.store().set("corvanti_access_token", token));
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<LogCapture::Record> logs() const { return log_.all(); }
  // The store as saved on disk.
  nlohmann::json saved_store() {
    std::ifstream in(app.store().path());
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }

  static constexpr const char* kSecret = "s3cr3tS3cr3tS3cr3tS3cr3tS3cr3tS3cr3tAbCd";

  LogCapture log_;
  TempDir home;
  FakeApp app{home.path()};
  TestServer server;
  std::string base;
  online::SlackAddresses slack = online::default_slack_addresses();

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// A handler that answers a fixed status and body.
inline httplib::Server::Handler answer(int status, std::string body,
                                       std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

}  // namespace velmora::testing
