#pragma once
// The blocker's commands: the PAC server, the system proxy switch, the root certificate, the
// certificate issuance and the intercepting proxy.

#include "base/command.h"
#include "blocker/cert_holder.h"
#include "blocker/mitm_proxy.h"
#include "blocker/pac_server.h"

namespace velmora {

// The blocker's process-wide state: the system proxy switch, the two servers and the issued
// certificate.
struct BlockerState {
  ProxySwitch proxy;
  PacServerState pac{proxy};
  SignedCertificateHolder certificates;
  MitmControl mitm;
};

CommandTable blocker_commands(BlockerState& state);

}  // namespace velmora
