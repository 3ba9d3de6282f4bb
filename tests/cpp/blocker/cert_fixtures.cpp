#include "cert_fixtures.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace velmora::testing {
namespace {

EVP_PKEY* new_key() {
  return EVP_EC_gen("P-256");
}

std::string pem(auto write, auto* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, object);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  return pem(
      [](BIO* b, EVP_PKEY* k) {
        PEM_write_bio_PKCS8PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
}

std::string cert_pem(X509* cert) {
  return pem([](BIO* b, X509* c) { PEM_write_bio_X509(b, c); }, cert);
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(const std::string& cn, EVP_PKEY* key) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(cert), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

X509* read_cert(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* read_key(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

}  // namespace

PemPair make_ca(const std::string& name) {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(name, key);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  PemPair out{cert_pem(cert), key_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

PemPair make_leaf(const PemPair& ca, const std::vector<std::string>& dns_names,
                  const std::vector<std::string>& ips) {
  X509* issuer = read_cert(ca.certificate_pem);
  EVP_PKEY* issuer_key = read_key(ca.private_key_pem);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(dns_names.empty() ? "leaf" : dns_names.front(), key);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  std::string san;
  for (auto& d : dns_names) san += (san.empty() ? "" : ",") + ("DNS:" + d);
  for (auto& ip : ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  if (!san.empty()) add_ext(cert, issuer, NID_subject_alt_name, san);
  add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
  add_ext(cert, issuer, NID_authority_key_identifier, "keyid");
  X509_sign(cert, issuer_key, EVP_sha256());
  PemPair out{cert_pem(cert), key_pem(key)};
  X509_free(cert);
  X509_free(issuer);
  EVP_PKEY_free(key);
  EVP_PKEY_free(issuer_key);
  return out;
}

std::string der_of_pem(const std::string& text) {
  X509* cert = read_cert(text);
  unsigned char* buf = nullptr;
  const int n = i2d_X509(cert, &buf);
  std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  X509_free(cert);
  return der;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velmora::testing
