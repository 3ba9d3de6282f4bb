#include "base/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Gate;
using testing::TestServer;

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// Answers every method on /echo with what arrived.
void add_echo(httplib::Server& server) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    json reply = {{"method", req.method},
                  {"body", req.body},
                  {"content_type", req.get_header_value("Content-Type")},
                  {"authorization", req.get_header_value("Authorization")},
                  {"has_content_type", req.has_header("Content-Type")},
                  {"custom", req.get_header_value("X-Custom")}};
    res.set_header("X-Reply", "yes");
    res.set_content(reply.dump(), "application/json");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Put("/echo", echo);
  server.Delete("/echo", echo);
  server.Patch("/echo", echo);
}

// /echo, and redirects to an /echo: /same to this server's, /away to the one at `other_base`.
void add_redirects(httplib::Server& server, const std::string& other_base) {
  add_echo(server);
  server.Get("/same",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  server.Get("/away", [other_base](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other_base + "/echo");
  });
}

TEST(HttpSend, SendsEachMethodWithItsBodyAndHeaders) {
  TestServer fake;
  add_echo(fake.server);
  auto base = fake.start();

  struct Case {
    std::string method, body, content_type, sent_method, sent_content_type;
    bool has_content_type;
  };
  const Case cases[] = {
      {"GET", "", "", "GET", "", false},
      {"get", "", "", "GET", "", false},
      {"POST", R"({"a":1})", "application/json", "POST", "application/json", true},
      {"POST", "a=1", "application/x-www-form-urlencoded", "POST",
       "application/x-www-form-urlencoded", true},
      {"POST", "", "", "POST", "", false},
      {"PUT", "{}", "application/json", "PUT", "application/json", true},
      {"PUT", "", "", "PUT", "", false},
      {"DELETE", "", "", "DELETE", "", false},
      {"PATCH", "x", "text/plain", "PATCH", "text/plain", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    auto request = get(base + "/echo");
    request.method = c.method;
    request.body = c.body;
    request.headers.emplace_back("X-Custom", "custom value");
    if (!c.content_type.empty()) request.headers.emplace_back("Content-Type", c.content_type);
    auto response = send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("x-reply"), "yes");
    EXPECT_EQ(response->header("X-REPLY"), "yes");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
    auto echoed = json::parse(response->body);
    EXPECT_EQ(echoed["method"], c.sent_method);
    EXPECT_EQ(echoed["body"], c.body);
    EXPECT_EQ(echoed["content_type"], c.sent_content_type);
    EXPECT_EQ(echoed["has_content_type"], c.has_content_type);
    EXPECT_EQ(echoed["custom"], "custom value");
  }
}

TEST(HttpSend, GivesAnyStatusWithItsBody) {
  TestServer fake;
  fake.server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body " + req.matches[1].str(), "text/plain");
  });
  auto base = fake.start();
  for (long status : {201L, 401L, 404L, 500L}) {
    auto response = send(get(base + "/status/" + std::to_string(status)));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "body " + std::to_string(status));
  }
}

TEST(HttpSend, BearerGoesToTheFirstHostOnlyAcrossRedirects) {
  TestServer other;
  add_echo(other.server);
  auto other_base = other.start();

  TestServer first;
  add_redirects(first.server, other_base);
  first.server.Get("/away-by-name", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/echo");
  });
  auto base = first.start();

  struct Case {
    std::string path, authorization;
  };
  for (const auto& c : {Case{"/echo", "Bearer tok"}, Case{"/same", "Bearer tok"}, Case{"/away", ""},
                        Case{"/away-by-name", ""}}) {
    SCOPED_TRACE(c.path);
    auto request = get(base + c.path);
    request.bearer = "tok";
    auto response = send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(json::parse(response->body)["authorization"], c.authorization);
  }
}

// The check sees the first address and each redirect's before anything is sent there; a refusal
// ends the call with its text, and the refused host never hears the request.
TEST(HttpSend, TheAddressCheckSeesEveryHopBeforeItsRequest) {
  TestServer other;
  std::atomic<int> other_requests = 0;
  other.server.Get("/echo", [&](const httplib::Request&, httplib::Response& res) {
    ++other_requests;
    res.set_content("there", "text/plain");
  });
  auto other_base = other.start();

  TestServer first;
  add_redirects(first.server, other_base);
  auto base = first.start();

  std::vector<std::string> seen;
  auto request = get(base + "/same");
  request.check_address = [&](const std::string& url) -> Result<void> {
    seen.push_back(url);
    if (url.starts_with(other_base)) return fail("not there: " + url);
    return {};
  };
  auto same = send(request);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(json::parse(same->body)["method"], "GET");
  EXPECT_EQ(seen, (std::vector<std::string>{base + "/same", base + "/echo"}));

  seen.clear();
  request.url = base + "/away";
  auto away = send(request);
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error(), "not there: " + other_base + "/echo");
  EXPECT_EQ(seen, (std::vector<std::string>{base + "/away", other_base + "/echo"}));
  EXPECT_EQ(other_requests, 0);
}

