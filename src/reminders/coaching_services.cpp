#include "online/profile.h"
#include "reminders/context.h"

namespace velmora::reminders {

// The coach's part stands in until the coach module is linked in: it counts as switched off, so
// the coaching series stops after its first check.
CoachingServices default_coaching_services() {
  auto missing = [](App&, const std::string&, std::optional<std::uint32_t>) -> Result<std::string> {
    return fail("the coach is not part of this build");
  };
  return CoachingServices{
      online::fetch_user_profile,
      [](App&) { return false; },
      missing,
      missing,
  };
}

}  // namespace velmora::reminders
