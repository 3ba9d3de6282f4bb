#include "blocker/pac_script.h"

#include <fmt/format.h>

#include <string_view>

namespace velmora {
namespace {

// A double-quoted JavaScript string holding exactly `text`: whatever could end the string or the
// line (quote, backslash, control characters, the two Unicode line separators) is escaped, so a
// domain can only ever be one element of the list. The text is valid UTF-8 (it came from JSON).
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the second set of control characters.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]) & 0xFF);
    } else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
      out += text.substr(i, 3) == "\u2028" ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string build_pac_script(const std::vector<std::string>& blocked_domains,
                             std::uint16_t proxy_port) {
  std::string list;
  for (const auto& domain : blocked_domains) {
    if (domain.empty()) continue;
    if (!list.empty()) list += ",\n";
    list += js_string(domain);
  }
  // The bare end-of-name test would let "x.com" catch "netflix.com": match the domain itself or a
  // name ending in "." and the domain. A fully qualified name ("x.com.") is the same host as
  // "x.com", so one final dot is dropped from both sides first.
  return fmt::format(
      "\n"
      "function FindProxyForURL(url, host) {{\n"
      "    var blockList = [ {} ];\n"
      "    host = host.toLowerCase().replace(/\\.$/, \"\");\n"
      "    for (var i = 0; i < blockList.length; i++) {{\n"
      "        var domain = blockList[i].toLowerCase().replace(/\\.$/, \"\");\n"
      "        if (host == domain || dnsDomainIs(host, \".\" + domain)) {{\n"
      "            return \"PROXY 127.0.0.1:{}; DIRECT\";\n"
      "        }}\n"
      "    }}\n"
      "    return \"DIRECT\";\n"
      "}}",
      list, proxy_port);
}

}  // namespace velmora
