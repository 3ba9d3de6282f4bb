#include "online/slack.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "base/config.h"
#include "base/events.h"
#include "base/http.h"
#include "base/logging.h"
#include "base/store_keys.h"
#include "base/stored_token.h"
#include "online/web_service.h"

namespace velmora::online {

using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "velmora_lib";

std::uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The status, members in Slack's documented order.
std::string slack_status(std::uint64_t duration) {
  const auto now = now_seconds();
  const auto expiration = duration > std::numeric_limits<std::uint64_t>::max() - now
                              ? std::numeric_limits<std::uint64_t>::max()
                              : now + duration;
  nlohmann::ordered_json status;
  status["status_text"] = "Velmora";
  status["status_emoji"] = ":zap:";
  status["status_expiration"] = expiration;
  return status.dump();
}

Result<std::string> read_slack_token(const std::string& body) {
  auto parsed = parse_json(body, "Failed to parse JSON: ");
  if (!parsed) return fail(parsed.error());
  auto token = [&]() -> Result<std::string> {
    if (auto record = expect_record(*parsed, "SlackTokenResponse"); !record)
      return fail(record.error());
    return required_text(*parsed, "slack_token");
  }();
  if (!token) return fail(fmt::format("Failed to parse JSON: {}", token.error()));
  return token;
}

// The exchange itself; the caller logs its error text.
Result<SlackExchange> trade_key(App& app, const std::string& key) {
  auto access_token = get_access_token(app);
  if (!access_token) return fail(access_token.error());

  http::Request request;
  request.url =
      config_value("VITE_API_URL") + "/api/v1/token/slack?token=" + http::percent_encode(key);
  request.headers.emplace_back("Content-Type", "application/json");
  request.bearer = *access_token;
  // A body that breaks off is judged like one that does not parse.
  auto reply = fetch(request, "Request error: ", "Failed to parse JSON: ");
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status)) {
    log::warn(kLogTarget, "Slack token exchange refused: HTTP {}",
              http::status_text(reply->status));
    return SlackExchange::Refused;
  }
  auto slack_token = read_slack_token(reply->body);
  if (!slack_token) return fail(slack_token.error());

  if (auto stored = app.store().set(store_keys::kSlackAccessToken, *slack_token); !stored)
    return fail(stored.error());
  if (auto saved = app.store().save(); !saved) return fail(saved.error());
  app.emit_via_main(events::kSlackTokenUpdated, json{{"token", "example"}});
  return SlackExchange::Stored;
}

}  // namespace

SlackAddresses default_slack_addresses() {
  return {VELMORA_DEFAULT_SLACK_API, VELMORA_DEFAULT_SLACK_SITE};
}

Result<std::string> open_slack_oauth(App& app, const SlackAddresses& slack,
                                     const std::string& client_id, const std::string& redirect_uri,
                                     const std::string& user_scope) {
  // The values go in as the settings page gives them; Slack reads them that way.
  const auto url = fmt::format("{}/oauth/v2/authorize?client_id={}&user_scope={}&redirect_uri={}",
                               slack.site, client_id, user_scope, redirect_uri);
  if (!app.open_url(url)) return fail("Failed to open browser");
  return std::string("Opened Slack OAuth");
}

Result<std::string> set_presence(App& app, const SlackAddresses& slack, std::uint64_t duration) {
  auto token = stored_token(app.store(), EmptyToken::Refused, store_keys::kSlackAccessToken);
  if (!token) return fail(token.error());

  http::Request request;
  request.method = "POST";
  request.url = slack.api + "/api/users.profile.set";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_encode({{"profile", slack_status(duration)}});
  request.bearer = *token;
  auto reply = fetch(request, "", "");
  if (!reply) return fail(reply.error());
  // Slack answers 200 for refusals too; only its own verdict counts.
  if (reply->body.find(R"("ok":true)") == std::string::npos)
    return fail(fmt::format("Slack API error: {}", reply->body));
  return std::move(reply->body);
}

Result<SlackExchange> exchange_slack_token(App& app, const std::vector<std::string>& args) {
  auto key = extract_key_param(args);
  if (!key) return SlackExchange::NoKey;
  auto outcome = trade_key(app, *key);
  if (!outcome) log::error(kLogTarget, "Failed to exchange token: {}", outcome.error());
  return outcome;
}

}  // namespace velmora::online
