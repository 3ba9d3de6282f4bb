// The key is made through OpenSSL's RSA object interface, which OpenSSL 3 keeps as deprecated.
#define OPENSSL_API_COMPAT 0x10100000L
#include "blocker/cert_issuer.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string_view>

#include "base/config.h"
#include "base/http.h"
#include "base/json.h"
#include "base/stored_token.h"
#include "blocker/cert_openssl.h"
#include "blocker/cert_text.h"
#include "blocker/host_names.h"

namespace velmora {

namespace {

using BnPtr = std::unique_ptr<BIGNUM, OpensslFree<BN_free>>;
using RsaPtr = std::unique_ptr<RSA, OpensslFree<RSA_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpensslFree<X509_NAME_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, OpensslFree<X509_REQ_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, OpensslFree<GENERAL_NAMES_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, OpensslFree<X509_EXTENSION_free>>;

void free_extensions(STACK_OF(X509_EXTENSION) * s) {
  sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
using ExtsPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), OpensslFree<free_extensions>>;

constexpr std::string_view kCertLogTarget = "velmora_lib::script::ca";
constexpr std::size_t kMaxCommonName = 64;  // ub-common-name

Error openssl_failure() {
  return fail(openssl_error_text());
}

Result<PkeyPtr> make_rsa_key() {
  BnPtr exponent(BN_new());
  if (!exponent || !BN_set_word(exponent.get(), RSA_F4)) return openssl_failure();
  RsaPtr rsa(RSA_new());
  if (!rsa || !RSA_generate_key_ex(rsa.get(), 2048, exponent.get(), nullptr))
    return openssl_failure();
  PkeyPtr key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_set1_RSA(key.get(), rsa.get())) return openssl_failure();
  return key;
}

Result<void> add_name_entry(X509_NAME* name, int nid, const std::string& value) {
  if (!X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size()), -1, 0))
    return openssl_failure();
  return {};
}

Result<void> add_general_name(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!name || !value) {
    GENERAL_NAME_free(name);
    ASN1_STRING_free(value);
    return openssl_failure();
  }
  GENERAL_NAME_set0_value(name, type, value);
  if (!sk_GENERAL_NAME_push(names, name)) {
    GENERAL_NAME_free(name);
    return openssl_failure();
  }
  return {};
}

Result<void> add_dns_name(GENERAL_NAMES* names, const std::string& dns) {
  ASN1_IA5STRING* text = ASN1_STRING_type_new(V_ASN1_IA5STRING);
  if (text && !ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()))) {
    ASN1_STRING_free(text);
    text = nullptr;
  }
  return add_general_name(names, GEN_DNS, text);
}

Result<void> add_ip_name(GENERAL_NAMES* names, const std::string& address) {
  return add_general_name(names, GEN_IPADD, a2i_IPADDRESS(address.c_str()));
}

Result<void> add_subject_alt_names(X509_REQ* req, const std::vector<HostName>& hosts) {
  NamesPtr names(GENERAL_NAMES_new());
  if (!names) return openssl_failure();
  for (const auto& host : hosts) {
    if (host.kind != HostName::Kind::kDns) {
      if (auto r = add_ip_name(names.get(), host.text); !r) return r;
      continue;
    }
    if (auto r = add_dns_name(names.get(), host.text); !r) return r;
    // The proxy blocks every subdomain of a blocked site, and shows the page only to a browser
    // that accepts the certificate for the name it asked for.
    if (auto wildcard = wildcard_name(host)) {
      if (auto r = add_dns_name(names.get(), *wildcard); !r) return r;
    }
  }
  ExtPtr ext(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
  ExtsPtr exts(sk_X509_EXTENSION_new_null());
  if (!ext || !exts || !sk_X509_EXTENSION_push(exts.get(), ext.get())) return openssl_failure();
  ext.release();  // the stack owns it now
  if (!X509_REQ_add_extensions(req, exts.get())) return openssl_failure();
  return {};
}

}  // namespace

Result<KeyAndRequest> make_key_and_request(const std::vector<std::string>& domains) {
  ERR_clear_error();
  auto key = make_rsa_key();
  if (!key) return fail(key.error());

  const std::vector<HostName> hosts = blocked_host_names(domains, {kCertLogTarget});
  NamePtr name(X509_NAME_new());
  if (!name) return openssl_failure();
  // A common name holds at most 64 characters; a longer first name is left to the alternative
  // names, which browsers go by anyway.
  if (!hosts.empty() && hosts.front().text.size() <= kMaxCommonName) {
    if (auto r = add_name_entry(name.get(), NID_commonName, hosts.front().text); !r)
      return fail(r.error());
  }
  if (auto r = add_name_entry(name.get(), NID_organizationName, "Velmora"); !r)
    return fail(r.error());

  ReqPtr req(X509_REQ_new());
  if (!req || !X509_REQ_set_subject_name(req.get(), name.get()) ||
      X509_REQ_set_pubkey(req.get(), key->get()) < 1)
    return openssl_failure();
  if (!hosts.empty()) {
    if (auto r = add_subject_alt_names(req.get(), hosts); !r) return fail(r.error());
  }
  if (X509_REQ_sign(req.get(), key->get(), EVP_sha256()) <= 0) return openssl_failure();

  BioPtr csr(BIO_new(BIO_s_mem())), pkcs8(BIO_new(BIO_s_mem()));
  if (!csr || !pkcs8 || !PEM_write_bio_X509_REQ(csr.get(), req.get()) ||
      !PEM_write_bio_PKCS8PrivateKey(pkcs8.get(), key->get(), nullptr, nullptr, -1, nullptr,
                                     nullptr))
    return openssl_failure();
  return KeyAndRequest{bio_text(pkcs8.get()), bio_text(csr.get())};
}

Result<std::string> generate_new_keypair(App& app, const std::vector<std::string>& domains,
                                         SignedCertificateHolder& holder) {
  auto made = make_key_and_request(domains);
  if (!made) return fail(made.error());
  const std::string base = config_value("VITE_API_URL");
  auto token = stored_token(app.store(), EmptyToken::Sent);
  if (!token) return fail(token.error());

  http::Request request;
  request.method = "POST";
  request.url = base + "/api/v1/sign-csr";
  request.headers = {{"Content-Type", "application/json"}};
  request.bearer = *token;
  request.body = nlohmann::json{{"csr_pem", made->csr_pem}, {"domains", domains}}.dump();
  // Streamed, so that a failure before the reply head ("Request error") is told apart from one
  // while the body is read ("Read error").
  bool head_arrived = false;
  long status = 0;
  std::string raw;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long s, std::optional<std::uint64_t>) -> Result<void> {
    head_arrived = true;
    status = s;
    return {};
  };
  handlers.on_data = [&](std::string_view piece) -> Result<void> {
    raw.append(piece);
    return {};
  };
  handlers.cancelled = [] { return std::optional<std::string>(); };
  auto sent = http::stream(request, handlers);
  if (!sent) return fail((head_arrived ? "Read error: " : "Request error: ") + sent.error());
  std::string text = utf8_lossy(raw);
  if (status < 200 || status > 299) return fail("API error: " + text);

  auto body = parse_json(text);
  if (!body) return fail("JSON parse error: " + body.error());
  if (body->is_object()) {
    auto it = body->find("certificate");
    if (it != body->end() && it->is_string()) holder.set(it->get<std::string>(), made->key_pem);
  }
  return text;
}

}  // namespace velmora
