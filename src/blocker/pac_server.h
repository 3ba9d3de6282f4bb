#pragma once
// The PAC server: a small HTTP server on 127.0.0.1 that hands browsers the proxy
// auto-configuration file while websites are blocked, and also serves the block page. It runs on
// a thread of its own with one further thread per request, and reports its state through the
// event `pac_server_running`.
//
//   "/"                          200 text/plain   "PAC Server is running!"
//   "/proxy.pac" and any target
//   beginning with it            200 application/x-ns-proxy-autoconfig   the PAC text
//   "/blocked", "/blocked.html"  200 text/html    the block page
//   anything else                404 text/plain   "Not Found"
//
// Routing looks only at the raw request target, byte for byte; every method gets the same answer
// (a HEAD answer carries the headers without the body).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

struct PacServerTimings {
  int bind_attempts = 40;
  std::chrono::milliseconds bind_retry_delay{1000};
  std::chrono::milliseconds wake_retry_delay{100};
  std::chrono::milliseconds wake_connect_limit{1000};
  // How long a stop holds the caller (the UI thread) for the server thread before it closes the
  // thread's listener under it, and how long it waits once more after that.
  std::chrono::milliseconds join_limit{3000};
  // A client that sends its request head this slowly is dropped.
  std::chrono::milliseconds request_read_limit{10000};
};

// The server's process-wide state; tests build their own.
class PacServerState {
 public:
  explicit PacServerState(PacServerTimings timings = {});
  ~PacServerState();  // ends a server thread still running, without events
  PacServerState(const PacServerState&) = delete;
  PacServerState& operator=(const PacServerState&) = delete;

  // The running server thread and what a stop needs to end it.
  struct ServerThread;

  const PacServerTimings timings;
  std::atomic<bool> running{false};  // started, and neither stopped nor given up
  std::atomic<bool> stop{false};     // asks the server thread to stop

  std::mutex port_mutex;
  std::optional<std::uint16_t> port;  // of the last started server: where a stop wakes it

  std::mutex thread_mutex;
  std::unique_ptr<ServerThread> thread;
};

// Stops a running server, then starts a new server thread and answers at once, before the port
// is bound. Fails only when no thread can be created.
Result<void> start_pac_server(PacServerState& state, App& app, std::uint16_t port,
                              std::uint16_t mitm_port, std::vector<std::string> blocked_domains);

// Asks the server thread to stop, wakes it with a request to its own port, waits for it (within
// the time limits above) and clears the state. Never fails.
void stop_pac_server(PacServerState& state, App& app);

// The running flag, also sent as `pac_server_running`.
bool is_pac_server_running(PacServerState& state, App& app);

}  // namespace velmora
