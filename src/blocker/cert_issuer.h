#pragma once
// The TLS identity of the intercepting proxy: a fresh RSA key and a signing request for the
// blocked domains, signed by the product API, kept in memory until the process ends.

#include <optional>
#include <string>
#include <vector>

#include "base/app.h"
#include "base/result.h"
#include "blocker/cert_holder.h"

namespace velmora {

struct KeyAndRequest {
  std::string key_pem;  // PKCS#8, unencrypted
  std::string csr_pem;  // PKCS#10
};

// A 2048-bit RSA key and a SHA-256 signed request: common name = the first domain, organisation
// "Velmora", and the DNS subject alternative names: each non-empty domain name, followed by its
// wildcard where it has one.
Result<KeyAndRequest> make_key_and_request(const std::vector<std::string>& domains);

// The DNS name a domain entry contributes: the host of a text that parses as an absolute URL with
// a host, else the text as passed.
std::string san_dns_name(const std::string& domain);

// The wildcard ("*." and the name) that covers the subdomains one label below a DNS name, for a
// host name of two labels or more; none for anything else (an IP address, a name with a port).
std::optional<std::string> san_wildcard_name(const std::string& dns);

// Builds the key and request, posts them to "<VITE_API_URL>/api/v1/sign-csr" with the access
// token and keeps the returned certificate with the key. Answers the reply body.
Result<std::string> generate_new_keypair(App& app, const std::vector<std::string>& domains,
                                         SignedCertificateHolder& holder);

}  // namespace velmora
