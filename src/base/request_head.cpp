#include "base/request_head.h"

#include <algorithm>

namespace velmora {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::size_t head_end(std::string_view bytes, LineEnds ends) {
  std::size_t end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos) end += 4;
  if (ends == LineEnds::Lenient) {
    if (const auto bare = bytes.find("\n\n"); bare != std::string_view::npos)
      end = std::min(end, bare + 2);
  }
  return end;
}

std::vector<std::string_view> head_lines(std::string_view head, LineEnds ends) {
  const std::string_view separator = ends == LineEnds::Crlf ? "\r\n" : "\n";
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto at = head.find(separator);
    std::string_view line = head.substr(0, at);
    head = at == std::string_view::npos ? std::string_view{} : head.substr(at + separator.size());
    if (ends == LineEnds::Lenient && at != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::optional<RequestLine> split_request_line(std::string_view line) {
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  return RequestLine{line.substr(0, first), line.substr(first + 1, last - first - 1),
                     line.substr(last + 1)};
}

std::optional<HeaderField> split_header_field(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return HeaderField{line.substr(0, colon), value};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace velmora
