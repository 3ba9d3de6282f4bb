#include "reminders/context.h"

namespace velmora::reminders {

// Stand-ins until the account and coach modules are linked in: the coach counts as switched off,
// so the coaching series stops after its first check.
CoachingServices default_coaching_services() {
  auto missing = [](App&, const std::string&, std::optional<std::uint32_t>) -> Result<std::string> {
    return fail("the coach is not part of this build");
  };
  return CoachingServices{
      [](App&) -> Result<nlohmann::json> { return fail("the profile is not part of this build"); },
      [](App&) { return false; },
      missing,
      missing,
  };
}

}  // namespace velmora::reminders
