#pragma once
// A page's request as the bridge receives it: the JSON text {cmd, args}.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora {

struct PageRequest {
  std::string cmd;
  nlohmann::json args;  // always an object; missing or null arguments are an empty one
};

// The largest request taken: as large as the whole settings store may grow, which no request of
// the program's pages comes near. A larger one is refused before it is parsed (a hundred
// megabytes would take a minute and gigabytes to parse, and could be kept nowhere).
inline constexpr std::size_t kMaxPageRequestBytes = 16 * 1024 * 1024;

// The request, or why it is refused ("invalid request: …").
Result<PageRequest> read_page_request(std::string_view message);

}  // namespace velmora
