#pragma once
// The TLS identity of the intercepting proxy: a fresh RSA key and a signing request for the
// blocked domains, signed by the product API, kept in memory until the process ends.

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

// A 2048-bit RSA key and a SHA-256 signed request for the host names of `domains` (entries that
// name no host are left out, with a log line): common name = the first name when it fits one,
// organisation "Velmora", and the subject alternative names: each host name followed by its
// wildcard where it has one, and each IP address as an IP name.
Result<KeyAndRequest> make_key_and_request(const std::vector<std::string>& domains);

// Builds the key and request, posts them to "<VITE_API_URL>/api/v1/sign-csr" with the access
// token and keeps the returned certificate with the key. Answers the reply body.
Result<std::string> generate_new_keypair(App& app, const std::vector<std::string>& domains,
                                         SignedCertificateHolder& holder);

}  // namespace velmora
