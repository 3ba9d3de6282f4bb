// velmora-test-signer: the product API's certificate signing, for tests and local runs.
//
//   velmora-test-signer --ca-cert FILE --ca-key FILE [--port N] [--token TEXT]
//
// Listens on 127.0.0.1 (port 0 picks one) and prints "listening on PORT" once ready. POST
// /api/v1/sign-csr takes {"csr_pem": ..., "domains": [...]}, checks the request's own signature
// and answers {"certificate": PEM} for a one-month server certificate with the request's subject
// and subject alternative names, issued by the given CA. With --token, only "Bearer TOKEN" passes.

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "blocker/cert_openssl.h"

namespace {

using velmora::BioPtr;
using velmora::PkeyPtr;
using velmora::X509Ptr;
using ReqPtr = std::unique_ptr<X509_REQ, velmora::OpensslFree<X509_REQ_free>>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// The signed certificate's PEM, or nothing when the request is not a valid, self-consistent CSR.
std::optional<std::string> sign(const std::string& csr_pem, X509* ca, EVP_PKEY* ca_key) {
  ReqPtr req(PEM_read_bio_X509_REQ(velmora::memory_bio(csr_pem).get(), nullptr, nullptr, nullptr));
  if (!req) return std::nullopt;
  PkeyPtr key(X509_REQ_get_pubkey(req.get()));
  if (!key || X509_REQ_verify(req.get(), key.get()) != 1) return std::nullopt;

  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get()));
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key.get());
  if (STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get())) {
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
      X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
      if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) == NID_subject_alt_name)
        X509_add_ext(cert.get(), ext, -1);
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  }
  add_ext(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), ca, NID_authority_key_identifier, "keyid");
  if (!X509_sign(cert.get(), ca_key, EVP_sha256())) return std::nullopt;
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), cert.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca_cert, ca_key, token;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--ca-cert")
      ca_cert = value;
    else if (flag == "--ca-key")
      ca_key = value;
    else if (flag == "--port")
      port = std::stoi(value);
    else if (flag == "--token")
      token = value;
  }
  X509Ptr ca(
      PEM_read_bio_X509(velmora::memory_bio(read_file(ca_cert)).get(), nullptr, nullptr, nullptr));
  PkeyPtr key(PEM_read_bio_PrivateKey(velmora::memory_bio(read_file(ca_key)).get(), nullptr,
                                      nullptr, nullptr));
  if (!ca || !key) {
    std::cerr << "velmora-test-signer: cannot read the CA certificate or key\n";
    return 2;
  }

  httplib::Server server;
  server.Post("/api/v1/sign-csr", [&](const httplib::Request& req, httplib::Response& res) {
    auto answer = [&](int status, const nlohmann::json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    if (!token.empty() && req.get_header_value("Authorization") != "Bearer " + token)
      return answer(401, {{"message", "Unauthenticated."}});
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("csr_pem") || !body["csr_pem"].is_string())
      return answer(422, {{"message", "The csr pem field is required."}});
    auto pem = sign(body["csr_pem"].get<std::string>(), ca.get(), key.get());
    if (!pem) return answer(422, {{"message", "The certificate request is not valid."}});
    answer(200, {{"certificate", *pem}});
  });
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "velmora-test-signer: cannot listen on port " << port << "\n";
    return 1;
  }
  std::cout << "listening on " << bound << std::endl;
  server.listen_after_bind();
  return 0;
}
