#pragma once
// What every call of the account and online services shares: the access token from the settings
// store, the authorized JSON requests to the product API and the OKR service, and reading a reply
// whole with the failure texts of the caller.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/http.h"
#include "base/result.h"

namespace velmora::online {

// The account's access token from `corvanti_access_token`: "No access token found" when the key
// is missing, holds no string, or holds the empty string (which would go out as a bare "Bearer ").
Result<std::string> get_access_token(App& app);

// An authorized JSON request to the OKR service (with the `organizationuuid` header when the
// stored organisation has a uuid) and to the product API. The status is not examined: any reply
// whose body is JSON is the result. Both have the client's connect and stall limits;
// `total_timeout` bounds the whole call as well (zero: no bound beyond those).
Result<nlohmann::json> plavex_request(App& app, std::string_view path, std::string_view method,
                                      const std::optional<nlohmann::json>& body);
Result<nlohmann::json> tarnwick_request(App& app, std::string_view path, std::string_view method,
                                        const std::optional<nlohmann::json>& body,
                                        std::chrono::milliseconds total_timeout = {});

// A reply read whole.
struct Reply {
  long status = 0;
  std::string body;
};

// Sends `request` and reads the reply, its body decoded to UTF-8 by the charset the reply names
// (undecodable bytes become U+FFFD). A failure before the reply head arrives is given as
// `request_prefix` + the client's text, one while reading the body as `read_prefix` + the text.
Result<Reply> fetch(const http::Request& request, std::string_view request_prefix,
                    std::string_view read_prefix);

bool is_success(long status);

// Parses a reply body; a failure is `prefix` + the parser's message.
Result<nlohmann::json> parse_json(std::string_view text, std::string_view prefix);

// Reading a reply as a record of named members. The texts name what was wrong the way the
// parser does: "invalid type: null, expected struct TokenResponse", "missing field `token`".
Result<void> expect_record(const nlohmann::json& value, std::string_view record);
Result<std::string> required_text(const nlohmann::json& record, std::string_view key);
// Absent and null are both none.
Result<std::optional<std::string>> optional_text(const nlohmann::json& record,
                                                 std::string_view key);
Result<std::optional<std::uint64_t>> optional_u64(const nlohmann::json& record,
                                                  std::string_view key);

}  // namespace velmora::online
