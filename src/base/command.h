#pragma once
// What a command body sees: its already checked arguments and the program. Each feature module
// binds its bodies to the command names in its own register_*_commands function.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

enum class ArgType { Text, TextList, U16, U32, U64, I32, I64, Json };

// The arguments of one request, checked against the command table before the body runs, so the
// readers below cannot fail for a required key.
class Args {
 public:
  explicit Args(const nlohmann::json& object) : object_(object) {}

  std::string text(std::string_view key) const { return at(key).get<std::string>(); }
  std::vector<std::string> texts(std::string_view key) const {
    return at(key).get<std::vector<std::string>>();
  }
  std::uint16_t u16(std::string_view key) const { return at(key).get<std::uint16_t>(); }
  std::uint32_t u32(std::string_view key) const { return at(key).get<std::uint32_t>(); }
  std::uint64_t u64(std::string_view key) const { return at(key).get<std::uint64_t>(); }
  std::int32_t i32(std::string_view key) const { return at(key).get<std::int32_t>(); }
  std::int64_t i64(std::string_view key) const { return at(key).get<std::int64_t>(); }
  const nlohmann::json& json(std::string_view key) const { return at(key); }

  // An optional argument: missing and null are both absent.
  bool has(std::string_view key) const {
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
  }
  std::optional<std::string> opt_text(std::string_view key) const {
    return has(key) ? std::optional(text(key)) : std::nullopt;
  }
  std::optional<std::uint32_t> opt_u32(std::string_view key) const {
    return has(key) ? std::optional(u32(key)) : std::nullopt;
  }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const {
    return has(key) ? std::optional(u64(key)) : std::nullopt;
  }

 private:
  const nlohmann::json& at(std::string_view key) const { return *object_.find(key); }
  const nlohmann::json& object_;
};

struct CommandCall {
  App& app;
  Args args;
  std::string window;  // the calling window's label
};

// A body's reply: the JSON value, or the error text the page receives unchanged.
using CommandBody = std::function<Result<nlohmann::json>(CommandCall&)>;

// How a command's outcome travels back to the page.
using Reply = std::function<void(Result<nlohmann::json>)>;

using CommandRegistry = std::map<std::string, CommandBody, std::less<>>;

// Each feature module binds the bodies of its commands.
void register_core_commands(CommandRegistry& registry);
void register_online_commands(CommandRegistry& registry);
void register_blocker_commands(CommandRegistry& registry);
void register_coach_commands(CommandRegistry& registry);

}  // namespace velmora
