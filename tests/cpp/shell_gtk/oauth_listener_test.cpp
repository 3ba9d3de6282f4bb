#include "shell/oauth_listener.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

namespace velmora {
namespace {

TEST(OAuthListener, AnswersEveryRequestAndReportsItsAddress) {
  OAuthListeners listeners;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> urls;
  auto port = listeners.start({0}, "<h1>Login Successful</h1>", [&](std::string url) {
    std::lock_guard lock(mutex);
    urls.push_back(std::move(url));
    cv.notify_all();
  });
  ASSERT_TRUE(port.ok()) << port.error();

  httplib::Client client("127.0.0.1", *port);
  for (auto* path : {"/callback?code=abc&state=xyz", "/favicon.ico"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<h1>Login Successful</h1>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return urls.size() == 2; }));
  }
  const std::string host = "http://127.0.0.1:" + std::to_string(*port);
  EXPECT_EQ(urls[0], host + "/callback?code=abc&state=xyz");
  EXPECT_EQ(urls[1], host + "/favicon.ico");

  // The port is taken while it runs; after cancelling it is free again and cannot be cancelled
  // twice.
  EXPECT_FALSE(listeners.start({*port}, "", [](std::string) {}).ok());
  EXPECT_TRUE(listeners.cancel(*port).ok());
  EXPECT_FALSE(listeners.cancel(*port).ok());
  EXPECT_FALSE(client.Get("/again"));
}

TEST(OAuthListener, FirstFreePortOfTheList) {
  OAuthListeners listeners;
  auto taken = listeners.start({0}, "", [](std::string) {});
  ASSERT_TRUE(taken.ok());
  auto next = listeners.start({*taken, 0}, "", [](std::string) {});
  ASSERT_TRUE(next.ok());
  EXPECT_NE(*next, *taken);
  EXPECT_FALSE(listeners.start({*taken}, "", [](std::string) {}).ok());
}

TEST(OAuthListener, RequestAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET /callback?code=1 HTTP/1.1\r\nHost: localhost:4000\r\n\r\n",
       "http://localhost:4000/callback?code=1"},
      {"GET /x HTTP/1.0\r\n\r\n", "http://127.0.0.1:4000/x"},
      {"GET /x HTTP/1.1\r\nhost:  evil.example/path \r\n\r\n", "http://127.0.0.1:4000/x"},
      {"GET http://other/x HTTP/1.1\r\n\r\n", ""},
      {"garbage", ""},
      {"", ""},
  };
  for (auto& [head, url] : cases) EXPECT_EQ(request_url(head, "127.0.0.1:4000"), url) << head;
}

}  // namespace
}  // namespace velmora
