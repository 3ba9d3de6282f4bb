#include "online/sign_in.h"

#include <fmt/format.h>

#include "base/config.h"
#include "base/http.h"
#include "base/store_keys.h"
#include "online/web_service.h"

namespace velmora::online {

using nlohmann::json;
namespace {

// "OAuth error: …" for a reply that carries `error`, whatever its status.
Error oauth_error(const json& reply) {
  auto error = required_text(reply, "error");
  if (!error) return fail(fmt::format("Failed to parse OAuth error: {}", error.error()));
  auto description = optional_text(reply, "error_description");
  if (!description)
    return fail(fmt::format("Failed to parse OAuth error: {}", description.error()));
  return fail(fmt::format("OAuth error: {} - {}", *error, description->value_or("")));
}

// The access token of a successful reply, after checking every member the reply must have.
struct Tokens {
  std::string access;
  std::optional<std::string> refresh;
};

Result<Tokens> read_token_response(const json& reply) {
  auto checked = [&]() -> Result<Tokens> {
    if (auto record = expect_record(reply, "TokenResponse"); !record) return fail(record.error());
    auto access = required_text(reply, "access_token");
    if (!access) return fail(access.error());
    if (auto type = required_text(reply, "token_type"); !type) return fail(type.error());
    if (auto expires = optional_u64(reply, "expires_in"); !expires) return fail(expires.error());
    auto refresh = optional_text(reply, "refresh_token");
    if (!refresh) return fail(refresh.error());
    if (auto scope = optional_text(reply, "scope"); !scope) return fail(scope.error());
    return Tokens{*access, *refresh};
  }();
  if (!checked) return fail(fmt::format("Parse token response error: {}", checked.error()));
  return checked;
}

Result<json> fetch_account_user(const std::string& access_token) {
  http::Request request;
  request.url = config_value("VITE_OAUTH_URL") + "/api/user";
  request.headers.emplace_back("Content-Type", "application/json");
  request.bearer = access_token;
  auto reply = fetch(request, "Request error: ", "Read error: ");
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status))
    return fail(fmt::format("User info request failed: {}", reply->body));
  return parse_json(reply->body, "Parse user info error: ");
}

}  // namespace

Result<void> exchange_code_for_token(App& app, const std::string& code,
                                     std::chrono::milliseconds time_limit) {
  http::Request request;
  request.method = "POST";
  request.url = config_value("VITE_OAUTH_URL") + "/oauth/token";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_encode({
      {"grant_type", "authorization_code"},
      {"code", code},
      {"redirect_uri", config_value("VITE_REDIRECT_URL")},
      {"client_id", config_value("VITE_OAUTH_CLIENT_ID")},
      {"client_secret", config_value("VITE_OAUTH_CLIENT_SECRET")},
  });
  request.total_timeout = time_limit;

  auto reply = fetch(request, "Request error: ", "Read error: ");
  if (!reply) return fail(reply.error());
  // The body decides before the status: an error object explains a failure better than its code.
  auto parsed = parse_json(reply->body, "Invalid JSON from server: ");
  if (!parsed) return fail(parsed.error());
  if (parsed->is_object() && parsed->contains("error")) return oauth_error(*parsed);
  if (!is_success(reply->status))
    return fail(fmt::format("Token request failed: HTTP {}", http::status_text(reply->status)));
  auto tokens = read_token_response(*parsed);
  if (!tokens) return fail(tokens.error());

  Store& store = app.store();
  // Tokens without their user would later pass for a signed-in account.
  const auto forget_tokens = [&store] {
    store.remove(store_keys::kCorvantiAccessToken);
    store.remove(store_keys::kCorvantiRefreshToken);
  };
  if (auto stored = store.set(store_keys::kCorvantiAccessToken, tokens->access); !stored)
    return stored;
  if (auto stored = store.set(store_keys::kCorvantiRefreshToken,
                              tokens->refresh ? json(*tokens->refresh) : json(nullptr));
      !stored) {
    forget_tokens();
    return stored;
  }

  auto user = fetch_account_user(tokens->access);
  if (!user) {
    forget_tokens();
    return fail(fmt::format("Failed to get user info: {}", user.error()));
  }
  if (auto stored = store.set(store_keys::kUser, std::move(*user)); !stored) {
    forget_tokens();
    return stored;
  }
  return store.save();
}

}  // namespace velmora::online
