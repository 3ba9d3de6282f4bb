#pragma once
// The online commands: the sign-in exchange, the user profile, Slack, the OKR service and the
// music tracks.

#include "base/command.h"
#include "online/slack.h"

namespace velmora {

// The online module's process-wide state.
struct OnlineState {
  online::SlackAddresses slack = online::default_slack_addresses();
};

CommandTable online_commands(OnlineState& state);

}  // namespace velmora
