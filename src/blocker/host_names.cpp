#include "blocker/host_names.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/http.h"
#include "base/logging.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;
// What a log line shows of an entry it leaves out.
constexpr std::size_t kShownEntry = 200;

std::optional<HostName> ip_address(const std::string& text) {
  unsigned char bytes[16];
  char canonical[INET6_ADDRSTRLEN];
  for (const auto& [family, kind] :
       {std::pair{AF_INET, HostName::Kind::kIpv4}, std::pair{AF_INET6, HostName::Kind::kIpv6}}) {
    if (::inet_pton(family, text.c_str(), bytes) == 1 &&
        ::inet_ntop(family, bytes, canonical, sizeof canonical))
      return HostName{canonical, kind};
  }
  return std::nullopt;
}

// Letters, digits and hyphens, neither first nor last.
bool is_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
    return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// The name as browsers send it: UTS #46 mapping without the transitional forms (so "ß" stays its
// own letter) and A-labels, as the URL Standard asks; one final dot dropped. Every label must be
// a host-name label then, and the last one must not be a number: a browser would read such a
// name as an IPv4 address.
std::optional<HostName> dns_name(const std::string& text) {
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(text.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&std::free)> owned(converted, &std::free);
  if (rc != IDN2_OK || !converted) return std::nullopt;
  std::string name = converted;
  if (name.ends_with('.')) name.pop_back();
  if (name.empty() || name.size() > kMaxName) return std::nullopt;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view last;
  for (std::size_t begin = 0; begin <= name.size();) {
    const std::size_t end = std::min(name.find('.', begin), name.size());
    last = std::string_view(name).substr(begin, end - begin);
    if (!is_label(last)) return std::nullopt;
    begin = end + 1;
  }
  if (std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(c); }))
    return std::nullopt;
  return HostName{std::move(name), HostName::Kind::kDns};
}

std::string shown(std::string_view entry) {
  if (entry.size() <= kShownEntry) return utf8_lossy(entry);
  return utf8_lossy(entry.substr(0, kShownEntry)) + "…";
}

void left_out(std::string_view entry, NamesLog where) {
  log::warn(where.target,
            "{}Left \"{}\" out of the blocked sites: not a host name or an IP address", where.tag,
            shown(entry));
}

// Letters, digits, hyphens and dots alone: a name that needs no conversion but for its case.
bool is_plain_ascii(std::string_view entry) {
  return std::all_of(entry.begin(), entry.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<HostName> host_name_of(std::string_view entry) {
  // A NUL would end the text early for the C libraries below, and no name holds one.
  if (entry.empty() || entry.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(entry);
  if (auto url = http::url_host(text)) text = std::move(url->host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    auto address = ip_address(text.substr(1, text.size() - 2));
    if (address && address->kind == HostName::Kind::kIpv6) return address;
    return std::nullopt;
  }
  if (auto address = ip_address(text)) return address;
  return dns_name(text);
}

std::vector<HostName> blocked_host_names(const std::vector<std::string>& entries, NamesLog where) {
  std::vector<HostName> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) {
    if (auto name = host_name_of(entry))
      names.push_back(std::move(*name));
    else
      left_out(entry, where);
  }
  return names;
}

std::vector<std::string> pac_list_texts(const std::vector<std::string>& entries, NamesLog where) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& entry : entries) {
    auto name = host_name_of(entry);
    if (!name)
      left_out(entry, where);
    else
      texts.push_back(is_plain_ascii(entry) ? entry : std::move(name->text));
  }
  return texts;
}

std::vector<std::string> blocked_name_texts(const std::vector<std::string>& entries,
                                            NamesLog where) {
  std::vector<std::string> texts;
  for (auto& name : blocked_host_names(entries, where)) texts.push_back(std::move(name.text));
  return texts;
}

std::optional<std::string> wildcard_name(const HostName& name) {
  if (name.kind != HostName::Kind::kDns || name.text.size() + 2 > kMaxName) return std::nullopt;
  // The newer of the list built into the library and the one the system's package keeps up to
  // date; read once, never changed.
  static const std::unique_ptr<psl_ctx_t, decltype(&psl_free)> suffixes(psl_latest(nullptr),
                                                                        &psl_free);
  // Without a list no name can be told apart from a public suffix.
  if (!suffixes || psl_is_public_suffix2(suffixes.get(), name.text.c_str(), PSL_TYPE_ANY))
    return std::nullopt;
  return "*." + name.text;
}

}  // namespace velmora
