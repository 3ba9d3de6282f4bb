#include "blocker/pac_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "blocker/block_page.h"
#include "blocker/commands.h"
#include "blocker/pac_script.h"
#include "command_bodies.h"
#include "descriptors.h"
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
  t.request_read_limit = 2s;
  return t;
}

// Whether the server closes the connection within `limit` (reads until it does).
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  timeval tv{0, 50 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[256];
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

int connect_to(std::uint16_t port) {
  int fd = open_socket();
  auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// The answer is a function of the head's bytes alone: the routing without a socket.
TEST(PacResponse, AnswersByTheRequestLine) {
  const std::string ok_text =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 22\r\n"
      "Connection: close\r\n\r\nPAC Server is running!";
  const std::string pac_head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: "
      "3\r\nConnection: close\r\n\r\n";
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: "
      "9\r\nConnection: close\r\n\r\nNot Found";
  const std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: "
      "11\r\nConnection: close\r\n\r\nBad Request";
  const std::string page_head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(BLOCK_PAGE_HTML.size()) +
                                "\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string head;
    std::string answer;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok_text},
      {"GET / HTTP/1.0\n\n", ok_text},
      {"GET /proxy.pac?v=9 HTTP/1.1\r\n\r\n", pac_head + "PAC"},
      {"HEAD /proxy.pac HTTP/1.1\r\n\r\n", pac_head},
      {"POST /blocked.html HTTP/1.1\r\nContent-Length: 3\r\n\r\n",
       page_head + std::string(BLOCK_PAGE_HTML)},
      {"GET /Proxy.pac HTTP/1.1\r\n\r\n", not_found},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", not_found},
      {"", bad},
      {"GET /\r\n\r\n", bad},
      {"GET  / HTTP/1.1\r\n\r\n", bad},
      {"GET / HTTP/1.1 extra\r\n\r\n", bad},
      {"GET / SPDY/3\r\n\r\n", bad},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", bad},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pac_response(c.head, "PAC"), c.answer) << c.head.substr(0, 40);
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
    EXPECT_TRUE(app.wait_for_events("pac_server_running", before + 1));
    EXPECT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
    return port;
  }

  TempDir dir;
  FakeApp app{dir.path()};
  LogCapture logs;
  ProxySwitch proxy;
  PacServerState state{proxy, fast_timings()};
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
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  EXPECT_EQ(running_events(), (std::vector<bool>{true}));
  EXPECT_TRUE(is_pac_server_running(state, app));

  stop_pac_server(state, app);
  EXPECT_EQ(running_events(), (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(state.running());
  EXPECT_FALSE(is_pac_server_running(state, app));
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server thread joined."));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                              "[PAC] Server Starting...",
                              "[PAC] Server Started on port " + std::to_string(port) + ".",
                              "[PAC] Waiting for server thread to join...",
                              "[PAC] Stop signal received, shutting down.",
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
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 2));
  EXPECT_EQ(running_events(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(logs.texts(log::Level::Warn).empty()) << "the restart had to retry its bind";

  auto pac = parse_reply(http_exchange(port, "GET /proxy.pac?v=2 HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(pac, build_pac_script({"new.example"}, 50002));
}

// The PAC file lists a plain host name or address as the page sent it (its test reads names without
// their case), any other site as browsers name its host, and leaves out what names no host.
TEST_F(PacServerTest, ListsEachSiteAsSentOrAsBrowsersNameItsHost) {
  const auto port =
      start_bound({"Example.org", "www.Example.org", "1.2.3.4", "Bücher.de", "www.bücher.de",
                   "https://News.Example.com/today", "*", "example.com/path"});
  auto pac = parse_reply(http_exchange(port, "GET /proxy.pac HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(pac, build_pac_script({"Example.org", "www.Example.org", "1.2.3.4", "xn--bcher-kva.de",
                                   "www.xn--bcher-kva.de", "news.example.com"},
                                  50000));
  for (const std::string entry : {"*", "example.com/path"})
    EXPECT_TRUE(logs.has(
        "velmora_lib::script::pac", log::Level::Warn,
        "[PAC] Left \"" + entry + "\" out of the blocked sites: not a host name or an IP address"))
        << entry;
}

// A listening socket destroyed from outside fails every accept: the server ends, says why and
// reports that it no longer runs, so that nothing names a port that anyone may take now.
TEST_F(PacServerTest, ASocketGoneFromUnderItEndsTheServer) {
  const auto port = start_bound({"example.com"});
  app.clear_events();
  ASSERT_TRUE(testing::destroy_listening_socket(port));
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));
  EXPECT_EQ(running_events(), std::vector<bool>{false});
  EXPECT_TRUE(logs.has(log::Level::Error, "[PAC] Server on port " + std::to_string(port) +
                                              " ended: Invalid argument"));
  EXPECT_FALSE(state.running());
  EXPECT_FALSE(is_pac_server_running(state, app));
}

TEST_F(PacServerTest, StopWithNothingStartedOnlySendsFalse) {
  stop_pac_server(state, app);
  EXPECT_EQ(running_events(), (std::vector<bool>{false}));
  EXPECT_TRUE(logs.texts().empty());

  start_bound({});
  EXPECT_TRUE(state.running());
}

TEST_F(PacServerTest, GivesUpAfterFortyFailedBindsOnATakenPort) {
  Listener taken;
  ASSERT_TRUE(start_pac_server(state, app, taken.port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Failed to start PAC server after 40 attempts. Port " +
                                 std::to_string(taken.port) + " might be in use."));
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));
  auto warns = logs.texts(log::Level::Warn);
  ASSERT_EQ(warns.size(), 40u);
  EXPECT_EQ(warns.front(),
            "[PAC] Failed to start PAC server on attempt 1/40: Address already in use. Retrying "
            "in 1s...");
  EXPECT_EQ(warns.back(),
            "[PAC] Failed to start PAC server on attempt 40/40: Address already in use. Retrying "
            "in 1s...");
  EXPECT_EQ(running_events(), (std::vector<bool>{false}));
  EXPECT_FALSE(is_pac_server_running(state, app));

  // A stop never connects to the port: whatever listens there now is none of ours.
  stop_pac_server(state, app);
  const int flags = ::fcntl(taken.fd, F_GETFL);
  ::fcntl(taken.fd, F_SETFL, flags | O_NONBLOCK);
  EXPECT_LT(::accept(taken.fd, nullptr, nullptr), 0);
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server thread joined."));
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
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server thread joined."));
  auto texts = logs.texts(log::Level::Info);
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t); };
  ASSERT_NE(at("[PAC] Stop flag set during startup retry. Aborting."), texts.end());
  EXPECT_LT(at("[PAC] Stop flag set during startup retry. Aborting."),
            at("[PAC] Server thread joined."));
  EXPECT_EQ(running_events(), (std::vector<bool>{false}));
  EXPECT_TRUE(logs.texts(log::Level::Error).empty());
}

