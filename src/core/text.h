#pragma once
// Bytes that come from outside (tool output, request heads, a child's output) read as text.

#include <string>
#include <string_view>

namespace velmora {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora
