#include "shell/acl.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// Facilities the shell registers whose commands no grant names: calling them is refused by the
// permissions, not unknown.
constexpr std::string_view kUngrantedFacilities[] = {"os", "deep-link", "single-instance"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string_view facility_of(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return {};
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

Result<Acl> Acl::parse(std::string_view text) {
  Acl acl;
  try {
    const auto o = nlohmann::json::parse(text);
    for (auto& grant : o.at("grants")) {
      const auto windows = grant.at("windows").get<std::vector<std::string>>();
      for (auto& [facility, commands] : grant.at("commands").items()) {
        acl.facilities_.insert(facility);
        for (auto& command : commands) {
          auto& labels =
              acl.allowed_[fmt::format("plugin:{}|{}", facility, command.get<std::string>())];
          labels.insert(windows.begin(), windows.end());
        }
      }
    }
    for (auto& [facility, patterns] : o.at("scopes").items())
      acl.scopes_[facility] = patterns.get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("the permission table is invalid: {}", e.what()));
  }
  for (auto f : kUngrantedFacilities) acl.facilities_.insert(std::string(f));
  return acl;
}

Result<void> Acl::check(std::string_view command, std::string_view label) const {
  if (auto it = allowed_.find(command); it != allowed_.end() && it->second.contains(label))
    return {};
  const auto facility = facility_of(command);
  if (!facility.empty() && facilities_.contains(facility))
    return fail(fmt::format("Command {} not allowed by ACL", command));
  return fail(fmt::format("Command {} not found", command));
}

const std::vector<std::string>& Acl::scope(std::string_view facility) const {
  static const std::vector<std::string> none;
  auto it = scopes_.find(facility);
  return it == scopes_.end() ? none : it->second;
}

bool url_allowed(std::string_view url, const std::vector<std::string>& patterns) {
  for (std::string_view p : patterns) {
    if (!p.ends_with('*')) continue;
    p.remove_suffix(1);
    const auto colon = p.find(':');
    if (colon == std::string_view::npos || url.size() <= p.size()) continue;
    // The scheme compares without case, the rest ("//") exactly.
    if (equal_ignoring_case(url.substr(0, colon), p.substr(0, colon)) &&
        url.substr(colon, p.size() - colon) == p.substr(colon))
      return true;
  }
  return false;
}

}  // namespace velmora
