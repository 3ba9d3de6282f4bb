#pragma once
// The online commands: the sign-in exchange, the user profile, Slack, the OKR service and the
// music tracks.

#include "base/command.h"

namespace velmora {

CommandTable online_commands();

}  // namespace velmora