// A refused address is never connected to: not the first, and not a redirect's, whatever 3xx
// status sends the client there (libcurl follows the Location of each; the refusal comes with the
// redirect's head, before libcurl follows it).
TEST(HttpSend, ARefusedAddressIsNeverConnectedTo) {
  // Only listens: the system completes a connection to it whether or not it is accepted.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/x";

  TestServer first;
  first.server.Get("/away/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(refused, std::stoi(req.matches[1]));
  });
  const auto base = first.start();
  std::vector<std::string> urls = {refused};
  for (int status : {300, 301, 302, 303, 304, 305, 306, 307, 308})
    urls.push_back(base + "/away/" + std::to_string(status));
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto request = get(url);
    request.check_address = [&](const std::string& address) -> Result<void> {
      if (address == refused) return fail("not there: " + address);
      return {};
    };
    auto reply = send(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "not there: " + refused);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(connection, 0) << "the refused address was connected to";
    if (connection >= 0) ::close(connection);
  }
  ::close(listener);
}

// The final reply's headers are its own: a redirect's (here its charset) never decide how the
// final body is read.
TEST(HttpSend, AfterARedirectTheHeadersAreTheFinalReplysOwn) {
  TestServer fake;
  fake.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/here");
    res.set_header("X-Hop", "moved");
    res.set_content("moved", "text/plain; charset=iso-8859-1");
  });
  fake.server.Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xC3\xA9", "application/json");
  });
  const auto base = fake.start();

  auto sent = send(get(base + "/moved"));
  ASSERT_TRUE(sent.ok()) << sent.error();
  Response streamed;
  std::string body;
  auto status = stream(get(base + "/moved"),
                       {.on_head = {},
                        .on_data = [&](std::string_view piece) -> Result<void> {
                          body += piece;
                          return {};
                        },
                        .cancelled = {}},
                       &streamed.headers);
  ASSERT_TRUE(status.ok()) << status.error();
  streamed.body = body;
  for (const Response* reply : {&*sent, &streamed}) {
    EXPECT_EQ(reply->text(), "caf\xC3\xA9");
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    EXPECT_EQ(reply->header("X-Hop"), std::nullopt);
  }
}

TEST(HttpSend, FollowsAtMostTenRedirects) {
  TestServer fake;
  fake.server.Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/hop/" + std::to_string(left - 1));
  });
  auto base = fake.start();

  auto ten = send(get(base + "/hop/10"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = send(get(base + "/hop/11"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

TEST(HttpSend, RefusesSchemesOtherThanHttpAndHttps) {
  TestServer fake;
  fake.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  auto base = fake.start();
  for (const auto& url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"), base + "/to-file"}) {
    SCOPED_TRACE(url);
    auto response = send(get(url));
    EXPECT_FALSE(response.ok());
  }
}

TEST(HttpSend, ReportsTransportFailures) {
  TestServer fake;
  fake.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // Promises 100 bytes, sends 10, then drops the connection.
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("0123456789", 10);
      return true;
    });
  });
  auto base = fake.start();
  auto port = fake.port();

  auto broken = send(get(base + "/short"));
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().empty());

  fake.stop();
  auto refused = send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());
}

TEST(HttpTimeouts, AbandonsAServerThatStalls) {
  Gate gate;
  TestServer fake;
  fake.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  auto base = fake.start();
  auto request = get(base + "/silent");
  request.stall_timeout = 200ms;
  auto response = send(request);
  gate.open();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Transfer stalled: no data moved for 200 milliseconds");
}

