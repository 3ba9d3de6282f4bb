#include "blocker/pac_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "blocker/block_page.h"
#include "blocker/commands.h"
#include "blocker/pac_script.h"
#include "command_bodies.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

int open_socket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listener of the test's own on 127.0.0.1 (port 0: an ephemeral one).
struct Listener {
  int fd = open_socket();
  std::uint16_t port = 0;
  explicit Listener(std::uint16_t wanted = 0) {
    auto a = loopback(wanted);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

std::uint16_t free_port() {
  return Listener().port;
}

// Sends `request`, closes the sending side unless told otherwise, and reads until the server
// closes.
std::string http_exchange(std::uint16_t port, const std::string& request, bool half_close = true) {
  int fd = open_socket();
  auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

struct Reply {
  std::string status_line;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

Reply parse_reply(const std::string& raw) {
  Reply r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  size_t at = head.find("\r\n");
  r.status_line = head.substr(0, at);
  while (at != std::string::npos) {
    size_t next = head.find("\r\n", at + 2);
    auto line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    auto colon = line.find(": ");
    r.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    at = next;
  }
  return r;
}

PacServerTimings fast_timings() {
  PacServerTimings t;
  t.bind_retry_delay = 5ms;
  t.wake_retry_delay = 5ms;
  t.join_limit = 2s;
  t.request_read_limit = 2s;
  return t;
}

class PacServerTest : public ::testing::Test {
 protected:
  void TearDown() override { stop_pac_server(state, app); }

  std::vector<bool> running_events() const {
    std::vector<bool> out;
    for (auto& e : app.events_named("pac_server_running")) out.push_back(e.payload.get<bool>());
    return out;
  }
  // Starts on a free port and waits until it is bound.
  std::uint16_t start_bound(std::vector<std::string> domains, std::uint16_t mitm_port = 50000) {
    auto port = free_port();
    size_t before = app.events_named("pac_server_running").size();
    EXPECT_TRUE(start_pac_server(state, app, port, mitm_port, std::move(domains)).ok());
    EXPECT_TRUE(app.wait_for_events("pac_server_running", before + 2));
    EXPECT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
    return port;
  }

  TempDir dir;
  FakeApp app{dir.path()};
  LogCapture logs;
  PacServerState state{fast_timings()};
};

TEST_F(PacServerTest, AnswersEveryMethodByTheRawTargetAlone) {
  const std::vector<std::string> domains = {"example.com", "www.example.com"};
  const auto port = start_bound(domains);
  const std::string pac = build_pac_script(domains, 50000);
  const std::string plain = "text/plain; charset=UTF-8";
  struct Case {
    std::string target;
    std::string status_line;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/", "HTTP/1.1 200 OK", plain, "PAC Server is running!"},
      {"/proxy.pac", "HTTP/1.1 200 OK", "application/x-ns-proxy-autoconfig", pac},
      {"/proxy.pac?v=123", "HTTP/1.1 200 OK", "application/x-ns-proxy-autoconfig", pac},
      {"/proxy.pacx", "HTTP/1.1 200 OK", "application/x-ns-proxy-autoconfig", pac},
      {"/blocked", "HTTP/1.1 200 OK", "text/html", std::string(BLOCK_PAGE_HTML)},
      {"/blocked.html", "HTTP/1.1 200 OK", "text/html", std::string(BLOCK_PAGE_HTML)},
      {"/proxy.pa", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/PROXY.PAC", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/x/proxy.pac", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/?x=1", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"//", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/blocked/", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/Blocked", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/blocked.html?x=1", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"/%70roxy.pac", "HTTP/1.1 404 Not Found", plain, "Not Found"},
      {"http://127.0.0.1/proxy.pac", "HTTP/1.1 404 Not Found", plain, "Not Found"},
  };
  for (const std::string method : {"GET", "POST", "HEAD", "DELETE"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(method + " " + c.target);
      std::string request = method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      request += method == "POST" ? "Content-Length: 7\r\n\r\nfield=1" : "\r\n";
      auto reply = parse_reply(http_exchange(port, request));
      EXPECT_EQ(reply.status_line, c.status_line);
      ASSERT_EQ(reply.headers.count("Content-Type"), 1u);
      EXPECT_EQ(reply.headers.find("Content-Type")->second, c.type);
      ASSERT_EQ(reply.headers.count("Content-Length"), 1u);
      EXPECT_EQ(reply.headers.find("Content-Length")->second, std::to_string(c.body.size()));
      EXPECT_EQ(reply.body, method == "HEAD" ? "" : c.body);
    }
  }
}

TEST_F(PacServerTest, RefusesWhatIsNoRequestAndDropsSilentClients) {
  const auto port = start_bound({});
  struct Case {
    std::string request;
    std::string status_line;  // empty: no answer at all
  };
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET  / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {" / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / FTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /proxy.pac HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.0\n\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\r\nHost: x\r\n", ""},  // the head never ends
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    auto raw = http_exchange(port, c.request);
    if (c.status_line.empty()) {
      EXPECT_EQ(raw, "");
    } else {
      EXPECT_EQ(parse_reply(raw).status_line, c.status_line);
    }
  }
  // The server still answers afterwards.
  EXPECT_EQ(parse_reply(http_exchange(port, "GET / HTTP/1.1\r\n\r\n")).body,
            "PAC Server is running!");
}

TEST_F(PacServerTest, StartAndStopSendTheirEventsAndLogRecords) {
  const auto port = free_port();
  ASSERT_TRUE(start_pac_server(state, app, port, 50000, {"example.com"}).ok());
  EXPECT_TRUE(state.running);
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 2));
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  EXPECT_EQ(running_events(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(is_pac_server_running(state, app));

  stop_pac_server(state, app);
  EXPECT_EQ(running_events(), (std::vector<bool>{true, true, true, false}));
  EXPECT_FALSE(state.running);
  EXPECT_FALSE(state.port.has_value());
  EXPECT_FALSE(is_pac_server_running(state, app));
  // The server thread's record and the stop's first one may come in either order.
  auto texts = logs.texts();
  ASSERT_EQ(texts.size(), 5u);
  std::sort(texts.begin() + 2, texts.end() - 1);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[PAC] Server Starting...",
                       "[PAC] Server Started on port " + std::to_string(port) + ".",
                       "[PAC] Stop signal received, shutting down.",
                       "[PAC] Waiting for server thread to join...",
                       "[PAC] Server thread joined.",
                   }));
  EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "(no connection)");
}

