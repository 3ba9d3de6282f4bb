#pragma once
// The names the blocker works with. A blocked-site entry is what a user typed or chose; browsers
// name the same host in one form only: lower case, international labels as A-labels
// ("xn--bcher-kva.de" for "bücher.de"), no final dot. The certificate and the proxy's block test
// use that form, and the PAC file a form its own test reads alike, so that they agree with each
// other and with the browser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct HostName {
  enum class Kind { kDns, kIpv4, kIpv6 };
  std::string text;  // the DNS name, or the address as inet_ntop writes it (IPv6 without brackets)
  Kind kind = Kind::kDns;
  bool operator==(const HostName&) const = default;
};

// The host an entry names: the host of an address that carries a scheme of its own
// ("https://Example.com/path"), otherwise the entry itself, as a DNS name (mapped and converted to
// A-labels as browsers do, one final dot dropped) or as an IP address ("[::1]" too). Nothing for
// anything else: a path, a port, "*", white space, an empty text, a label that is not letters,
// digits and inner hyphens, a name over 253 characters or one that ends in a number without being
// an IPv4 address.
std::optional<HostName> host_name_of(std::string_view entry);

// Where a module logs the entries it leaves out: its target, and the tag its lines begin with.
struct NamesLog {
  std::string_view target;
  std::string_view tag = {};
};

// The host names of `entries` in their order, repeats kept. An entry that names no host is left
// out with a line in the log `where` names.
std::vector<HostName> blocked_host_names(const std::vector<std::string>& entries, NamesLog where);

// Their texts alone, for the proxy's block test.
std::vector<std::string> blocked_name_texts(const std::vector<std::string>& entries,
                                            NamesLog where);

// The PAC file's list of `entries`, in their order: a plain ASCII host name or address as it was
// sent (the PAC file compares names without their case and one final dot), any other entry as its
// host name (an international name in A-labels, the host of an address with a scheme), and one
// that names no host left out with a line in the log `where` names.
std::vector<std::string> pac_list_texts(const std::vector<std::string>& entries, NamesLog where);

// The wildcard ("*." and the name) that covers a DNS name's subdomains one label down. None for an
// IP address, for a public suffix of the packaged Public Suffix List ("co.uk", "github.io", and any
// single label), or when the wildcard would be longer than a name may be.
std::optional<std::string> wildcard_name(const HostName& name);

}  // namespace velmora
