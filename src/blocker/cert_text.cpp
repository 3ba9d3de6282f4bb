#include "blocker/cert_text.h"

#include <fmt/format.h>

#include <array>

namespace velmora {

namespace {

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when it is invalid; `bad` is then
// the length of the maximal prefix that could have begun a sequence (at least 1).
size_t valid_sequence(std::string_view s, size_t& bad) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    if (b(i) < lower || b(i) > upper) return 0;
    bad = i + 1;
  }
  return need + 1;
}

constexpr std::array<int, 256> kAlphabet = [] {
  std::array<int, 256> t{};
  t.fill(-1);
  const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(symbols[i])] = i;
  return t;
}();

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t bad = 1;
    const size_t n = valid_sequence(bytes, bad);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(bad);
    }
  }
  return out;
}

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