TEST_F(PacServerTest, SecondLiveListenerStillCannotBind) {
  const auto port = start_bound({});
  PacServerState other(proxy, fast_timings());
  ASSERT_TRUE(start_pac_server(other, app, port, 50000, {}).ok());
  EXPECT_TRUE(logs.wait_for_text("[PAC] Failed to start PAC server after 40 attempts. Port " +
                                 std::to_string(port) + " might be in use."));
  stop_pac_server(other, app);
  EXPECT_EQ(parse_reply(http_exchange(port, "GET / HTTP/1.1\r\n\r\n")).body,
            "PAC Server is running!");
}

// A stop never waits for the server: it returns at once, and it ends the open connections too.
TEST_F(PacServerTest, StopReturnsAtOnceAndEndsOpenConnections) {
  const auto port = start_bound({});
  const int held = connect_to(port);
  ASSERT_GE(held, 0);
  ASSERT_GT(::send(held, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 0);  // a head that never ends
  const auto began = std::chrono::steady_clock::now();
  stop_pac_server(state, app);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
  // Well before the read limit of 2 s: the stop closed it.
  EXPECT_TRUE(closed_within(held, 1500ms));
  ::close(held);
}

TEST_F(PacServerTest, ReportsRunningOnlyOnceBound) {
  auto taken = std::make_unique<Listener>();
  const auto port = taken->port;
  PacServerTimings t = fast_timings();
  t.bind_retry_delay = 100ms;
  PacServerState retrying(proxy, t);
  ASSERT_TRUE(start_pac_server(retrying, app, port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text(
      "[PAC] Failed to start PAC server on attempt 1/40: Address already in use. Retrying in "
      "1s..."));
  EXPECT_FALSE(is_pac_server_running(retrying, app));
  EXPECT_EQ(running_events(), (std::vector<bool>{false}));

  taken.reset();  // the port comes free: a later attempt binds
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 2));
  EXPECT_TRUE(is_pac_server_running(retrying, app));
  EXPECT_EQ(running_events(), (std::vector<bool>{false, true, true}));
  stop_pac_server(retrying, app);
}

