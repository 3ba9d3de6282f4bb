#include "base/command.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>

#include "base/logging.h"

namespace velmora {
namespace {

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a text";
    case ArgType::TextList:
      return "a list of texts";
    case ArgType::U16:
      return "an unsigned 16-bit integer";
    case ArgType::U16List:
      return "a list of unsigned 16-bit integers";
    case ArgType::U32:
      return "an unsigned 32-bit integer";
    case ArgType::U64:
      return "an unsigned 64-bit integer";
    case ArgType::I32:
      return "a signed 32-bit integer";
    case ArgType::I64:
      return "a signed 64-bit integer";
    case ArgType::Number:
      return "a number";
    case ArgType::Bool:
      return "true or false";
    case ArgType::Json:
      return "a JSON value";
  }
  return "a value";
}

// Whether an integer JSON value lies in [lo, hi]. Fractions (and floats like 3.0) never count as
// integers.
bool integer_in(const nlohmann::json& v, std::int64_t lo, std::uint64_t hi) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= hi;
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= lo && (i < 0 || static_cast<std::uint64_t>(i) <= hi);
  }
  return false;
}

bool fits(const nlohmann::json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::TextList:
      if (!v.is_array()) return false;
      for (auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case ArgType::U16:
      return integer_in(v, 0, std::numeric_limits<std::uint16_t>::max());
    case ArgType::U16List:
      if (!v.is_array()) return false;
      for (auto& e : v)
        if (!integer_in(e, 0, std::numeric_limits<std::uint16_t>::max())) return false;
      return true;
    case ArgType::U32:
      return integer_in(v, 0, std::numeric_limits<std::uint32_t>::max());
    case ArgType::U64:
      return integer_in(v, 0, std::numeric_limits<std::uint64_t>::max());
    case ArgType::I32:
      return integer_in(v, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
    case ArgType::I64:
      return integer_in(v, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
    case ArgType::Number:
      return v.is_number();
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::Json:
      return true;
  }
  return false;
}

std::string shown(const nlohmann::json& v) {
  std::string s = v.dump();
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return s;
}

}  // namespace

std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const nlohmann::json& args) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& object = args.is_object() ? args : empty;
  for (auto& spec : specs) {
    auto it = object.find(spec.key);
    // Null is absence, except for an argument that takes any JSON value.
    const bool absent = it == object.end() || (it->is_null() && spec.type != ArgType::Json);
    if (absent) {
      if (spec.optional) continue;
      return fmt::format("invalid argument `{}` for command `{}`: {} is required, got {}", spec.key,
                         command, type_name(spec.type), it == object.end() ? "nothing" : "null");
    }
    if (!fits(*it, spec.type))
      return invalid_argument(command, spec.key, type_name(spec.type), *it);
  }
  return std::nullopt;
}

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view expected, const nlohmann::json& got) {
  return fmt::format("invalid argument `{}` for command `{}`: expected {}, got {}", key, command,
                     expected, shown(got));
}

void run_guarded(std::string_view name, const Reply& reply, const std::function<void()>& row) {
  try {
    row();
  } catch (const std::exception& e) {
    log::error("velmora_lib", "Command {} failed unexpectedly: {}", name, e.what());
    reply(fail(fmt::format("Command {} failed unexpectedly: {}", name, e.what())));
  }
}

void serve_row(App& app, std::string_view name, Runs runs, const std::vector<ArgSpec>& specs,
               const nlohmann::json& args, Reply reply, RowRun row) {
  if (auto refused = check_args(name, specs, args)) return reply(fail(*refused));
  if (runs == Runs::Sync) return run_guarded(name, reply, [&] { row(args, reply); });
  app.runtime().post(
      [name = std::string(name), args, reply = std::move(reply), row = std::move(row)] {
        run_guarded(name, reply, [&] { row(args, reply); });
      });
}

const Command* find_command(const CommandTable& table, std::string_view name) {
  for (auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace velmora
