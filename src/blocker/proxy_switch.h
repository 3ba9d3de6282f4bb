#pragma once
// The system proxy switch: points the user's automatic proxy configuration address (the value
// `AutoConfigURL` kept through the registry tool beside the executable) at the PAC server,
// removes it again and tells whether it is set. The value itself is the state; every change is
// reported through the event `proxy_status_changed`.
//
// The page asks for the setting (`enable_proxy`) and takes it back (`disable_proxy`), but the
// setting names our PAC server only while that server holds the port it names and the intercepting
// proxy that the PAC file sends blocked hosts to listens: the system never names an address of
// ours that we do not hold, nor leads blocked hosts to a port that any program may take. A request
// that comes early takes effect once both are up; either server leaving (stopped, restarted, given
// up, failed or ended on its own) takes the setting back off, and the request with it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/app.h"
#include "base/folders.h"
#include "base/pac_address.h"
#include "base/result.h"

namespace velmora {

// A run of the registry tool holds its caller at most this long.
inline constexpr std::chrono::milliseconds kRegToolLimit{10000};

// The intercepting proxy as the switch sees it.
enum class InterceptingProxy {
  kNotStarted,  // never started, or stopped
  kStarting,    // started and not yet listening
  kListening,
  kFailed,  // could not start, or its listener ended on its own
};

class ProxySwitch {
 public:
  // What the servers behind the setting report, from any thread: the port our PAC server holds
  // now (none once it has stopped, given up or ended), and the intercepting proxy's state.
  void pac_server_holds(App& app, std::optional<std::uint16_t> port);
  void intercepting_proxy_is(App& app, InterceptingProxy state);

  // Whether this program has set the value and not removed it since.
  bool switched_on() const;

 private:
  friend Result<void> enable_proxy(App&, ProxySwitch&, std::uint16_t, std::chrono::milliseconds);
  friend Result<void> disable_proxy(App&, ProxySwitch&, std::chrono::milliseconds);
  friend void switch_proxy_off_at_exit(ProxySwitch&, const Folders&);

  // The steps below run with `mutex_` held.
  bool leads_to_ours(std::uint16_t port) const;
  // Sets the value to name `port`, with its event.
  Result<void> switch_on(App& app, std::uint16_t port, std::chrono::milliseconds limit);
  // A request waiting for the servers takes effect once they are up.
  void take_effect(App& app);
  // Forgets the request and removes the value if it is ours, with its event.
  void let_go(App& app);

  // Held across the registry tool's runs, so that they follow the decisions in their order.
  mutable std::mutex mutex_;
  std::optional<std::uint16_t> requested_;  // by `enable_proxy`, until taken back or let go
  std::optional<std::uint16_t> pac_port_;
  InterceptingProxy proxy_ = InterceptingProxy::kNotStarted;
  bool on_ = false;
};

// Asks for the value "http://127.0.0.1:{port}/proxy.pac?v={seconds since 1970}": set at once when
// our PAC server holds `port` and the intercepting proxy listens, otherwise as soon as both hold.
// Fails, when set at once, with "Failed to run reg add: {}" when the tool cannot be run, or with
// the tool's error output.
Result<void> enable_proxy(App& app, ProxySwitch& proxy, std::uint16_t port,
                          std::chrono::milliseconds limit = kRegToolLimit);

// Takes the request back and removes the value; a value that is not there is no error. Fails only
// when the tool cannot be run ("Failed to remove AutoConfigURL"), and then sends no event, since
// nothing changed.
Result<void> disable_proxy(App& app, ProxySwitch& proxy,
                           std::chrono::milliseconds limit = kRegToolLimit);

// True when the value is an address of ours (`is_pac_address`) on our PAC server's port 50001.
bool check_proxy_status(App& app, std::chrono::milliseconds limit = kRegToolLimit);

// For the program at exit: removes the value if this program set it and has not removed it since,
// and lets nothing set it again.
void switch_proxy_off_at_exit(ProxySwitch& proxy, const Folders& folders);

// For the program at start-up, before anything else of the blocker: a value that still names our
// PAC server on `pac_port` was left by a run that ended without switching off (a kill, a crash, a
// lost display), and is removed, which puts back the user's own setting where the registry tool
// kept it. Not while a PAC server of the user's own answers there: another run of ours, which
// holds an instance lock of its own when it was started with another runtime folder, is blocking
// with it. Answers whether it was removed.
bool put_back_proxy_left_on(const Folders& folders, std::uint16_t pac_port = kPacServerPort);

}  // namespace velmora
