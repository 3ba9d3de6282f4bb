#pragma once
// The last step of sign-in: trading the authorization code for the account's tokens and storing
// them with the account's user record.

#include <string>

#include "shell/app.h"
#include "shell/result.h"

namespace velmora::online {

// Stores `corvanti_access_token`, `corvanti_refresh_token` and `user`, then saves the store.
Result<void> exchange_code_for_token(App& app, const std::string& code);

}  // namespace velmora::online
