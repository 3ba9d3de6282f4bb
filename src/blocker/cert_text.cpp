#include "blocker/cert_text.h"

#include <fmt/format.h>

#include <array>

namespace velmora {

namespace {

constexpr std::array<int, 256> kAlphabet = [] {
  std::array<int, 256> t{};
  t.fill(-1);
  const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(symbols[i])] = i;
  return t;
}();

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  // First every byte: symbols, then at most a run of padding in the places padding may stand.
  size_t symbols = 0, padding = 0, first_pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (padding == 0) first_pad = i;
      if (i % 4 < 2) return fail(fmt::format("Invalid byte {}, offset {}.", c, first_pad));
      ++padding;
      continue;
    }
    if (padding > 0) return fail(fmt::format("Invalid byte {}, offset {}.", int{'='}, first_pad));
    if (kAlphabet[c] < 0) return fail(fmt::format("Invalid byte {}, offset {}.", c, i));
    ++symbols;
  }
  if (symbols % 4 == 1) return fail("Encoded text cannot have a 6-bit remainder.");
  if ((symbols + padding) % 4 != 0) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Whatever is left over must be zero, or the text was not what an encoder writes.
  if (acc != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
  }
  return out;
}

}  // namespace velmora
