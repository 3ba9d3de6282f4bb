#pragma once
// The blocker's commands: the PAC server, the system proxy switch, the root certificate, the
// certificate issuance and the intercepting proxy.

#include <memory>

#include "base/acceptor.h"
#include "base/command.h"
#include "blocker/cert_holder.h"
#include "blocker/mitm_proxy.h"
#include "blocker/pac_server.h"
#include "blocker/root_cert.h"

namespace velmora {

// The blocker's process-wide state: the system proxy switch, the two servers with the one budget
// of descriptors their connections share, the issued certificate, and the root stores' answer
// asked as the program starts.
struct BlockerState {
  std::shared_ptr<DescriptorBudget> descriptors = std::make_shared<DescriptorBudget>();
  ProxySwitch proxy;
  PacServerState pac{proxy, {}, descriptors};
  SignedCertificateHolder certificates;
  EarlyRootCheck early_root;
  MitmControl mitm{descriptors, &proxy};
};

CommandTable blocker_commands(BlockerState& state);

}  // namespace velmora