TEST_F(PacServerTest, RestartStopsTheOldServerAndServesTheNewList) {
  const auto port = start_bound({"old.example"}, 50000);
  // The server closes first, which leaves its side of the connection in TIME_WAIT on this port.
  ASSERT_NE(http_exchange(port, "GET /proxy.pac HTTP/1.1\r\n\r\n", false).find("old.example"),
            std::string::npos);

  app.clear_events();
  ASSERT_TRUE(start_pac_server(state, app, port, 50002, {"new.example"}).ok());
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 3));
  EXPECT_EQ(running_events(), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(logs.texts(log::Level::Warn).empty()) << "the restart had to retry its bind";

  auto pac = parse_reply(http_exchange(port, "GET /proxy.pac?v=2 HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(pac, build_pac_script({"new.example"}, 50002));
}

TEST_F(PacServerTest, StopWithNothingStartedOnlySendsFalse) {
  stop_pac_server(state, app);
  EXPECT_EQ(running_events(), (std::vector<bool>{false}));
  EXPECT_TRUE(logs.texts().empty());
  EXPECT_TRUE(state.stop);

  start_bound({});
  EXPECT_FALSE(state.stop);
}

TEST_F(PacServerTest, GivesUpAfterFortyFailedBindsOnATakenPort) {
  Listener taken;
  ASSERT_TRUE(start_pac_server(state, app, taken.port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Failed to start PAC server after 40 attempts. Port " +
                                 std::to_string(taken.port) + " might be in use."));
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 2));
  auto warns = logs.texts(log::Level::Warn);
  ASSERT_EQ(warns.size(), 40u);
  EXPECT_EQ(warns.front(),
            "[PAC] Failed to start PAC server on attempt 1/40: Address already in use. Retrying "
            "in 1s...");
  EXPECT_EQ(warns.back(),
            "[PAC] Failed to start PAC server on attempt 40/40: Address already in use. Retrying "
            "in 1s...");
  EXPECT_EQ(running_events(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(is_pac_server_running(state, app));
  // The port and the ended thread stay recorded until the next stop or start.
  EXPECT_EQ(state.port, taken.port);
  EXPECT_NE(state.thread, nullptr);

  // The stop still wakes whatever listens on the recorded port, with the exact wake-up request.
  stop_pac_server(state, app);
  int woken = ::accept(taken.fd, nullptr, nullptr);
  ASSERT_GE(woken, 0);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::recv(woken, buffer, sizeof buffer, 0)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  ::close(woken);
  EXPECT_EQ(got, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto all = logs.texts();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"[PAC] Waiting for server thread to join...",
                                      "[PAC] Server thread joined."}));
}

