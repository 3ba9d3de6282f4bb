#pragma once
// The PAC server: a small HTTP server on 127.0.0.1 that hands browsers the proxy
// auto-configuration file while websites are blocked, and also serves the block page. It runs on
// the shared runtime as a loopback acceptor and reports its state through the event
// `pac_server_running`: running from a successful bind until a stop or the server's end.
//
//   "/"                          200 text/plain   "PAC Server is running!"
//   "/proxy.pac" and any target
//   beginning with it            200 application/x-ns-proxy-autoconfig   the PAC text
//   "/blocked", "/blocked.html"  200 text/html    the block page
//   anything else                404 text/plain   "Not Found"
//
// Routing looks only at the raw request target, byte for byte; every method gets the same answer
// (a HEAD answer carries the headers without the body).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/acceptor.h"
#include "base/app.h"
#include "base/result.h"
#include "base/server_control.h"
#include "blocker/proxy_switch.h"

namespace velmora {

struct PacServerTimings {
  int bind_attempts = 40;
  std::chrono::milliseconds bind_retry_delay{1000};
  // A client must deliver its whole request head within this time, or it is dropped unanswered.
  std::chrono::milliseconds request_read_limit{10000};
  // How long a client that connects and sends nothing is held back before the server takes it.
  std::chrono::seconds defer_accept{5};
  // Clients served at once, within the server's share of the descriptors it shares with the
  // proxy (which has the rest).
  std::size_t max_connections = 64;
  double descriptor_share = 1.0 / 8;
};

// The bytes answered to a request head (up to its empty line; empty or over-long heads are bad
// requests): the request line must be "METHOD TARGET HTTP/x.y".
std::string pac_response(std::string_view head, std::string_view pac_text);

// The server's process-wide state; tests build their own. The server tells `proxy` the port it
// holds once bound, and that it holds none once it stops, gives up or ends on its own. Its
// connections take their descriptors from `descriptors`, which the program shares with the
// intercepting proxy. Its end stops a server still running, without events.
class PacServerState {
 public:
  explicit PacServerState(
      ProxySwitch& proxy, PacServerTimings timings = {},
      std::shared_ptr<DescriptorBudget> descriptors = std::make_shared<DescriptorBudget>());

  const PacServerTimings timings;

  // Bound and serving: from a successful bind until a stop or the server's end.
  bool running() const;

  // Stops a server still running, without events; never waits.
  void stop_quietly();

 private:
  friend Result<void> start_pac_server(PacServerState&, App&, std::uint16_t, std::uint16_t,
                                       std::vector<std::string>);
  friend void stop_pac_server(PacServerState&, App&);
  ProxySwitch& proxy_;
  const std::shared_ptr<DescriptorBudget> descriptors_;
  ServerControl control_;
};

// Stops a running server and starts a new one on the runtime; answers at once. The new server
// binds once the old one has closed, retrying a taken port; it reports running only once bound.
Result<void> start_pac_server(PacServerState& state, App& app, std::uint16_t port,
                              std::uint16_t mitm_port, std::vector<std::string> blocked_domains);

// Closes the server on its own loop and reports it stopped; never waits and never fails.
void stop_pac_server(PacServerState& state, App& app);

// The running state, also sent as `pac_server_running`.
bool is_pac_server_running(PacServerState& state, App& app);

// Whether a PAC server of the user's own serves 127.0.0.1:`port`: the socket listening there
// belongs to the user's account, and it answers "/" exactly as this server does within `limit`.
// Another account's listener never counts, whatever it answers.
bool pac_server_of_ours_serves(std::uint16_t port,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace velmora
