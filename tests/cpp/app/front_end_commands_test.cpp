// The pages reach the core through typed wrappers: one per command (web/src/platform/commands.ts)
// and one per event the core or the shell sends (web/src/platform/events.ts), and they name the
// settings store's keys through one typed map (web/src/platform/storeKeys.ts). A wrapper whose
// name the program does not answer or send, or a key the two sides spell apart, would only fail in
// a user's hands, so the names the pages use must be exactly the names of the program's command
// table, of its lists of events and of the store keys it shares.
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

// The text between the "<marker>:begin" and "<marker>:end" comments of a source file.
std::string marked_block(const std::string& path, const std::string& marker) {
  const std::string all = read_text(path);
  const auto begin = all.find("// " + marker + ":begin");
  const auto end = all.find("// " + marker + ":end");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    throw std::runtime_error("no " + marker + " block in " + path);
  return all.substr(begin, end - begin);
}

// The first group of every match of `pattern` in `text`.
std::multiset<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

// The names caught by `pattern` in the `marker` block of a front-end module. Each `call` in the
// block (the wrappers' one form) must yield a name, so a wrapper written some other way cannot
// slip past the comparison.
std::multiset<std::string> marked_names(const std::string& path, const std::string& marker,
                                        const std::regex& pattern, const std::string& call) {
  const std::string block = marked_block(path, marker);
  const auto names = matches(block, pattern);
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

// The names a C++ header declares (`inline constexpr std::string_view kName = "name";`).
std::multiset<std::string> declared_names(const std::string& text) {
  static const std::regex declared(R"re(std::string_view\s+k\w+\s*=\s*"([^"]*)")re");
  return matches(text, declared);
}

// The event wrappers of one block of events.ts hold exactly the events `sender` declares.
void expect_event_wrappers_match(const std::string& marker, const std::string& header,
                                 const std::string& sender) {
  static const std::regex named(R"(\bevent<[\s\S]*?>\(\s*'([^']*)')");
  const auto wrappers =
      marked_names(VELMORA_SOURCE_DIR "/web/src/platform/events.ts", marker, named, "event<");
  const auto sent = declared_names(read_text(header));
  ASSERT_FALSE(sent.empty());

  for (auto& name : wrappers) {
    EXPECT_EQ(wrappers.count(name), 1u)
        << "the wrappers name the event " << name << " more than once";
    EXPECT_EQ(sent.count(name), 1u)
        << "the pages wait for " << name << ", which the " << sender << " never sends";
  }
  for (auto& name : sent)
    EXPECT_EQ(wrappers.count(name), 1u)
        << "the " << sender << " sends " << name << ", which has no wrapper";
}

TEST(FrontEndCommands, EventWrappersNameExactlyTheEventsOfTheCore) {
  expect_event_wrappers_match("core-events", VELMORA_SOURCE_DIR "/src/base/events.h", "core");
}

TEST(FrontEndCommands, ShellEventWrappersNameExactlyTheEventsOfTheShell) {
  expect_event_wrappers_match("shell-events", VELMORA_SOURCE_DIR "/src/shell/shell_events.h",
                              "shell");
}

// The keys of the pages' typed store map (the members of `interface StoreValues`, quoted or not).
std::set<std::string> page_store_keys(const std::string& path) {
  const std::string all = read_text(path);
  const auto begin = all.find("export interface StoreValues {");
  const auto end = all.find("\n}", begin);
  if (begin == std::string::npos || end == std::string::npos)
    throw std::runtime_error("no interface StoreValues in " + path);
  static const std::regex member(R"((?:^|\n)\s*'?([\w-]+)'?\??:)");
  const auto keys = matches(all.substr(begin, end - begin), member);
  return {keys.begin(), keys.end()};
}

// A key the core shares is typed for the pages under the same spelling, and a key the core keeps
// to itself is one no page names (else it is shared and belongs with the others).
TEST(FrontEndCommands, StoreKeysTheCoreSharesAreThePagesKeys) {
  const auto pages = page_store_keys(VELMORA_SOURCE_DIR "/web/src/platform/storeKeys.ts");
  const std::string header = VELMORA_SOURCE_DIR "/src/base/store_keys.h";
  const auto core = declared_names(read_text(header));
  const auto core_only = declared_names(marked_block(header, "core-only"));
  ASSERT_FALSE(pages.empty());
  ASSERT_FALSE(core_only.empty());
  ASSERT_GT(core.size(), core_only.size());

  for (auto& key : core) {
    EXPECT_EQ(core.count(key), 1u) << "the core names the key " << key << " more than once";
    if (core_only.contains(key))
      EXPECT_FALSE(pages.contains(key))
          << "the pages use " << key << ", which the core counts as its own alone";
    else
      EXPECT_TRUE(pages.contains(key))
          << "the core shares the key " << key << ", which the pages do not type";
  }
}

}  // namespace
}  // namespace velmora