TEST_F(PacServerTest, StopDuringTheBindAttemptsEndsTheThreadFirst) {
  Listener taken;
  ASSERT_TRUE(start_pac_server(state, app, taken.port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text(
      "[PAC] Failed to start PAC server on attempt 1/40: Address already in use. Retrying in "
      "1s..."));
  stop_pac_server(state, app);
  auto texts = logs.texts(log::Level::Info);
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t); };
  ASSERT_NE(at("[PAC] Stop flag set during startup retry. Aborting."), texts.end());
  EXPECT_LT(at("[PAC] Stop flag set during startup retry. Aborting."),
            at("[PAC] Server thread joined."));
  EXPECT_EQ(running_events(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(logs.texts(log::Level::Error).empty());
}

TEST_F(PacServerTest, SecondLiveListenerStillCannotBind) {
  const auto port = start_bound({});
  PacServerState other(fast_timings());
  ASSERT_TRUE(start_pac_server(other, app, port, 50000, {}).ok());
  EXPECT_TRUE(logs.wait_for_text("[PAC] Failed to start PAC server after 40 attempts. Port " +
                                 std::to_string(port) + " might be in use."));
  stop_pac_server(other, app);
  EXPECT_EQ(parse_reply(http_exchange(port, "GET / HTTP/1.1\r\n\r\n")).body,
            "PAC Server is running!");
}

// When no wake-up reaches the server, the stop does not hold its caller for good: after the time
// limit it closes the listener under the thread.
TEST_F(PacServerTest, StopIsBoundedWhenTheWakeUpCannotReachTheServer) {
  PacServerTimings t = fast_timings();
  t.join_limit = 200ms;
  PacServerState bounded(t);
  const auto port = free_port();
  ASSERT_TRUE(start_pac_server(bounded, app, port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  bounded.port = free_port();  // the wake-up goes nowhere

  auto began = std::chrono::steady_clock::now();
  stop_pac_server(bounded, app);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(logs.wait_for_text(
      "[PAC] Server thread still running after 200 ms; closing its listener.", 0ms));
  EXPECT_TRUE(logs.wait_for_text("[PAC] Server thread joined.", 0ms));
  EXPECT_FALSE(bounded.running);
  EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "(no connection)");
}

TEST(PacCommands, DriveTheProcessWideServer) {
  TempDir dir;
  FakeApp app{dir.path()};
  BlockerState blocker;
  const auto registry = testing::bodies_of(blocker_commands(blocker));
  auto call = [&](const std::string& name, nlohmann::json args) {
    CommandCall c{app, Args(args), "main"};
    return registry.at(name)(c);
  };
  const auto port = free_port();
  auto started = call("start_pac_server", {{"port", port},
                                           {"mitmPort", 50000},
                                           {"blockedDomains", {"example.com", "www.example.com"}}});
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.value(), nullptr);
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 2));
  EXPECT_EQ(call("is_pac_server_running", nlohmann::json::object()).value(), true);
  EXPECT_EQ(parse_reply(http_exchange(port, "GET /proxy.pac HTTP/1.1\r\n\r\n")).body,
            build_pac_script({"example.com", "www.example.com"}, 50000));
  EXPECT_EQ(call("stop_pac_server", nlohmann::json::object()).value(), nullptr);
  EXPECT_EQ(call("is_pac_server_running", nlohmann::json::object()).value(), false);
  EXPECT_EQ(app.events_named("pac_server_running").back().payload, false);
}

}  // namespace
}  // namespace velmora
