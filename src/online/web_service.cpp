#include "online/web_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/config.h"
#include "base/json.h"
#include "base/store_keys.h"
#include "base/stored_token.h"

namespace velmora::online {

using nlohmann::json;

Result<std::string> get_access_token(App& app) {
  return stored_token(app.store(), EmptyToken::Refused);
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

Result<Reply> fetch(const http::Request& request, std::string_view request_prefix,
                    std::string_view read_prefix) {
  Reply reply;
  bool head = false;
  http::StreamHandlers handlers{
      .on_head = [&](long status, std::optional<std::uint64_t>) -> Result<void> {
        head = true;
        reply.status = status;
        return {};
      },
      .on_data = [&](std::string_view piece) -> Result<void> {
        reply.body.append(piece);
        return {};
      },
      .cancelled = {}};
  http::Response whole;
  auto done = http::stream(request, handlers, &whole.headers);
  if (!done) return fail(fmt::format("{}{}", head ? read_prefix : request_prefix, done.error()));
  // The body is text in the charset the reply names, UTF-8 when it names none.
  whole.body = std::move(reply.body);
  reply.body = whole.text();
  return reply;
}

Result<json> parse_json(std::string_view text, std::string_view prefix) {
  auto parsed = velmora::parse_json(text);
  if (!parsed) return fail(fmt::format("{}{}", prefix, parsed.error()));
  return parsed;
}

namespace {

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Error invalid_type(const json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The request both authorized calls share; `organization` only goes to the OKR service.
Result<json> authorized_request(App& app, const std::string& base, std::string_view path,
                                std::string_view method, const std::optional<json>& body,
                                const std::optional<std::string>& organization,
                                std::string_view empty_text,
                                std::chrono::milliseconds total_timeout) {
  auto token = get_access_token(app);
  if (!token) return fail(token.error());

  http::Request request;
  request.url = base + std::string(path);
  const auto verb = upper(method);
  request.method = (verb == "PUT" || verb == "POST" || verb == "DELETE") ? verb : "GET";
  request.bearer = *token;
  request.total_timeout = total_timeout;
  if (organization) request.headers.emplace_back("organizationuuid", *organization);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto reply = fetch(request, "", "");
  if (!reply) return fail(reply.error());
  if (reply->body.empty()) return fail(std::string(empty_text));
  return parse_json(reply->body, "Failed to parse JSON: ");
}

}  // namespace

Result<json> plavex_request(App& app, std::string_view path, std::string_view method,
                            const std::optional<json>& body) {
  std::optional<std::string> organization;
  if (auto stored = app.store().get(store_keys::kOrganization); stored && stored->is_object()) {
    if (auto uuid = stored->find("uuid"); uuid != stored->end() && uuid->is_string())
      organization = uuid->get<std::string>();
  }
  return authorized_request(app, config_value("VITE_PLAVEX_API"), path, method, body, organization,
                            "Empty response body from Plavex API", {});
}

Result<json> tarnwick_request(App& app, std::string_view path, std::string_view method,
                              const std::optional<json>& body,
                              std::chrono::milliseconds total_timeout) {
  return authorized_request(app, config_value("VITE_API_URL"), path, method, body, std::nullopt,
                            "Empty response body from the product API", total_timeout);
}

Result<void> expect_record(const json& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", record));
  return {};
}

Result<std::string> required_text(const json& record, std::string_view key) {
  auto member = record.find(key);
  if (member == record.end()) return fail(fmt::format("missing field `{}`", key));
  if (!member->is_string()) return invalid_type(*member, "a string");
  return member->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& record, std::string_view key) {
  auto member = record.find(key);
  if (member == record.end() || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return invalid_type(*member, "a string");
  return std::optional(member->get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_u64(const json& record, std::string_view key) {
  auto member = record.find(key);
  if (member == record.end() || member->is_null()) return std::optional<std::uint64_t>();
  if (member->is_number_unsigned()) return std::optional(member->get<std::uint64_t>());
  if (member->is_number_integer())
    return fail(fmt::format("invalid value: integer `{}`, expected u64", member->dump()));
  return invalid_type(*member, "u64");
}

}  // namespace velmora::online
