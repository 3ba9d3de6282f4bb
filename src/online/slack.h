#pragma once
// Slack: the authorization page, the exchange of a second launch's key for the user's Slack token,
// and the busy status set while a focus session runs.

#include <cstdint>
#include <string>
#include <vector>

#include "base/app.h"
#include "base/result.h"

namespace velmora::online {

// Where Slack lives: its Web API and its web site with the authorization page (bases without a
// trailing "/"). Settings of the installation; a development build points them at the sandbox.
struct SlackAddresses {
  std::string api;
  std::string site;
};
SlackAddresses default_slack_addresses();

// Opens Slack's authorization page in the browser; answers "Opened Slack OAuth".
Result<std::string> open_slack_oauth(App& app, const SlackAddresses& slack,
                                     const std::string& client_id, const std::string& redirect_uri,
                                     const std::string& user_scope);

// Sets the "Velmora" status until `duration` seconds from now; answers Slack's reply body.
Result<std::string> set_presence(App& app, const SlackAddresses& slack, std::uint64_t duration);

// What a second launch's Slack key led to.
enum class SlackExchange {
  NoKey,    // the arguments hold no key: nothing was sent
  Refused,  // the product API refused the key: nothing was stored
  Stored,   // the token was stored and saved
};

// Trades the key of a second launch's arguments for the Slack token, stores it and tells the
// pages with `slack-token-updated`. Logs its failures and refusals. Blocks until done: the
// second-instance handler runs it on the shared runtime.
Result<SlackExchange> exchange_slack_token(App& app, const std::vector<std::string>& args);

}  // namespace velmora::online
