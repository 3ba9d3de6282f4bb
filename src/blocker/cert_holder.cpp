#include "blocker/cert_holder.h"

#include <mutex>

namespace velmora {

SignedCertificate SignedCertificateHolder::get() const {
  std::shared_lock lock(mutex_);
  return value_;
}

void SignedCertificateHolder::set(std::string certificate_pem, std::string private_key_pem) {
  std::unique_lock lock(mutex_);
  value_.certificate_pem = std::move(certificate_pem);
  value_.private_key_pem = std::move(private_key_pem);
}

}  // namespace velmora
