#pragma once
// The intercepting proxy's listener on 127.0.0.1:50000 and its control: start, stop, status.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/acceptor.h"
#include "base/app.h"
#include "base/result.h"
#include "blocker/cert_holder.h"
#include "blocker/mitm_connection.h"

namespace velmora {

// The process-wide state of the proxy. Tests make their own, with port 0 for an ephemeral port.
struct MitmControl {
  // The connections take their descriptors from `descriptors`, which the program shares with the
  // PAC server.
  explicit MitmControl(
      std::shared_ptr<DescriptorBudget> descriptors = std::make_shared<DescriptorBudget>());
  ~MitmControl();                    // stops a listener still running
  std::atomic<bool> running{false};  // MITM_SERVER_RUNNING
  std::atomic<bool> stop{false};     // MITM_SERVER_STOP
  // Counts stop requests, so a run also ends for a stop that came while it was starting, or one
  // that a later start's clearing of `stop` would otherwise hide.
  std::atomic<std::uint64_t> stops{0};
  std::uint16_t port = 50000;
  std::atomic<std::uint16_t> bound_port{0};  // the port actually bound (differs only for port 0)
  // The deadlines of a connection's stages.
  MitmLimits limits;
  const std::shared_ptr<DescriptorBudget> descriptors;

  std::mutex mutex;
  std::shared_ptr<LoopbackAcceptor> acceptor;  // of the running listener
};

// Builds the per-run objects from an issued pair; the error is OpenSSL's text.
Result<std::shared_ptr<const MitmRun>> build_mitm_run(const std::vector<std::string>& domains,
                                                      const std::string& certificate_pem,
                                                      const std::string& private_key_pem,
                                                      MitmLimits limits = {});

// The listener task: binds, then serves until a stop is requested after `stops_at_start` stops.
asio::awaitable<void> run_mitm_proxy(App& app, std::vector<std::string> domains,
                                     MitmControl& control, SignedCertificateHolder& certificates,
                                     std::uint64_t stops_at_start);

// The commands' bodies.
void start_mitm(App& app, std::vector<std::string> domains, MitmControl& control,
                SignedCertificateHolder& certificates);
void stop_mitm(App& app, MitmControl& control);
bool is_mitm_server_running(App& app, MitmControl& control);

// Closes a running listener and ends its connections on their own loops, without any event;
// returns at once.
void request_mitm_stop(MitmControl& control);

}  // namespace velmora
