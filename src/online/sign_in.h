#pragma once
// The last step of sign-in: trading the authorization code for the account's tokens and storing
// them with the account's user record.

#include <chrono>
#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora::online {

// The token request must not wait forever on an account service that never answers.
inline constexpr std::chrono::milliseconds kTokenRequestLimit = std::chrono::seconds(30);

// Stores `corvanti_access_token`, `corvanti_refresh_token` and `user`, then saves the store.
// When the user record cannot be fetched the tokens are taken out again, so that no token stays
// behind without its user. `time_limit` bounds the token request.
Result<void> exchange_code_for_token(App& app, const std::string& code,
                                     std::chrono::milliseconds time_limit = kTokenRequestLimit);

}  // namespace velmora::online
