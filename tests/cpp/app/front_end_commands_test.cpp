// The pages reach the core through typed wrappers: one per command (web/src/platform/commands.ts)
// and one per event the core sends (web/src/platform/events.ts). A wrapper whose name the core
// does not answer or send would only fail in a user's hands, so the names the wrappers use must be
// exactly the names of the program's command table and of its list of events.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_table.h"

namespace velmora {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names caught by `pattern` between the "<marker>:begin" and "<marker>:end" comments of a
// front-end module. Each `call` in the block (the wrappers' one form) must yield a name, so a
// wrapper written some other way cannot slip past the comparison.
std::multiset<std::string> marked_names(const std::string& path, const std::string& marker,
                                        const std::regex& pattern, const std::string& call) {
  const std::string all = read_text(path);
  const auto begin = all.find("// " + marker + ":begin");
  const auto end = all.find("// " + marker + ":end");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    throw std::runtime_error("no " + marker + " block in " + path);
  const std::string block = all.substr(begin, end - begin);
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), pattern);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  std::size_t calls = 0;
  for (auto at = block.find(call); at != std::string::npos; at = block.find(call, at + 1)) ++calls;
  EXPECT_EQ(calls, names.size()) << "a wrapper in " << path << " names no quoted " << marker;
  return names;
}

// A command wrapper is `call<Reply>('name', …)`; the reply type may itself hold quotes and angle
// brackets.
std::multiset<std::string> wrapper_names(const std::string& path) {
  static const std::regex named(R"(\bcall<[\s\S]*?>\(\s*'([^']*)')");
  return marked_names(path, "command-names", named, "call<");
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

// The event names the core declares (`inline constexpr std::string_view kName = "name";`).
std::multiset<std::string> core_event_names(const std::string& path) {
  const std::string all = read_text(path);
  static const std::regex declared(R"re(std::string_view\s+k\w+\s*=\s*"([^"]*)")re");
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), declared);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(FrontEndCommands, EventWrappersNameExactlyTheEventsOfTheCore) {
  static const std::regex named(R"(\bevent<[\s\S]*?>\(\s*'([^']*)')");
  const auto wrappers = marked_names(VELMORA_SOURCE_DIR "/web/src/platform/events.ts",
                                     "core-events", named, "event<");
  const auto core = core_event_names(VELMORA_SOURCE_DIR "/src/base/events.h");
  ASSERT_FALSE(core.empty());

  for (auto& name : wrappers) {
    EXPECT_EQ(wrappers.count(name), 1u)
        << "the wrappers name the event " << name << " more than once";
    EXPECT_EQ(core.count(name), 1u)
        << "the pages wait for " << name << ", which the core never sends";
  }
  for (auto& name : core)
    EXPECT_EQ(wrappers.count(name), 1u) << "the core sends " << name << ", which has no wrapper";
}

}  // namespace
}  // namespace velmora
