#include "coach/text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace velmora::coach {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One step of a UTF-8 decoder: the character at `i` and its length, or the
// length of the invalid sequence there (0 when the input ends inside it).
struct Step {
  bool valid;
  char32_t c;
  size_t len;
};

Step decode_at(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return {true, b0, 1};
  size_t width = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {false, 0, 1};
  }
  char32_t c = b0 & (0xFF >> (width + 1));
  for (size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return {false, 0, 0};
    const uint8_t b = byte(i + k);
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, 0, k};
    c = (c << 6) | (b & 0x3F);
  }
  return {true, c, width};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Step st = decode_at(text, begin);
    if (!st.valid || !is_white_space(st.c)) break;
    begin += st.len;
  }
  size_t end = begin;  // the end of the last character that is not white space
  for (size_t i = begin; i < text.size();) {
    const Step st = decode_at(text, i);
    const size_t len = st.len == 0 ? text.size() - i : st.len;
    if (!st.valid || !is_white_space(st.c)) end = i + len;
    i += len;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Step st = decode_at(bytes, i);
    if (st.valid) {
      i += st.len;
    } else if (st.len == 0) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    } else {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", st.len, i);
    }
  }
  return std::nullopt;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Step st = decode_at(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.len));
      i += st.len;
    } else {
      out += "\xEF\xBF\xBD";
      i += st.len == 0 ? bytes.size() - i : st.len;
    }
  }
  return out;
}

std::string quoted(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const Step st = decode_at(s, i);
    if (!st.valid) {  // bytes that are not text are shown, never passed on raw
      const size_t len = st.len == 0 ? s.size() - i : st.len;
      for (size_t k = 0; k < len; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i + k]));
      i += len;
      continue;
    }
    const char ch = s[i];
    switch (st.c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (st.c < 0x20 || st.c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(ch));
        else
          out.append(s, i, st.len);
    }
    i += st.len;
  }
  return out + "\"";
}

std::string format_duration(std::chrono::nanoseconds d) {
  struct Unit {
    long long ns;
    const char* name;
  };
  static constexpr std::array<Unit, 4> units{
      {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\xC2\xB5s"}, {1, "ns"}}};
  const long long n = d.count() < 0 ? 0 : d.count();
  for (const Unit& u : units) {
    if (n < u.ns && u.ns != 1) continue;
    std::string out = std::to_string(n / u.ns);
    if (long long rest = n % u.ns; rest != 0) {
      std::string frac = std::to_string(rest);
      frac.insert(0, std::to_string(u.ns).size() - 1 - frac.size(), '0');
      frac.erase(frac.find_last_not_of('0') + 1);
      out += "." + frac;
    }
    return out + u.name;
  }
  return "0ns";
}

std::string mebibytes(unsigned long long bytes) {
  return fmt::format("{:.2f}", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace velmora::coach
