#pragma once
// The intercepting proxy's listener on 127.0.0.1:50000 and its control: start, stop, status.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/acceptor.h"
#include "base/app.h"
#include "base/result.h"
#include "base/server_control.h"
#include "blocker/cert_holder.h"
#include "blocker/mitm_connection.h"
#include "blocker/proxy_switch.h"

namespace velmora {

// The process-wide state of the proxy. Tests make their own, with port 0 for an ephemeral port.
// Its end stops a listener still running.
struct MitmControl {
  // The connections take their descriptors from `descriptors`, which the program shares with the
  // PAC server. `proxy`, where there is one, is the system proxy switch that leads blocked hosts
  // here: it hears when the proxy starts, listens, fails or is stopped.
  explicit MitmControl(
      std::shared_ptr<DescriptorBudget> descriptors = std::make_shared<DescriptorBudget>(),
      ProxySwitch* proxy = nullptr);
  std::uint16_t port = 50000;
  // The deadlines of a connection's stages.
  MitmLimits limits;
  // The proxy's share of the descriptors it shares with the PAC server (which has the rest), and
  // the part of it that tunnels may hold: the rest stays for the requests still to come.
  double descriptor_share = 7.0 / 8;
  double tunnel_share = 1.0 / 2;
  const std::shared_ptr<DescriptorBudget> descriptors;
  ProxySwitch* const proxy;
  // A start while a listener serves takes its place: the old listener closes and the new one binds
  // the port once it is free, with the new domain list and certificate.
  ServerControl server;

  bool running() const { return server.running(); }
  // The port actually bound (differs from `port` only for port 0).
  std::uint16_t bound_port() const { return server.port(); }
};

// Builds the per-run objects from an issued pair; the error is OpenSSL's text.
Result<std::shared_ptr<const MitmRun>> build_mitm_run(const std::vector<std::string>& domains,
                                                      const std::string& certificate_pem,
                                                      const std::string& private_key_pem,
                                                      MitmLimits limits = {});

// The commands' bodies. A start that fails (no certificate, a port held by another program) says
// so to the pages with `mitm_server_running` false.
void start_mitm(App& app, std::vector<std::string> domains, MitmControl& control,
                SignedCertificateHolder& certificates);
void stop_mitm(App& app, MitmControl& control);
bool is_mitm_server_running(App& app, MitmControl& control);

// Closes a running listener and ends its connections on their own loops, without any event;
// returns at once.
void request_mitm_stop(MitmControl& control);

}  // namespace velmora
