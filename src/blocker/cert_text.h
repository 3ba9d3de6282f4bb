#pragma once
// Text helpers shared by the certificate check and the intercepting proxy: lenient UTF-8 decoding
// of bytes that come from outside (tool output, request heads) and the strict Base64 decoder the
// certificate check uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velmora {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string utf8_lossy(std::string_view bytes);

// Standard Base64 (RFC 4648, "+" and "/"), canonical "=" padding required and non-zero trailing
// bits in the last symbol refused; nothing is skipped. The errors are the decoder's descriptions:
// "Invalid byte {}, offset {}.", "Encoded text cannot have a 6-bit remainder.",
// "Invalid last symbol {}, offset {}." and "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace velmora
