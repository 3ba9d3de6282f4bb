#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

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

int nesting_depth(const json& value) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> to_visit{{&value, 0}};
  while (!to_visit.empty()) {
    const auto [at, around] = to_visit.back();
    to_visit.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, around + 1);
    for (const auto& inner : *at) to_visit.emplace_back(&inner, around + 1);
  }
  return deepest;
}

}  // namespace velmora
