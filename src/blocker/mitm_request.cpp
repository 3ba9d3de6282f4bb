#include "blocker/mitm_request.h"

#include <fmt/format.h>

#include <cctype>

#include "blocker/cert_text.h"

namespace velmora {

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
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
  return buffer.find(kTerminator) != std::string_view::npos || buffer.size() > kHeadLimit;
}

RequestHead split_head(std::string_view buffer) {
  const auto end = buffer.find(kTerminator);
  if (end == std::string_view::npos) return {utf8_lossy(buffer), {}};
  const size_t head = end + kTerminator.size();
  return {utf8_lossy(buffer.substr(0, head)), std::string(buffer.substr(head))};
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
  const std::string text = lower(head_text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.starts_with("host:")) continue;
    const std::string_view value = trim(line.substr(line.find(':') + 1));
    return std::string(without_port(value));
  }
  return std::nullopt;
}

Decision decide(std::string_view head_text, const BlockedDomains& domains) {
  const std::string_view line = first_line(head_text);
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
