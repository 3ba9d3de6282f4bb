#include "coach/transfer.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "coach/text.h"

namespace velmora::coach {
namespace {

constexpr long kConnectSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr long kStreamBuffer = 512L * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

EasyPtr new_handle(const std::string& url) {
  global_init();
  EasyPtr h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  return h;
}

std::string curl_error(CURLcode code, const char* detail) {
  return *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

size_t append_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct StreamState {
  CURL* handle;
  const http::StreamHandlers* handlers;
  bool head_sent = false;
  std::optional<std::string> stop;  // why a handler stopped the transfer

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    auto r =
        handlers->on_head(status, length < 0 ? std::nullopt : std::optional<std::uint64_t>(length));
    if (!r) stop = r.error();
    return r.ok();
  }
};

size_t stream_piece(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  if (!s->send_head()) return 0;
  auto r = s->handlers->on_data(std::string_view(data, size * n));
  if (!r) {
    s->stop = r.error();
    return 0;
  }
  return size * n;
}

}  // namespace

Result<Reply> fetch(const std::string& method, const std::string& url,
                    const http::Headers& headers) {
  EasyPtr h = new_handle(url);
  if (!h) return fail("cannot start a transfer");
  ListPtr list;
  for (const auto& [name, value] : headers) {
    curl_slist* next = curl_slist_append(list.get(), (name + ": " + value).c_str());
    if (!next) return fail("cannot build the request headers");
    list.release();
    list.reset(next);
  }
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, list.get());
  if (method == "POST") {
    curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, "");
  } else if (method != "GET") {
    curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  Reply reply;
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply.body);
  const CURLcode code = curl_easy_perform(h.get());
  if (code != CURLE_OK) return fail(curl_error(code, detail));
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  const char* type = nullptr;
  curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &type);
  if (type) reply.content_type = type;
  return reply;
}

Result<long> fetch_stream(const std::string& url, const http::StreamHandlers& handlers) {
  EasyPtr h = new_handle(url);
  if (!h) return fail("cannot start a transfer");
  StreamState state{h.get(), &handlers, false, std::nullopt};
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detail);
  // Large pieces: fewer writes and fewer progress events for a model file
  // of gigabytes.
  curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, kStreamBuffer);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, stream_piece);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &state);

  // The multi interface lets us look at the cancel request between waits of
  // at most 100 ms, whether or not data arrives.
  struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h.get()) != CURLM_OK)
    return fail("cannot start a transfer");
  struct Detach {
    CURLM* m;
    CURL* h;
    ~Detach() { curl_multi_remove_handle(m, h); }
  } detach{multi.get(), h.get()};

  CURLcode result = CURLE_OK;
  for (int running = 1; running;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
      return fail("the transfer broke down");
    if (state.stop) break;
    if (!running) break;
    if (handlers.cancelled) {
      if (auto why = handlers.cancelled()) return fail(*why);
    }
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  if (state.stop) return fail(*state.stop);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  if (result != CURLE_OK) return fail(curl_error(result, detail));
  if (!state.send_head()) return fail(*state.stop);  // a reply without a body
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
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

std::string decode_body(const std::string& body, const std::string& content_type) {
  std::string charset;
  std::string lower = content_type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (auto at = lower.find("charset="); at != std::string::npos) {
    charset = lower.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; \t"));
    if (charset.size() >= 2 && charset.front() == '"')
      charset = charset.substr(1, charset.size() - 2);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {  // an undecodable byte
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace velmora::coach
