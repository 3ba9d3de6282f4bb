#pragma once
// Bytes that come from outside (tool output, request heads, a child's output, file names) read as
// text.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// One step of a strict UTF-8 decoder over `s` at byte `at`.
struct Utf8Char {
  bool valid = false;
  char32_t code = 0;       // the character, when valid
  std::size_t length;      // its bytes; when invalid, the maximal prefix that could have begun one
  bool truncated = false;  // invalid only because the text ends inside the sequence
};
Utf8Char decode_utf8(std::string_view s, std::size_t at);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string utf8_lossy(std::string_view bytes);

// A text for a log line: whole up to `limit` bytes; longer, its first `limit` bytes at most (never
// cutting a character in two) followed by "… (N bytes)" with its whole length.
std::string log_prefix(std::string_view text, std::size_t limit = 200);

}  // namespace velmora
