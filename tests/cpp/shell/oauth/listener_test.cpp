#include "shell/oauth/listener.h"

#include <gtest/gtest.h>

#include <future>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "descriptors.h"
#include "log_capture.h"
#include "other_account.h"

namespace velmora::oauth {
namespace {

using asio::ip::tcp;

TEST(RequestHead, ParsesOrRefusesTable) {
  struct Case {
    std::string head;
    bool ok;
    std::string target;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=a&state=b HTTP/1.1\r\nHost: localhost:4000\r\n\r\n", true,
       "/callback?code=a&state=b", "localhost:4000"},
      {"GET / HTTP/1.0\r\n\r\n", true, "/", std::nullopt},
      {"GET /x HTTP/1.1\r\nhOsT:   127.0.0.1:4000  \r\nAccept: */*\r\n\r\n", true, "/x",
       "127.0.0.1:4000"},
      {"GET http://localhost:4000/cb?code=1 HTTP/1.1\r\n\r\n", true,
       "http://localhost:4000/cb?code=1", std::nullopt},
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false, "", std::nullopt},
      {"GET /x\r\n\r\n", false, "", std::nullopt},
      {"GET  HTTP/1.1\r\n\r\n", false, "", std::nullopt},
      {"GET x HTTP/1.1\r\n\r\n", false, "", std::nullopt},
      {"GET /a b HTTP/1.1\r\n\r\n", false, "", std::nullopt},
      {"G(T / HTTP/1.1\r\n\r\n", false, "", std::nullopt},
      {"GET / SPDY/3\r\n\r\n", false, "", std::nullopt},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", false, "", std::nullopt},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", false, "", std::nullopt},
      {"", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto parsed = parse_request_head(c.head);
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.error());
    if (!c.ok) continue;
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->host, c.host);
  }
}

