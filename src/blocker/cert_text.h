#pragma once
// The strict Base64 decoder the certificate check uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace velmora {

// Standard Base64 (RFC 4648, "+" and "/"), canonical "=" padding required and non-zero trailing
// bits in the last symbol refused; nothing is skipped. The errors are the decoder's descriptions:
// "Invalid byte {}, offset {}.", "Encoded text cannot have a 6-bit remainder.",
// "Invalid last symbol {}, offset {}." and "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace velmora
