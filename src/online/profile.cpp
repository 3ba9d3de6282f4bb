#include "online/profile.h"

#include "online/web_service.h"

namespace velmora::online {

Result<nlohmann::json> fetch_user_profile(App& app, std::chrono::milliseconds time_limit) {
  return tarnwick_request(app, "/api/v1/user", "GET", std::nullopt, time_limit);
}

}  // namespace velmora::online
