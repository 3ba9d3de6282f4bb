#pragma once
// The intercepting proxy's listener on 127.0.0.1:50000 and its control: start, stop, status.

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "blocker/cert_holder.h"
#include "blocker/mitm_connection.h"
#include "shell/app.h"
#include "shell/result.h"

namespace velmora {

// The process-wide state of the proxy. Tests make their own, with port 0 for an ephemeral port.
struct MitmControl {
  std::atomic<bool> running{false};  // MITM_SERVER_RUNNING
  std::atomic<bool> stop{false};     // MITM_SERVER_STOP
  // Counts stop requests, so a run also ends for a stop that came while it was starting, or one
  // that a later start's clearing of `stop` would otherwise hide.
  std::atomic<std::uint64_t> stops{0};
  std::uint16_t port = 50000;
  std::atomic<std::uint16_t> bound_port{0};  // the port actually bound (differs only for port 0)
  std::chrono::milliseconds head_deadline = kTunnelHeadDeadline;  // tests shorten it
};
MitmControl& mitm_control();

// Builds the per-run objects from an issued pair; the error is OpenSSL's text.
Result<std::shared_ptr<const MitmRun>> build_mitm_run(const std::vector<std::string>& domains,
                                                      const std::string& certificate_pem,
                                                      const std::string& private_key_pem,
                                                      std::chrono::milliseconds head_deadline);

// The listener task: binds, then serves until a stop is requested after `stops_at_start` stops.
asio::awaitable<void> run_mitm_proxy(App& app, std::vector<std::string> domains,
                                     MitmControl& control, SignedCertificateHolder& certificates,
                                     std::uint64_t stops_at_start);

// The commands' bodies.
void start_mitm(App& app, std::vector<std::string> domains, MitmControl& control = mitm_control(),
                SignedCertificateHolder& certificates = signed_certificate());
void stop_mitm(App& app, MitmControl& control = mitm_control());
bool is_mitm_server_running(App& app, MitmControl& control = mitm_control());

// Asks a running listener to close (the stop request and its wake-up connection), without any
// event: for the shell at exit.
void request_mitm_stop(MitmControl& control = mitm_control());

}  // namespace velmora
