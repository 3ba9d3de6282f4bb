#include "base/json.h"

#include <fmt/format.h>

namespace velmora {
namespace {

using nlohmann::json;

struct TooDeep {};

// Asked as each value begins, before it is built: `depth` counts the arrays and objects around it.
bool refuse_deep(int depth, json::parse_event_t event, json&) {
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
      depth >= kMaxJsonDepth)
    throw TooDeep{};
  return true;
}

template <class Input>
Result<json> parse(Input&& input) {
  try {
    return json::parse(std::forward<Input>(input), refuse_deep);
  } catch (const TooDeep&) {
    return fail(fmt::format("the JSON is nested deeper than {} levels", kMaxJsonDepth));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<json> parse_json(std::string_view text) {
  return parse(text);
}

Result<json> parse_json(std::istream& in) {
  return parse(in);
}

}  // namespace velmora
