#pragma once
// The coach's HTTP transfers on libcurl: one small request with its whole
// reply, and one streamed download. They follow the interface agreed for the
// program's shared client (online/http/http.h) so they can move onto it.

#include <optional>
#include <string>
#include <string_view>

#include "online/http/http.h"
#include "shell/result.h"

namespace velmora::coach {

struct Reply {
  long status = 0;
  std::string content_type;  // empty when the reply has none
  std::string body;
};

// Sends `method` to `url` and reads the whole reply. The error is libcurl's
// description of why no reply (or no whole body) arrived.
Result<Reply> fetch(const std::string& method, const std::string& url,
                    const http::Headers& headers);

// GET `url`, handing the status and each piece of the body to `handlers` as
// they arrive; `cancelled` is asked every 100 ms, also while nothing arrives.
// A transfer that moves no byte for a minute is abandoned.
Result<long> fetch_stream(const std::string& url, const http::StreamHandlers& handlers);

// The standard reason phrase of an HTTP status, or empty.
std::string_view reason_phrase(long status);

// The body as UTF-8, decoded by the charset the Content-Type names (UTF-8
// when none), with undecodable bytes replaced by U+FFFD.
std::string decode_body(const std::string& body, const std::string& content_type);

}  // namespace velmora::coach
