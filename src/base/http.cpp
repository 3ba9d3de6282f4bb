#include "base/http.h"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/curl_library.h"
#include "base/sockets.h"
#include "base/text.h"

namespace velmora::http {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct MultiDeleter {
  const CurlLibrary* curl;
  void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

// One transfer: the state the libcurl callbacks share with the loop that drives them.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  const Request* request = nullptr;
  const StreamHandlers* handlers = nullptr;  // null: collect the body into `response`
  Response response;
  bool body_started = false;
  std::optional<std::string> stop;  // why a callback or the loop ended the transfer
  bool connected = false;
  std::string location;  // the current reply's Location header
  std::string approved;  // the address the check last took, before connecting to it
  Clock::time_point last_activity = Clock::now();
  curl_off_t moved = 0;  // bytes up and down, as the progress callback last saw them
  // libcurl hands the body over in pieces of at most 16 KiB, however much one read brought. With
  // a larger receive buffer the pieces are gathered here, up to the buffer's size, and go on as
  // one once the read step that brought them ends: a piece is what arrived together.
  std::size_t gather = 0;
  std::string gathered;

  void touch() { last_activity = Clock::now(); }

  // Hands a piece of the body to the handler; false when the handler stopped the transfer.
  bool deliver(std::string_view piece) {
    auto accepted = handlers->on_data(piece);
    if (!accepted) stop = accepted.error();
    return accepted.ok();
  }

  // Hands the gathered body on as one piece.
  bool hand_on() {
    if (gathered.empty()) return true;
    const bool accepted = deliver(gathered);
    gathered.clear();
    return accepted;
  }

  // The head of the final reply is complete once its first body byte arrives, or once the
  // transfer ends without a body; redirect bodies never reach the write callback.
  bool begin_body() {
    if (body_started) return true;
    body_started = true;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (!handlers || !handlers->on_head) return true;
    curl_off_t length = -1;
    curl->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
    auto head = handlers->on_head(response.status, content_length);
    if (!head) stop = head.error();
    return head.ok();
  }
};

// The address a redirect leads to: `location` taken relative to the address it came from, as
// libcurl itself follows it. Empty when it does not parse.
std::string redirect_target(const CurlLibrary& curl, CURL* easy, const std::string& location) {
  char* from = nullptr;
  curl.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &from);
  struct Freed {
    const CurlLibrary* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
    void operator()(char* text) const { curl->free(text); }
  };
  std::unique_ptr<CURLU, Freed> url(curl.url(), Freed{&curl});
  char* to = nullptr;
  if (!url || !from || curl.url_set(url.get(), CURLUPART_URL, from, 0) != CURLUE_OK ||
      curl.url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl.url_get(url.get(), CURLUPART_URL, &to, 0) != CURLUE_OK)
    return {};
  std::unique_ptr<char, Freed> owned(to, Freed{&curl});
  return to;
}

// libcurl follows the Location of any 3xx reply, not only of the usual redirects: a 300 or a 306
// leads it on just the same.
bool is_followed_redirect(long status) {
  return status >= 300 && status < 400;
}

// Asks the request's address check; a refusal stops the transfer with its text.
bool address_allowed(Transfer& transfer, const std::string& url) {
  const auto& check = transfer.request->check_address;
  if (!check) return true;
  if (auto allowed = check(url); !allowed) {
    transfer.stop = allowed.error();
    return false;
  }
  transfer.approved = url;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.touch();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.response.headers.clear();  // a new reply after a redirect or an interim reply
    transfer.location.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
    if (iequals(transfer.response.headers.back().first, "Location"))
      transfer.location = transfer.response.headers.back().second;
  } else if (trim(line).empty() && !transfer.location.empty() && transfer.request->check_address) {
    // The head of a redirect is complete: its target is judged before libcurl connects to it.
    long status = 0;
    transfer.curl->easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_followed_redirect(status) &&
        !address_allowed(transfer,
                         redirect_target(*transfer.curl, transfer.easy, transfer.location)))
      return 0;
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.touch();
  std::string_view piece(data, size * count);
  if (!transfer.begin_body()) return 0;
  if (!transfer.handlers) {
    transfer.response.body.append(piece);
    return piece.size();
  }
  if (transfer.gather > 0) {
    if (transfer.gathered.size() + piece.size() > transfer.gather && !transfer.hand_on()) return 0;
    transfer.gathered.append(piece);
  } else if (transfer.handlers->on_data && !transfer.deliver(piece)) {
    return 0;
  }
  return piece.size();
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (downloaded + uploaded != transfer.moved) {
    transfer.moved = downloaded + uploaded;
    transfer.touch();
  }
  return 0;
}

// Runs once a connection stands, before the request goes out (again after each redirect): the
// stall limit counts from here, so a slow connect is judged by the connect limit alone. An
// address the check took before connecting is not asked again.
int on_connected(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request->check_address) {
    char* url = nullptr;
    transfer.curl->easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url);
    if (const std::string address = url ? url : "";
        address != transfer.approved && !address_allowed(transfer, address))
      return CURL_PREREQFUNC_ABORT;
  }
  transfer.connected = true;
  transfer.moved = 0;
  transfer.touch();
  return CURL_PREREQFUNC_OK;
}

// libcurl's own sockets lack close-on-exec; this one is made with it, so that a program started
// during a transfer does not hold the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  asio::error_code ignored;
  return socket_descriptor(address->family, address->socktype, address->protocol, ignored);
}

long to_ms(std::chrono::milliseconds limit) {
  return static_cast<long>(limit.count());
}

