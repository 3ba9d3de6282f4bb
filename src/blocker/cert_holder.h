#pragma once
// The issued certificate and its private key, held in memory between the certificate issuance and
// the intercepting proxy's next start. Nothing of it is written to disk.

#include <optional>
#include <shared_mutex>
#include <string>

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

}  // namespace velmora
