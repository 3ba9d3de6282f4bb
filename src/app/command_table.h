#pragma once
// The 45 commands the pages can call: names, arguments and where each runs. Sync commands run on
// the UI thread inside the request; async ones run on the shared runtime and reply when they end.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.h"

namespace velmora {

enum class Runs { Sync, Async };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& command_table();

// The command of this exact name (case-sensitive, no trimming), or null.
const CommandSpec* find_command(std::string_view name);

// Empty when `args` fits the command; otherwise the refusal, naming the command and the key.
std::optional<std::string> check_args(const CommandSpec& command, const nlohmann::json& args);

}  // namespace velmora