TEST(RequestHead, FullUrlTable) {
  struct Case {
    RequestHead head;
    std::string url;
  };
  const std::vector<Case> cases = {
      {{"GET", "/callback?code=a", "localhost:4000"}, "http://localhost:4000/callback?code=a"},
      {{"GET", "/callback", "[::1]:4000"}, "http://[::1]:4000/callback"},
      {{"GET", "/callback", std::nullopt}, "http://127.0.0.1:4000/callback"},
      // A Host header that is not a plain host and port is not put into the URL.
      {{"GET", "/callback", "evil.test/x?code=1#"}, "http://127.0.0.1:4000/callback"},
      {{"GET", "/callback", ""}, "http://127.0.0.1:4000/callback"},
      {{"GET", "http://localhost:4000/callback?x=1", "other"},
       "http://localhost:4000/callback?x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_url(c.head, 4000), c.url);
}

// Collects the reported URLs.
struct Reported {
  std::mutex mutex;
  std::vector<std::string> urls;
  UrlHandler handler() {
    return [this](const std::string& url) {
      std::lock_guard lock(mutex);
      urls.push_back(url);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

// Sends raw bytes and reads until the server closes; the reply, or the error text.
std::string send_raw(std::uint16_t port, std::string_view bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return "connect: " + ec.message();
  asio::write(socket, asio::buffer(bytes), ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

std::string get(std::uint16_t port, std::string_view target, std::string_view host) {
  return send_raw(port, std::string("GET ") + std::string(target) +
                            " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
}

const std::string kPage = "<!doctype html><title>Login Successful</title>";

TEST(Listener, FallsBackToTheNextFreePort) {
  asio::io_context io;
  tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t busy = taken.local_endpoint().port();

  Listeners listeners;
  Reported reported;
  auto port = listeners.start({busy, 0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_NE(*port, busy);
  EXPECT_NE(*port, 0);

  auto none = listeners.start({busy}, kPage, reported.handler());
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find(std::to_string(busy)), std::string::npos) << none.error();
  EXPECT_FALSE(listeners.start({}, kPage, reported.handler()).ok());
  // A port already served by us is taken too.
  EXPECT_FALSE(listeners.start({*port}, kPage, reported.handler()).ok());
}

TEST(Listener, AnswersEveryRequestWithThePageAndReportsItsUrl) {
  Listeners listeners;
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string host = "localhost:" + std::to_string(*port);

  for (const char* target : {"/callback?code=abc&state=xyz", "/favicon.ico", "/callback?code=1"}) {
    const std::string reply = get(*port, target, host);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + kPage)) << reply;
  }
  EXPECT_EQ(reported.get(), (std::vector<std::string>{
                                "http://" + host + "/callback?code=abc&state=xyz",
                                "http://" + host + "/favicon.ico",
                                "http://" + host + "/callback?code=1",
                            }));
}

TEST(Listener, RefusesMalformedAndOversizedHeadsWithoutReporting) {
  Listeners listeners(ListenerLimits{.request_time = std::chrono::seconds(10), .max_head = 512});
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok());

  EXPECT_TRUE(send_raw(*port, "NONSENSE\r\n\r\n").starts_with("HTTP/1.1 400 "));
  const std::string big = "GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n";
  EXPECT_TRUE(send_raw(*port, big).starts_with("HTTP/1.1 431 "));
  EXPECT_TRUE(reported.get().empty());
  // The listener still serves afterwards.
  EXPECT_TRUE(get(*port, "/callback", "localhost").starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(reported.get().size(), 1u);
}

TEST(Listener, SlowClientDoesNotHoldUpOthersAndIsDroppedAtTheLimit) {
  Listeners listeners(ListenerLimits{.request_time = std::chrono::milliseconds(300)});
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok());

  // A client that sends half a head and then nothing.
  asio::io_context io;
  tcp::socket slow(io);
  slow.connect({asio::ip::address_v4::loopback(), *port});
  asio::write(slow, asio::buffer(std::string_view("GET /callback?code=slow HTTP/1.1\r\nHo")));

  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(
        get(*port, "/callback?n=" + std::to_string(i), "localhost").starts_with("HTTP/1.1 200"));

  // The slow one gets no answer: the listener closes it once its time is up.
  std::string rest;
  asio::error_code ec;
  asio::read(slow, asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(reported.get().size(), 3u);
}

// The listener serves a bounded number of connections; silent ones beyond it give way to the
// browser's redirect instead of holding it up until their time is up.
TEST(Listener, SilentConnectionsGiveWayToTheRedirect) {
  Listeners listeners(ListenerLimits{.request_time = std::chrono::seconds(60)});
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok());
  asio::io_context io;
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 100; ++i)
    silent.emplace_back(io).connect({asio::ip::address_v4::loopback(), *port});

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(get(*port, "/callback?code=abc", "localhost").starts_with("HTTP/1.1 200 OK"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
  EXPECT_EQ(reported.get(), std::vector<std::string>{"http://localhost/callback?code=abc"});
}

TEST(Listener, CancelFreesThePortAndDropsOpenConnections) {
  Listeners listeners;
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok());

  // A client that has begun its head (one that has sent nothing is not the listener's yet).
  asio::io_context io;
  tcp::socket waiting(io);
  waiting.connect({asio::ip::address_v4::loopback(), *port});
  asio::write(waiting, asio::buffer(std::string_view("GET /callback HTTP/1.1\r\n")));

  ASSERT_TRUE(listeners.cancel(*port).ok());
  std::string rest;
  asio::error_code ec;
  asio::read(waiting, asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();

  EXPECT_TRUE(get(*port, "/callback", "localhost").starts_with("connect: "));
  auto again = listeners.cancel(*port);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No OAuth listener runs on port " + std::to_string(*port));

  // The same port can be taken again at once, as the sign-in page does.
  auto restarted = listeners.start({*port}, kPage, reported.handler());
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(get(*port, "/callback?code=2", "localhost").starts_with("HTTP/1.1 200"));
  EXPECT_EQ(reported.get(), std::vector<std::string>{"http://localhost/callback?code=2"});
}

TEST(Listener, HandlerMayCancelItsOwnListener) {
  Listeners listeners;
  std::uint16_t port = 0;
  // The cancel closes this very connection, so the client may see the end before the handler
  // has noted the outcome: wait for the handler itself.
  std::promise<std::string> cancelled;
  auto started = listeners.start({0}, kPage, [&](const std::string&) {
    auto r = listeners.cancel(port);
    cancelled.set_value(r.ok() ? "ok" : r.error());
  });
  ASSERT_TRUE(started.ok());
  port = *started;
  get(port, "/callback", "localhost");
  auto outcome = cancelled.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "ok");
  EXPECT_TRUE(get(port, "/callback", "localhost").starts_with("connect: "));
}

// The sign-in's state stands on the browser's command line, which every account of the machine can
// read: another account sends its own code with it. The listener refuses that request and reports
// nothing, and the user's own redirect still comes through.
TEST(Listener, RefusesAnotherAccountsRequestAndGoesOnWaiting) {
  if (auto why = testing::other_account_unavailable(); !why.empty()) GTEST_SKIP() << why;
  testing::LogCapture logs;
  Listeners listeners;
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok()) << port.error();

  const std::string theirs = testing::request_as_other_account(
      *port, "GET /callback?code=theirs&state=s HTTP/1.1\r\nHost: localhost\r\n\r\n",
      std::chrono::seconds(30));
  EXPECT_TRUE(theirs.starts_with("HTTP/1.1 403 Forbidden\r\n")) << theirs;
  EXPECT_EQ(theirs.find(kPage), std::string::npos);
  EXPECT_TRUE(reported.get().empty());
  EXPECT_TRUE(logs.has(log::Level::Warn,
                       "Refused a request to the sign-in listener from another account (uid " +
                           std::to_string(testing::kOtherAccount) + ")"));

  EXPECT_TRUE(get(*port, "/callback?code=ours&state=s", "localhost").starts_with("HTTP/1.1 200"));
  EXPECT_EQ(reported.get(),
            std::vector<std::string>{"http://localhost/callback?code=ours&state=s"});
}

// A listening socket destroyed from outside ends the listener, which says so; its port is free for
// the page to start again.
TEST(Listener, ASocketGoneFromUnderItEndsTheListener) {
  testing::LogCapture logs;
  Listeners listeners;
  Reported reported;
  auto port = listeners.start({0}, kPage, reported.handler());
  ASSERT_TRUE(port.ok()) << port.error();
  ASSERT_TRUE(testing::destroy_listening_socket(*port));
  ASSERT_TRUE(logs.wait_for_text("The sign-in listener on port " + std::to_string(*port) +
                                 " ended: Invalid argument"));
  EXPECT_FALSE(listeners.cancel(*port).ok());

  auto restarted = listeners.start({*port}, kPage, reported.handler());
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(get(*port, "/callback?code=1", "localhost").starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace velmora::oauth