// Applies the request to the handle. `headers` keeps the header list alive for the transfer.
void configure(const CurlLibrary& curl, CURL* easy, const Request& request, Transfer& transfer,
               List& headers, char* error_buffer) {
  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, to_ms(request.connect_timeout));
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, to_ms(request.total_timeout));
  if (request.buffer_size > 0)
    curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  if (request.buffer_size > CURL_MAX_WRITE_SIZE && transfer.handlers &&
      transfer.handlers->on_data) {
    transfer.gather = request.buffer_size;
    transfer.gathered.reserve(request.buffer_size);
  }

  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl.easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);

  auto add = [&curl, &headers](const std::string& line) {
    if (auto* grown = curl.slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  // libcurl keeps a custom Authorization header to the first host (name, port and scheme) when
  // it follows a redirect, which is exactly the rule for bearer tokens.
  if (request.bearer) add("Authorization: Bearer " + *request.bearer);
  add("Expect:");  // no 100-continue round trip for larger bodies

  std::string method = request.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (method == "GET") {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // POST keeps libcurl's own redirect rules (a 303 turns it into GET); any other method is
    // named as such. PUT and POST always carry a length so the server never waits for a body.
    if (method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!request.body.empty() || method == "POST" || method == "PUT") {
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      // Without this libcurl would label every body as a form.
      if (!has_header(request.headers, "Content-Type")) add("Content-Type:");
    }
  }
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
}

std::string describe(const CurlLibrary& curl, CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl.easy_strerror(code);
}

// Drives one transfer to its end, checking the cancel question and the stall limit at least
// every 100 ms. Gives the error text of a failed transfer.
Result<void> run(const Request& request, Transfer& transfer) {
  auto loaded = curl_library();
  if (!loaded) return fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  Easy easy(curl.easy_init(), EasyDeleter{&curl});
  Multi multi(curl.multi_init(), MultiDeleter{&curl});
  if (!easy || !multi) return fail("Failed to create the HTTP client");
  transfer.curl = &curl;
  transfer.easy = easy.get();
  transfer.request = &request;

  if (!address_allowed(transfer, request.url)) return fail(*transfer.stop);

  char error_buffer[CURL_ERROR_SIZE] = {};
  List headers(nullptr, ListDeleter{&curl});
  configure(curl, easy.get(), request, transfer, headers, error_buffer);
  curl.multi_add_handle(multi.get(), easy.get());
  struct Detach {
    const CurlLibrary& curl;
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl.multi_remove_handle(multi, easy); }
  } detach{curl, multi.get(), easy.get()};

  constexpr auto tick = std::chrono::milliseconds(100);
  for (;;) {
    int running = 0;
    if (auto code = curl.multi_perform(multi.get(), &running); code != CURLM_OK)
      return fail(curl.multi_strerror(code));
    if (transfer.gather > 0) (void)transfer.hand_on();
    if (transfer.stop) return fail(*transfer.stop);
    if (running == 0) break;
    if (transfer.handlers && transfer.handlers->cancelled) {
      if (auto reason = transfer.handlers->cancelled()) return fail(*reason);
    }
    auto wait = tick;
    if (transfer.connected) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                        transfer.last_activity);
      if (idle >= request.stall_timeout)
        return fail(fmt::format("Transfer stalled: no data moved for {} milliseconds",
                                request.stall_timeout.count()));
      wait = std::min(wait, request.stall_timeout - idle);
    }
    curl.multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(1, to_ms(wait))),
                    nullptr);
  }

  int queued = 0;
  CURLcode result = CURLE_OK;
  while (CURLMsg* message = curl.multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (transfer.stop) return fail(*transfer.stop);
  if (result != CURLE_OK) return fail(describe(curl, result, error_buffer));
  if (!transfer.begin_body()) return fail(*transfer.stop);
  return {};
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string Response::text() const {
  std::string charset;
  if (auto type = header("Content-Type")) {
    std::string lower = *type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto at = lower.find("charset="); at != std::string::npos) {
      charset = lower.substr(at + 8);
      charset = charset.substr(0, charset.find_first_of("; \t"));
      if (charset.size() >= 2 && charset.front() == '"')
        charset = charset.substr(1, charset.size() - 2);
    }
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  while (in_left > 0) {
    char* next = buffer;
    size_t room = sizeof buffer;
    const size_t converted = iconv(cd, &in, &in_left, &next, &room);
    out.append(buffer, static_cast<size_t>(next - buffer));
    if (converted == static_cast<size_t>(-1) && errno != E2BIG) {  // an undecodable byte
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

Result<Response> send(const Request& request) {
  Transfer transfer;
  if (auto done = run(request, transfer); !done) return fail(done.error());
  return std::move(transfer.response);
}

Result<long> stream(const Request& request, const StreamHandlers& handlers,
                    Headers* reply_headers) {
  Transfer transfer;
  transfer.handlers = &handlers;
  auto done = run(request, transfer);
  if (reply_headers) *reply_headers = std::move(transfer.response.headers);
  if (!done) return fail(done.error());
  return transfer.response.status;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  if (phrase.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, phrase);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::optional<UrlHost> url_host(const std::string& text) {
  auto loaded = curl_library();
  if (!loaded) return std::nullopt;
  const CurlLibrary& curl = **loaded;
  struct Freed {
    const CurlLibrary* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
    void operator()(char* part) const { curl->free(part); }
  };
  std::unique_ptr<CURLU, Freed> url(curl.url(), Freed{&curl});
  if (!url || curl.url_set(url.get(), CURLUPART_URL, text.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool parsed = curl.url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl.url_get(url.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK;
  std::unique_ptr<char, Freed> scheme_text(scheme, Freed{&curl}), host_text(host, Freed{&curl});
  if (!parsed || !host || !*host) return std::nullopt;
  return UrlHost{scheme, host};
}

}  // namespace velmora::http
