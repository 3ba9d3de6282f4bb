#pragma once
// The per-window permissions of the shell's facility commands ("plugin:<facility>|<command>"):
// which window may call which command, and the allow-lists some facilities check their arguments
// against. The program's own commands are open to every window and are not checked here.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

class Acl {
 public:
  // From config/permissions.json.
  static Result<Acl> parse(std::string_view text);

  // Whether the window `label` may call `command` (a full "plugin:…|…" name). Refusals:
  // "Command {} not allowed by ACL" for a command of a known facility that no grant gives this
  // window, "Command {} not found" for a facility nobody provides.
  Result<void> check(std::string_view command, std::string_view label) const;

  // A facility's allow-list ("fs": path patterns, "opener": URL patterns).
  const std::vector<std::string>& scope(std::string_view facility) const;

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>>
      allowed_;  // command → window labels
  std::set<std::string, std::less<>> facilities_;
  std::map<std::string, std::vector<std::string>, std::less<>> scopes_;
};

// The facility of a "plugin:<facility>|<command>" name, or empty for any other name.
std::string_view facility_of(std::string_view command);

// Whether `url` matches one of the opener's patterns ("https://*", "mailto:*": a fixed prefix
// followed by anything). Compared without regard to the letter case of the scheme.
bool url_allowed(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace velmora
