#include "app/coaching_services.h"

#include "coach/coaching.h"
#include "coach/model.h"
#include "online/profile.h"

namespace velmora {

reminders::CoachingServices default_coaching_services() {
  return reminders::CoachingServices{
      online::fetch_user_profile,
      coach::is_ai_enabled,
      coach::generate_encourage_start_message,
      coach::generate_encourage_next_day_message,
  };
}

}  // namespace velmora
