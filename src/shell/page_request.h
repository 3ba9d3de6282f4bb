#pragma once
// A page's request as the bridge receives it: the JSON text {cmd, args}.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora {

struct PageRequest {
  std::string cmd;
  nlohmann::json args;  // always an object; missing or null arguments are an empty one
};

// The request, or why it is refused ("invalid request: …").
Result<PageRequest> read_page_request(std::string_view message);

}  // namespace velmora
