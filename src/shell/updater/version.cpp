#include "shell/updater/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A numeric identifier: digits, no leading zero (except "0" itself), within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  return a.compare(b);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return fail(fmt::format("invalid version {:?}", text)); };
  std::string_view rest = text;
  if (rest.starts_with('v') || rest.starts_with('V')) rest.remove_prefix(1);

  Version v;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!is_identifier(id)) return invalid();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      std::uint64_t ignored;
      if (!is_identifier(id) || (all_digits(id) && !parse_number(id, ignored))) return invalid();
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return invalid();
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty())
    return static_cast<int>(a.pre_release.empty()) - static_cast<int>(b.pre_release.empty());
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0)
      return c < 0 ? -1 : 1;
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace velmora::updater
