#pragma once
// The signed-in user's profile from the product API (`UserProfile`): `who_am_i` answers it and the
// coaching jobs read the name and today's completed sessions from it.

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/app.h"
#include "base/result.h"

namespace velmora::online {

// GET /api/v1/user with the account's token; the reply body as JSON whatever its status.
// Failures: "No access token found" (nothing is sent), the HTTP client's text, an empty-body text,
// "Failed to parse JSON: {}". Every call ends: the client's connect and stall limits end a server
// that stops answering, and `time_limit` (when not zero) bounds the whole call.
Result<nlohmann::json> fetch_user_profile(App& app, std::chrono::milliseconds time_limit = {});

}  // namespace velmora::online
