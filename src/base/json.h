#pragma once
// Reading JSON that comes from outside: a page's request, a service's reply, a file on disk, a
// line of a program we started. The library parses without recursion, but copying, printing and
// comparing a value recurse once per level of nesting, so a document nested a hundred thousand
// deep would end the program wherever it went next (a store save, an event, a log line). Such a
// document is refused while it is parsed, before any of it is kept.

#include <nlohmann/json.hpp>

#include <istream>
#include <string_view>

#include "base/result.h"

namespace velmora {

// The deepest nesting of arrays and objects taken; the program's own documents need a handful.
inline constexpr int kMaxJsonDepth = 128;

// The parsed value, or the parser's message; a document nested deeper than kMaxJsonDepth fails
// with "the JSON is nested deeper than 128 levels".
Result<nlohmann::json> parse_json(std::string_view text);
Result<nlohmann::json> parse_json(std::istream& in);

// How many arrays and objects deep `value` nests: 0 for a number or a text, 1 for [] or {"a": 1},
// 2 for [[]]. Walks without recursion, so it may be asked of any value.
int nesting_depth(const nlohmann::json& value);

}  // namespace velmora