// The limit holds for the whole head, not for each read: a client trickling one byte at a time
// is dropped all the same.
TEST_F(PacServerTest, AWholeHeadMustArriveWithinTheLimit) {
  PacServerTimings t = fast_timings();
  t.request_read_limit = 500ms;
  PacServerState limited(proxy, t);
  const auto port = free_port();
  ASSERT_TRUE(start_pac_server(limited, app, port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    (void)::send(fd, "a", 1, MSG_NOSIGNAL);
    closed = closed_within(fd, 100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  ::close(fd);
  stop_pac_server(limited, app);
}

// The server serves a bounded number of clients at once, taking no thread for each. At that cap a
// newcomer pushes out the oldest client still waiting for its request head, instead of waiting
// behind clients that send nothing: four silent clients are all kept, the fifth pushes out the
// first, and a PAC fetch at the cap is answered at once, pushing out the next.
TEST_F(PacServerTest, AtItsCapANewcomerPushesOutTheOldestSilentClient) {
  PacServerTimings t = fast_timings();
  t.request_read_limit = 60s;  // no silent client reaches it during the test
  t.max_connections = 4;
  t.defer_accept = 0s;  // silent clients are taken at once
  // A budget of its own, with room to spare: the cap is the only bound here, and what the budget
  // holds tells when the server has taken the clients in, however slowly a loaded machine runs it.
  const auto budget = testing::budget_with_room();
  PacServerState bounded(proxy, t, budget);
  const auto port = free_port();
  ASSERT_TRUE(start_pac_server(bounded, app, port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  const int threads = thread_count();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connect_to(port));
  for (int fd : silent) ASSERT_GE(fd, 0);
  for (int i = 0; i < 1000 && budget->held() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(budget->held(), 4u) << "the cap is four, not less";
  for (int fd : silent) EXPECT_FALSE(closed_within(fd, 200ms)) << "the cap is four, not less";
  EXPECT_LE(thread_count(), threads + 2);

  const int fifth = connect_to(port);
  EXPECT_TRUE(closed_within(silent[0], 10s)) << "the cap is four, not more";
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(closed_within(silent[i], 100ms)) << i;

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(parse_reply(http_exchange(port, "GET / HTTP/1.1\r\n\r\n")).body,
            "PAC Server is running!");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_TRUE(closed_within(silent[1], 10s));
  for (int i = 2; i < 4; ++i) EXPECT_FALSE(closed_within(silent[i], 100ms)) << i;
  EXPECT_FALSE(closed_within(fifth, 100ms));
  for (int fd : silent) ::close(fd);
  ::close(fifth);
  stop_pac_server(bounded, app);
}

// Out of descriptors all the same (the rest of the program took more than its reserve), the
// accept fails for a while; the server keeps its port, says so once and answers again as soon as
// descriptors are free.
TEST_F(PacServerTest, KeepsServingWhenDescriptorsRunOut) {
  PacServerState unbudgeted{proxy, fast_timings(), testing::budget_with_room()};
  const auto port = free_port();
  ASSERT_TRUE(start_pac_server(unbudgeted, app, port, 50000, {}).ok());
  ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
  const int client = open_socket();  // made before the descriptors run out
  testing::DescriptorsRunOut exhausted;
  auto a = loopback(port);
  const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool refused = logs.wait_for_part("accept error: Too many open files");
  std::this_thread::sleep_for(500ms);  // failing all along
  const bool running = unbudgeted.running();
  ASSERT_TRUE(exhausted.release());
  ASSERT_TRUE(connected);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(running);
  EXPECT_EQ(logs.count(log::Level::Info, "accept error: Too many open files"), 1u);

  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(client);
  EXPECT_EQ(parse_reply(reply).body, "PAC Server is running!");
  stop_pac_server(unbudgeted, app);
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
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));
  EXPECT_EQ(call("is_pac_server_running", nlohmann::json::object()).value(), true);
  EXPECT_EQ(parse_reply(http_exchange(port, "GET /proxy.pac HTTP/1.1\r\n\r\n")).body,
            build_pac_script({"example.com", "www.example.com"}, 50000));
  EXPECT_EQ(call("stop_pac_server", nlohmann::json::object()).value(), nullptr);
  EXPECT_EQ(call("is_pac_server_running", nlohmann::json::object()).value(), false);
  EXPECT_EQ(app.events_named("pac_server_running").back().payload, false);
}

}  // namespace
}  // namespace velmora
