#pragma once
// The one HTTP client of the program, on libcurl. Every call makes its own handle and drops it at
// the end. Every call has a connect limit and a stall limit (a transfer that moves no byte for too
// long is abandoned), redirects are followed at most 10 times and only over http and https, and a
// bearer token is never carried to another host than the one it was given for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                   // sent as is; set Content-Type in `headers`
  std::optional<std::string> bearer;  // "Authorization: Bearer <token>" for the first host only
  // Whole-call limit; zero means none beyond the connect and stall limits.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  // Asked with every address the request is sent to, the first and each redirect's, before any
  // connection to it is made; an error stops the transfer with its text. Unset: any http or https
  // address is taken.
  std::function<Result<void>(const std::string& url)> check_address;
  // The receive buffer: the most one read from the connection takes, and so the largest piece
  // `stream` hands on (what arrived together, up to this size); zero keeps libcurl's 16 KiB. A
  // large one moves large files with far fewer system calls and pieces.
  std::size_t buffer_size = 0;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final reply, names as sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body as UTF-8, decoded by the charset its Content-Type names (UTF-8 when it names none or
  // one the system does not know), each undecodable byte replaced by U+FFFD.
  std::string text() const;
};

// Sends the request and reads the whole reply. The error is the client's description of a
// transport failure (no reply head arrived, or the body broke off).
Result<Response> send(const Request& request);

// Streams a reply body. `on_head` gets the status and the Content-Length (when the reply has
// one) before any body byte; `on_data` gets each piece as it arrives. Either returns an error text
// to stop the transfer with it. `cancelled` is asked at least every 100 ms, also while no data
// arrives; when it answers a text the transfer stops with that text.
struct StreamHandlers {
  std::function<Result<void>(long status, std::optional<std::uint64_t> content_length)> on_head;
  std::function<Result<void>(std::string_view piece)> on_data;
  std::function<std::optional<std::string>()> cancelled;
};
// `reply_headers`, when given, receives the headers of the final reply (also when the transfer
// failed after they arrived), so that a caller can read the body's charset.
Result<long> stream(const Request& request, const StreamHandlers& handlers,
                    Headers* reply_headers = nullptr);

// "404 Not Found"-style text for an HTTP status: the code and its standard reason phrase, or the
// code alone when the status has none.
std::string status_text(long status);
// The standard reason phrase, or empty.
std::string_view reason_phrase(long status);

// application/x-www-form-urlencoded, each name and value percent-encoded ("+" becomes %2B).
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The scheme and host of an address that carries a scheme of its own, the host in punycode; empty
// for anything else ("example.com:8080" parses as the scheme "example.com" with no host), and when
// libcurl, which parses it, cannot be loaded (logged once).
struct UrlHost {
  std::string scheme;
  std::string host;
};
std::optional<UrlHost> url_host(const std::string& text);

// Every byte but the letters, digits and "-", ".", "_", "~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace velmora::http
