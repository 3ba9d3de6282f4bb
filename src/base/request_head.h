#pragma once
// The head of an HTTP/1 request as the loopback servers read it: where it ends, its lines, the
// three parts of its request line and its header fields. Text only, no sockets; each server
// applies its own rules to the parts (which methods, targets and hosts it accepts).

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

enum class LineEnds {
  Crlf,     // only "\r\n" ends a line
  Lenient,  // "\n" ends a line, with or without a "\r" before it
};

// The offset just past the head's empty line ("\r\n\r\n", and with `Lenient` also "\n\n",
// whichever comes first), or npos while it has not arrived.
std::size_t head_end(std::string_view bytes, LineEnds ends);

// The lines of `head`, each without its line end. Text after the last line end is one more line;
// an empty line inside is kept as one.
std::vector<std::string_view> head_lines(std::string_view head, LineEnds ends);

// "METHOD SP TARGET SP VERSION": the text before the first space, between it and the last space,
// and after the last space; none without two spaces.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};
std::optional<RequestLine> split_request_line(std::string_view line);

// "name:value": the name before the first colon, the value after it without the spaces and tabs
// around it; none without a colon.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};
std::optional<HeaderField> split_header_field(std::string_view line);

// ASCII letters compared without regard to case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace velmora