TEST(HttpTimeouts, TotalLimitEndsATransferThatKeepsMoving) {
  std::atomic<bool> done{false};
  TestServer fake;
  fake.server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      if (done) return false;
      std::this_thread::sleep_for(20ms);
      sink.write("x", 1);
      return true;
    });
  });
  auto base = fake.start();
  auto request = get(base + "/trickle");
  request.total_timeout = 300ms;
  request.stall_timeout = 5s;
  auto response = send(request);
  done = true;
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST(HttpTimeouts, ConnectLimitEndsAConnectionThatIsNeverAccepted) {
  // A listener whose accept queue is full: the kernel drops further connection attempts, so the
  // next connect hangs until its limit.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }

  auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  auto request = get(url);
  request.connect_timeout = 300ms;
  request.stall_timeout = 100ms;
  const auto started = std::chrono::steady_clock::now();
  auto response = send(request);
  const auto took = std::chrono::steady_clock::now() - started;
  for (int filler : fillers) ::close(filler);
  ::close(listener);
  // The stall limit does not count while connecting: the connect limit decides. The client's
  // wording of a time-out varies with the moment it notices it ("Timeout was reached",
  // "Connection timeout after 300 ms", "Connection timed out after 301 milliseconds").
  ASSERT_FALSE(response.ok());
  std::string error = response.error();
  std::transform(error.begin(), error.end(), error.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_TRUE(error.find("timeout") != std::string::npos ||
              error.find("timed out") != std::string::npos)
      << response.error();
  EXPECT_GE(took, 280ms);  // not the stall limit of 100 ms
  // Far below the default connect limit of 30 seconds, with room for a loaded machine.
  EXPECT_LT(took, 10s);
}

TEST(HttpStream, DeliversHeadThenPiecesWithAndWithoutLength) {
  const std::string payload(100000, 'z');
  TestServer fake;
  fake.server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  fake.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= payload.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       sink.write(payload.data() + offset, 10000);
                                       return true;
                                     });
  });
  fake.server.Get("/empty",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto base = fake.start();

  struct Case {
    std::string path;
    long status;
    std::optional<std::uint64_t> length;
    std::string body;
  };
  for (const auto& c :
       {Case{"/sized", 200, payload.size(), payload}, Case{"/chunked", 200, std::nullopt, payload},
        Case{"/empty", 204, std::nullopt, ""}}) {
    SCOPED_TRACE(c.path);
    int heads = 0;
    long head_status = 0;
    std::optional<std::uint64_t> head_length;
    std::string received;
    StreamHandlers handlers{
        .on_head = [&](long status, std::optional<std::uint64_t> length) -> Result<void> {
          ++heads;
          head_status = status;
          head_length = length;
          return {};
        },
        .on_data = [&](std::string_view piece) -> Result<void> {
          EXPECT_EQ(heads, 1);
          received.append(piece);
          return {};
        },
        .cancelled = {}};
    auto status = stream(get(base + c.path), handlers);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head_status, c.status);
    if (c.path != "/empty") {
      EXPECT_EQ(head_length, c.length);
    }
    EXPECT_EQ(received, c.body);
  }
}

TEST(HttpStream, TheBufferSizeBoundsThePieces) {
  std::string payload(1 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  TestServer fake;
  fake.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  auto base = fake.start();
  for (std::size_t buffer : {std::size_t(1024), std::size_t(512) << 10}) {
    SCOPED_TRACE(buffer);
    std::size_t largest = 0;
    std::string received;
    StreamHandlers handlers{.on_head = {},
                            .on_data = [&](std::string_view piece) -> Result<void> {
                              largest = std::max(largest, piece.size());
                              received.append(piece);
                              return {};
                            },
                            .cancelled = {}};
    auto request = get(base + "/big");
    request.buffer_size = buffer;
    ASSERT_TRUE(stream(request, handlers).ok());
    EXPECT_TRUE(received == payload);
    EXPECT_LE(largest, buffer);
    // A large buffer hands on what arrived together, not libcurl's pieces of 16 KiB.
    if (buffer > 16384) {
      EXPECT_GT(largest, 16384u);
    }
  }
}

TEST(HttpStream, ALargeBufferHandsOnAPieceThatArrivedAloneWithoutWaitingForMore) {
  std::atomic<bool> got_first{false};
  std::atomic<bool> waited_out{false};
  TestServer fake;
  fake.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      // The rest comes only once the first piece has been handed on (or after 10 s).
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!got_first && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
      waited_out = !got_first;
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });
  auto base = fake.start();

  std::vector<std::string> pieces;
  auto request = get(base + "/slow");
  request.buffer_size = 512 << 10;
  auto status = stream(request, {.on_head = {},
                                 .on_data = [&](std::string_view piece) -> Result<void> {
                                   pieces.emplace_back(piece);
                                   got_first = true;
                                   return {};
                                 },
                                 .cancelled = {}});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(waited_out);
  EXPECT_EQ(pieces, (std::vector<std::string>{"first", "second"}));
}

