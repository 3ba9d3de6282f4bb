#include "blocker/mitm_request.h"

#include <fmt/format.h>

#include <cctype>

#include "base/request_head.h"
#include "blocker/cert_text.h"

namespace velmora {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The second white-space separated word, if any.
std::optional<std::string_view> second_word(std::string_view line) {
  int index = 0;
  while (!line.empty()) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty()) break;
    size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (index++ == 1) return line.substr(0, end);
    line.remove_prefix(end);
  }
  return std::nullopt;
}

// A host with its port taken off: the text before the first ':', except for a bracketed IPv6
// literal ("[::1]:443"), whose address is the text between the brackets.
std::string_view without_port(std::string_view host_and_port) {
  if (host_and_port.starts_with('[')) {
    if (const auto close = host_and_port.find(']'); close != std::string_view::npos)
      return host_and_port.substr(1, close - 1);
  }
  return host_and_port.substr(0, host_and_port.find(':'));
}

}  // namespace

bool head_complete(std::string_view buffer) {
  return head_end(buffer, LineEnds::Crlf) != std::string_view::npos || buffer.size() > kHeadLimit;
}

RequestHead split_head(std::string_view buffer) {
  const auto end = head_end(buffer, LineEnds::Crlf);
  if (end == std::string_view::npos) return {utf8_lossy(buffer), {}};
  return {utf8_lossy(buffer.substr(0, end)), std::string(buffer.substr(end))};
}

bool is_blocked(std::string_view host, const BlockedDomains& domains) {
  // "x.com." names the same host as "x.com".
  if (host.ends_with('.')) host.remove_suffix(1);
  for (const auto& d : domains) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string connect_host(std::string_view target) {
  return lower(without_port(target));
}

std::optional<std::string> plain_http_host(std::string_view head_text) {
  // Every line counts, the request line too, as long as it is "host:" and a value.
  for (const auto line : head_lines(head_text, LineEnds::Lenient)) {
    const auto field = split_header_field(line);
    if (!field || !equals_ignoring_case(field->name, "host")) continue;
    return lower(without_port(trim(field->value)));
  }
  return std::nullopt;
}

Decision decide(std::string_view head_text, const BlockedDomains& domains) {
  const auto lines = head_lines(head_text, LineEnds::Lenient);
  const std::string_view line = lines.empty() ? std::string_view{} : lines.front();
  if (line.starts_with("CONNECT ")) {
    const auto target = second_word(line);
    if (!target) return {Route::ConnectWithoutTarget, {}, {}};
    std::string host = connect_host(*target);
    const bool blocked = is_blocked(host, domains);
    return {blocked ? Route::ConnectBlocked : Route::ConnectAllowed, std::move(host),
            std::string(*target)};
  }
  auto host = plain_http_host(head_text);
  if (host && is_blocked(*host, domains)) return {Route::PlainBlocked, std::move(*host), {}};
  return {Route::PlainRefused, host.value_or(""), {}};
}

std::string block_answer_head(size_t page_length) {
  return fmt::format(
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n",
      page_length);
}

std::string upstream_failure_head() {
  return fmt::format(
      "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n",
      kUpstreamFailurePage.size());
}

std::string plain_block_answer() {
  return fmt::format(
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\n\r\n{}",
      kPlainBlockPage.size(), kPlainBlockPage);
}

}  // namespace velmora
