#include "coach/text.h"

#include "base/text.h"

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

}  // namespace

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!c.valid || !is_white_space(c.code)) break;
    begin += c.length;
  }
  size_t end = begin;  // the end of the last character that is not white space
  for (size_t i = begin; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !is_white_space(c.code)) end = i + c.length;
    i += c.length;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid) {
      i += c.length;
    } else if (c.truncated) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    } else {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", c.length, i);
    }
  }
  return std::nullopt;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string quoted(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid) {  // bytes that are not text are shown, never passed on raw
      for (size_t k = 0; k < c.length; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i + k]));
      i += c.length;
      continue;
    }
    const char ch = s[i];
    switch (c.code) {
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
        if (c.code < 0x20 || c.code == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(ch));
        else
          out.append(s, i, c.length);
    }
    i += c.length;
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
