#pragma once
// The TLS identity of the intercepting proxy: a fresh RSA key and a signing request for the
// blocked domains, signed by the product API, kept in memory until the process ends.

#include <nlohmann/json.hpp>

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/result.h"

namespace velmora {

struct SignedCertificate {
  std::optional<std::string> certificate_pem;
  std::optional<std::string> private_key_pem;  // unencrypted PKCS#8
};

// Holds the last issued pair. Both fields are written together, under the write lock, so a
// reader never sees the certificate of one call with the key of another.
class SignedCertificateHolder {
 public:
  SignedCertificate get() const;
  void set(std::string certificate_pem, std::string private_key_pem);

 private:
  mutable std::shared_mutex mutex_;
  SignedCertificate value_;
};

// The process-wide holder, read by the proxy at each start.
SignedCertificateHolder& signed_certificate();

struct KeyAndRequest {
  std::string key_pem;  // PKCS#8, unencrypted
  std::string csr_pem;  // PKCS#10
};

// A 2048-bit RSA key and a SHA-256 signed request: common name = the first domain, organisation
// "Velmora", and one DNS subject alternative name per non-empty domain name.
Result<KeyAndRequest> make_key_and_request(const std::vector<std::string>& domains);

// The DNS name a domain entry contributes: the host of a text that parses as an absolute URL with
// a host, else the text as passed.
std::string san_dns_name(const std::string& domain);

// Builds the key and request, posts them to "<VITE_API_URL>/api/v1/sign-csr" with the access
// token and keeps the returned certificate with the key. Answers the reply body.
Result<std::string> generate_new_keypair(App& app, const std::vector<std::string>& domains,
                                         SignedCertificateHolder& holder = signed_certificate());

}  // namespace velmora
