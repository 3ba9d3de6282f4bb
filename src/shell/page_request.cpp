#include "shell/page_request.h"

#include <fmt/format.h>

#include "base/json.h"

namespace velmora {

using nlohmann::json;

Result<PageRequest> read_page_request(std::string_view message) {
  if (message.size() > kMaxPageRequestBytes)
    return fail(fmt::format("invalid request: larger than {} MiB", kMaxPageRequestBytes >> 20));
  auto request = parse_json(message);
  if (!request) return fail(fmt::format("invalid request: {}", request.error()));
  const auto cmd = request->find("cmd");
  if (!request->is_object() || cmd == request->end() || !cmd->is_string())
    return fail("invalid request: no command name");
  PageRequest out{cmd->get<std::string>(), json::object()};
  if (const auto args = request->find("args"); args != request->end() && !args->is_null()) {
    if (!args->is_object()) return fail("invalid request: the arguments are not an object");
    out.args = std::move(*args);
  }
  return out;
}

}  // namespace velmora
