#pragma once
// The reminder jobs' coaching services, served by the account and coach modules: the jobs stand
// on the ground alone and are handed these at start.

#include "reminders/context.h"

namespace velmora {

reminders::CoachingServices default_coaching_services();

}  // namespace velmora
