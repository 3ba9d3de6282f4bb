#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-" and build metadata after
// "+"), as the update feed and the program name them. A feed may put a "v" in front.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored when comparing
};

Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b` in semantic-version order:
// numbers compare numerically, a pre-release precedes its release, pre-release identifiers compare
// numerically when both are numbers, a number precedes a word, and a longer list of identifiers
// follows its own prefix. Build metadata does not count.
int compare_versions(const Version& a, const Version& b);

}  // namespace velmora::updater
