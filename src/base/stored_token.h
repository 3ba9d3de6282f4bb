#pragma once
// The bearer tokens the core sends, read from the settings store: the account's access token and
// Slack's. Every caller answers the same text for a token it cannot use.

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/store.h"
#include "base/store_keys.h"

namespace velmora {

// What the empty text counts as. The online services refuse it, as it would go out as a bare
// "Bearer "; the model download and the certificate request send it as stored and leave the
// refusal to the service.
enum class EmptyToken { Sent, Refused };

// The text stored under `key`: "No access token found" when the key is absent, holds anything
// but a text (null after a disconnect, for example), or holds the empty text that `empty` refuses.
Result<std::string> stored_token(const Store& store, EmptyToken empty,
                                 std::string_view key = store_keys::kCorvantiAccessToken);

}  // namespace velmora
