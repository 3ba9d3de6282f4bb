#pragma once
// Small text helpers of the coach: Unicode trimming, UTF-8 checks and the
// quoted and duration forms its log lines use.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace velmora::coach {

// Removes every character of the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);

// Why `bytes` is not valid UTF-8, in the decoder's words ("invalid utf-8
// sequence of 1 bytes from index 0", "incomplete utf-8 byte sequence from
// index 0"); empty when it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// The number of characters of UTF-8 text.
size_t char_count(std::string_view text);

// A path between double quotes, with backslashes, quotes and control
// characters escaped.
std::string quoted(const std::filesystem::path& path);

// "1.5s", "12.034ms", "850ns": the largest unit the duration holds once,
// the fraction to the nanosecond without trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

// Bytes as mebibytes with two decimals ("12.50").
std::string mebibytes(unsigned long long bytes);

}  // namespace velmora::coach
