// The pages call the core through typed wrappers (web/src/platform/commands.ts). A wrapper whose
// name the core does not answer would only fail in a user's hands, so the wrappers' list of names
// must be exactly the names of the program's command table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_table.h"

namespace velmora {
namespace {

// The quoted names between the "command-names" markers of the wrapper module.
std::multiset<std::string> wrapper_names(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto begin = all.find("// command-names:begin");
  const auto end = all.find("// command-names:end");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    throw std::runtime_error("no command-names block in " + path);
  const std::string block = all.substr(begin, end - begin);
  std::multiset<std::string> names;
  static const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), quoted);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(FrontEndCommands, WrappersNameExactlyTheCommandsOfTheTable) {
  const auto wrappers = wrapper_names(VELMORA_SOURCE_DIR "/web/src/platform/commands.ts");
  ProgramState state;
  const auto commands = compose_commands(state);
  std::multiset<std::string> table;
  for (auto& command : commands) table.insert(std::string(command.name));

  for (auto& name : wrappers) {
    EXPECT_EQ(wrappers.count(name), 1u) << "the wrappers name " << name << " more than once";
    EXPECT_NE(find_command(commands, name), nullptr)
        << "the wrappers call " << name << ", which the program does not answer";
  }
  for (auto& name : table)
    EXPECT_EQ(wrappers.count(name), 1u) << "the command " << name << " has no wrapper";
  EXPECT_EQ(wrappers.size(), table.size());
}

}  // namespace
}  // namespace velmora
