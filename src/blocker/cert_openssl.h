#pragma once
// Small OpenSSL helpers shared by the certificate issuance and the intercepting proxy: owners that
// free with OpenSSL's own functions, and the text of the error queue.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

template <auto Free>
struct OpensslFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using BioPtr = std::unique_ptr<BIO, OpensslFree<BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpensslFree<X509_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpensslFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpensslFree<SSL_free>>;

// The entries of this thread's OpenSSL error queue joined by ", " (the queue is emptied), or
// "OpenSSL error" when it is empty.
std::string openssl_error_text();

// A read-only memory BIO over `text` (which must outlive it).
BioPtr memory_bio(std::string_view text);

// Everything written into a memory BIO.
std::string bio_text(BIO* bio);

}  // namespace velmora