TEST(HttpStream, AHandlerErrorStopsTheTransferWithItsText) {
  TestServer fake;
  fake.server.Get("/data", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(50000, 'a'), "text/plain");
  });
  auto base = fake.start();

  auto refused_head = stream(
      get(base + "/data"),
      {.on_head = [](long, std::optional<std::uint64_t>) -> Result<void> { return fail("no"); },
       .on_data = {},
       .cancelled = {}});
  ASSERT_FALSE(refused_head.ok());
  EXPECT_EQ(refused_head.error(), "no");

  for (std::size_t buffer : {std::size_t(0), std::size_t(512) << 10}) {
    SCOPED_TRACE(buffer);
    auto request = get(base + "/data");
    request.buffer_size = buffer;
    int pieces = 0;
    auto refused_data = stream(request, {.on_head = {},
                                         .on_data = [&](std::string_view) -> Result<void> {
                                           ++pieces;
                                           return fail("disk full");
                                         },
                                         .cancelled = {}});
    ASSERT_FALSE(refused_data.ok());
    EXPECT_EQ(refused_data.error(), "disk full");
    EXPECT_EQ(pieces, 1);
  }
}

TEST(HttpStream, CancelStopsATransferWhileNoDataArrives) {
  Gate gate;
  std::atomic<bool> first_piece{false};
  TestServer fake;
  fake.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        gate.wait();
        return false;
      }
      sink.write("first", 5);
      return true;
    });
  });
  auto base = fake.start();

  std::atomic<int> asked{0};
  auto status = stream(get(base + "/stall"), {.on_head = {},
                                              .on_data = [&](std::string_view) -> Result<void> {
                                                first_piece = true;
                                                return {};
                                              },
                                              .cancelled = [&]() -> std::optional<std::string> {
                                                // Cancel only once the transfer sits waiting for
                                                // more.
                                                if (first_piece && ++asked > 2)
                                                  return "Download cancelled";
                                                return std::nullopt;
                                              }});
  gate.open();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Download cancelled");
}

TEST(HttpText, StatusTextAndReasonPhrases) {
  struct Case {
    long status;
    std::string text;
  };
  for (const auto& c :
       {Case{200, "200 OK"}, Case{201, "201 Created"}, Case{401, "401 Unauthorized"},
        Case{404, "404 Not Found"}, Case{500, "500 Internal Server Error"},
        Case{503, "503 Service Unavailable"}, Case{599, "599"}, Case{299, "299"}}) {
    EXPECT_EQ(status_text(c.status), c.text);
  }
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(HttpText, BodyTextFollowsTheCharsetOfItsContentType) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body, text;
  };
  const Case cases[] = {
      {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"application/json", "bad \xFF end", "bad \xEF\xBF\xBD end"},
      {"text/plain; charset=UTF-8", "\xC3\xA9\xC3", "\xC3\xA9\xEF\xBF\xBD"},
      {"text/plain; Charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=\"windows-1252\"; x=y", "\x80 5", "\xE2\x82\xAC 5"},
      {"text/plain; charset=shift_jis", "\x82\xA0\xFF!", "\xE3\x81\x82\xEF\xBF\xBD!"},
      {"text/plain; charset=no-such-charset", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    Response response;
    if (c.content_type) response.headers = {{"content-type", *c.content_type}};
    response.body = c.body;
    EXPECT_EQ(response.text(), c.text) << c.content_type.value_or("(none)");
  }
}

TEST(HttpText, FormEncodingPercentEncodesEveryReservedCharacter) {
  EXPECT_EQ(form_encode({{"token", "a+b/c=="}, {"profile", R"({"status_text":"x y"})"}}),
            "token=a%2Bb%2Fc%3D%3D&profile=%7B%22status_text%22%3A%22x%20y%22%7D");
  EXPECT_EQ(form_encode({{"k", ""}, {"a&b", "c~d-e_f.g"}}), "k=&a%26b=c~d-e_f.g");
  EXPECT_EQ(form_encode({}), "");
}

TEST(HttpSend, FormBodyArrivesDecoded) {
  TestServer fake;
  std::string received;
  fake.server.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.get_param_value("text");
    res.set_content("ok", "text/plain");
  });
  auto base = fake.start();
  auto request = get(base + "/form");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_encode({{"text", "1+1 = 2 & more"}});
  auto response = send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(received, "1+1 = 2 & more");
}

}  // namespace
}  // namespace velmora::http
