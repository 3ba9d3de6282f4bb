#pragma once
// The system proxy switch: points the user's automatic proxy configuration address (the value
// `AutoConfigURL` kept through the registry tool beside the executable) at the PAC server,
// removes it again and tells whether it is set. The value itself is the state; every change is
// reported through the event `proxy_status_changed`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

// A run of the registry tool holds the UI thread at most this long.
inline constexpr std::chrono::milliseconds kRegToolLimit{10000};

// Whether this program has set the value and not removed it since: what the exit step undoes.
class ProxySwitch {
 public:
  bool switched_on() const { return switched_on_; }

 private:
  friend Result<void> enable_proxy(App&, ProxySwitch&, std::uint16_t, std::chrono::milliseconds);
  friend Result<void> disable_proxy(App&, ProxySwitch&, std::chrono::milliseconds);
  friend void switch_proxy_off_at_exit(ProxySwitch&, const Folders&);
  std::atomic<bool> switched_on_{false};
};

// Sets the value to "http://127.0.0.1:{port}/proxy.pac?v={seconds since 1970}". Fails with
// "Failed to run reg add: {}" when the tool cannot be run, or with the tool's error output.
Result<void> enable_proxy(App& app, ProxySwitch& proxy, std::uint16_t port,
                          std::chrono::milliseconds limit = kRegToolLimit);

// Removes the value; a value that is not there is no error. Fails only when the tool cannot be
// run ("Failed to remove AutoConfigURL"), and then sends no event, since nothing changed.
Result<void> disable_proxy(App& app, ProxySwitch& proxy,
                           std::chrono::milliseconds limit = kRegToolLimit);

// True when the value names the PAC server on its usual port 50001.
bool check_proxy_status(App& app, std::chrono::milliseconds limit = kRegToolLimit);

// For the program at exit: removes the value if this program set it and has not removed it since.
void switch_proxy_off_at_exit(ProxySwitch& proxy, const Folders& folders);

// For the program at start-up, before anything else of the blocker and while no other run of ours
// can hold the setting: a value that still names our PAC server was left by a run that ended
// without switching off (a kill, a crash, a lost display), and is removed, which puts back the
// user's own setting where the registry tool kept it. Answers whether it was.
bool put_back_proxy_left_on(const Folders& folders);

// Takes the system proxy back off when this program switched it on (with its event): for a PAC
// server that could not bind or has ended on its own, whose port the system proxy must not keep
// naming.
void switch_proxy_off_if_ours(App& app, ProxySwitch& proxy);

}  // namespace velmora
