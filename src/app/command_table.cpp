#include "app/command_table.h"

#include "online/commands.h"

namespace velmora {
namespace {

// Commands whose behaviour belongs to the program rather than to a feature module.
CommandTable app_commands() {
  return {
      {"authenticate",
       Runs::Sync,
       {},
       [](CommandCall&) -> Result<nlohmann::json> { return nlohmann::json("Hello auth2"); }},
  };
}

void append(CommandTable& table, CommandTable rows) {
  for (auto& row : rows) table.push_back(std::move(row));
}

}  // namespace

CommandTable compose_commands(ProgramState& state) {
  CommandTable table;
  append(table, core_commands(state.core));
  append(table, app_commands());
  append(table, online_commands(state.online));
  append(table, blocker_commands(state.blocker));
  append(table, coach_commands(state.coach));
  return table;
}

}  // namespace velmora
