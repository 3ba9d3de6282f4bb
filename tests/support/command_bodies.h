#pragma once
// A command table's bodies by name, for tests that call a module's bodies directly.

#include <map>
#include <string>

#include "base/command.h"

namespace velmora::testing {

using CommandRegistry = std::map<std::string, CommandBody, std::less<>>;

inline CommandRegistry bodies_of(const CommandTable& table) {
  CommandRegistry bodies;
  for (const auto& row : table) bodies.emplace(std::string(row.name), row.body);
  return bodies;
}

}  // namespace velmora::testing
