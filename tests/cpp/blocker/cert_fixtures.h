#pragma once
// Certificates made on the spot for the certificate and proxy tests.

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

struct PemPair {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A self-signed CA (EC P-256) whose subject common name is `name`.
PemPair make_ca(const std::string& name);

// A server certificate for `dns_names` (and `ips`) signed by `ca`, with a key of its own.
PemPair make_leaf(const PemPair& ca, const std::vector<std::string>& dns_names,
                  const std::vector<std::string>& ips = {});

// The DER bytes of the first certificate of a PEM text.
std::string der_of_pem(const std::string& pem);

// A text file, written in full.
void write_text(const std::string& path, const std::string& text);

}  // namespace velmora::testing
