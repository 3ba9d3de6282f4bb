#pragma once
// The loopback listener of the sign-in. The account service redirects the user's browser to
// http://localhost:<port>/callback?code=…; the listener answers every request of the user's own
// programs on its port with one fixed HTML page and reports each request's full URL. Which URL
// counts is the page's decision, not the listener's. A request from another account of the
// machine gets 403 and is not reported.
//
// The listeners run on a small event loop of their own, so that a slow or silent browser
// connection never holds up anything else, and so that `cancel` frees the port before it returns
// (the page cancels and restarts on the same port).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora::oauth {

struct ListenerLimits {
  // A connection must deliver its whole request head within this time; then it is dropped.
  std::chrono::milliseconds request_time{std::chrono::seconds(10)};
  // A longer request head is refused with 431 and not reported.
  std::size_t max_head = 16 * 1024;
  // How long a browser connection that sends nothing is held back before the listener takes it.
  std::chrono::seconds defer_accept{5};
};

// Receives the full URL of each request, e.g. "http://localhost:4000/callback?code=abc".
// It runs on the listeners' own thread and must not block.
using UrlHandler = std::function<void(const std::string& url)>;

// What the listener takes from one request head.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: "/callback?code=abc" or an absolute "http://host/path"
  std::optional<std::string> host;
};

// Parses the request line and the Host header of a complete head (up to the empty line).
Result<RequestHead> parse_request_head(std::string_view head);

// The full URL of a request received on `port`: an absolute target as sent; otherwise
// "http://", the Host header (or 127.0.0.1:<port> when it is missing or not a plain host and
// port) and the target.
std::string request_url(const RequestHead& head, std::uint16_t port);

// The bytes answered to every request: 200, text/html, the page, and the connection closed.
std::string page_response(std::string_view html);

class Listeners {
 public:
  explicit Listeners(ListenerLimits limits = {});
  ~Listeners();  // stops every listener
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Binds 127.0.0.1 on the first port of `ports` that is free, in order, and serves `html` there
  // until cancelled, or until its listening socket is gone (said in the log; the port is then
  // free for a new start). Answers the port bound.
  Result<std::uint16_t> start(const std::vector<std::uint16_t>& ports, std::string html,
                              UrlHandler on_url);

  // Stops the listener on `port` and closes its open connections; the port is free again when
  // this returns. Fails when no listener runs there.
  Result<void> cancel(std::uint16_t port);

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace velmora::oauth
