#include "blocker/cert_issuer.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/config.h"
#include "base/process.h"
#include "cert_fixtures.h"
#include "fake_app.h"
#include "test_server.h"

namespace velmora {
namespace {
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;
using testing::TestServer;

// `openssl req -verify -text` on a request: its text, with the verification line.
std::string openssl_req(const TempDir& dir, const std::string& pem) {
  const auto file = (dir.path() / "req.pem").string();
  testing::write_text(file, pem);
  auto r =
      run_tool({"/usr/bin/openssl", {"req", "-verify", "-text", "-noout", "-in", file}}, "", 20s);
  return r ? r->out + r->err : r.error();
}

TEST(CertIssuer, RequestNamesTheDomains) {
  TempDir dir;
  auto made =
      make_key_and_request({"example.com", "www.example.com", "https://Example.com/some/path", "",
                            "example.com:8080", "example.com"});
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string text = openssl_req(dir, made->csr_pem);
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = example.com, O = Velmora"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Exponent: 65537"), std::string::npos);
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  // Each host name is followed by the wildcard of its subdomains; the empty entry and
  // "example.com:8080" name no host.
  EXPECT_NE(text.find("DNS:example.com, DNS:*.example.com, DNS:www.example.com, "
                      "DNS:*.www.example.com, DNS:example.com, DNS:*.example.com, "
                      "DNS:example.com, DNS:*.example.com\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(made->key_pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  auto empty = make_key_and_request({});
  ASSERT_TRUE(empty.ok());
  const std::string bare = openssl_req(dir, empty->csr_pem);
  EXPECT_NE(bare.find("Subject: O = Velmora\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("Attributes:\n            (none)\n"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("Subject Alternative Name"), std::string::npos) << bare;
}

// The names of the request are the host names of the entries, as browsers write them: the
// subject's common name is the first one when it fits, the alternative names carry them all.
TEST(CertIssuer, RequestCarriesTheEntriesAsBrowsersNameTheirHosts) {
  TempDir dir;
  const std::string long_name = std::string(60, 'a') + ".example";  // 68 characters
  struct Case {
    std::vector<std::string> domains;
    std::string subject;
    std::string names;  // the alternative names, or empty for none
  } cases[] = {
      {{"Bücher.de", "www.bücher.de"},
       "CN = xn--bcher-kva.de, O = Velmora",
       "DNS:xn--bcher-kva.de, DNS:*.xn--bcher-kva.de, DNS:www.xn--bcher-kva.de, "
       "DNS:*.www.xn--bcher-kva.de"},
      {{"Example.COM.", "www.example.com"},
       "CN = example.com, O = Velmora",
       "DNS:example.com, DNS:*.example.com, DNS:www.example.com, DNS:*.www.example.com"},
      // No wildcard for a public suffix.
      {{"co.uk", "www.co.uk", "github.io", "localhost"},
       "CN = co.uk, O = Velmora",
       "DNS:co.uk, DNS:www.co.uk, DNS:*.www.co.uk, DNS:github.io, DNS:localhost"},
      {{"1.2.3.4", "[::1]", "example.com"},
       "CN = 1.2.3.4, O = Velmora",
       "IP Address:1.2.3.4, IP Address:0:0:0:0:0:0:0:1, DNS:example.com, DNS:*.example.com"},
      {{"*", "example.com/path", "example.com:8080", "example.org"},
       "CN = example.org, O = Velmora",
       "DNS:example.org, DNS:*.example.org"},
      // A first name too long for a common name leaves the subject without one.
      {{long_name, "example.org"},
       "O = Velmora",
       "DNS:" + long_name + ", DNS:*." + long_name + ", DNS:example.org, DNS:*.example.org"},
      {{"", "*"}, "O = Velmora", ""},
  };
  for (const auto& c : cases) {
    auto made = make_key_and_request(c.domains);
    ASSERT_TRUE(made.ok()) << made.error();
    const std::string text = openssl_req(dir, made->csr_pem);
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: " + c.subject + "\n"), std::string::npos) << text;
    if (c.names.empty())
      EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << text;
    else
      EXPECT_NE(text.find("Subject Alternative Name: \n                    " + c.names + "\n"),
                std::string::npos)
          << text;
  }
}

struct SignService {
  std::vector<httplib::Request> requests;
  int status = 200;
  std::string reply;
  // Last, so that it stops before what its handler uses goes.
  TestServer http;
  SignService() {
    http.server.Post("/api/v1/sign-csr",
                     [this](const httplib::Request& req, httplib::Response& res) {
                       requests.push_back(req);
                       res.status = status;
                       res.set_content(reply, "application/json");
                     });
    http.start();
  }
};

struct IssuerTest : ::testing::Test {
  TempDir dir;
  FakeApp app{dir.path()};
  SignService service;
  SignedCertificateHolder holder;
  IssuerTest() {
    auto values = built_in_config();
    values["VITE_API_URL"] = service.http.base();
    set_config(values);
    EXPECT_TRUE(app.store().set("corvanti_access_token", "tok-123"));
  }
  ~IssuerTest() override { set_config(built_in_config()); }
};

TEST_F(IssuerTest, SignedCertificateIsKeptWithItsKey) {
  service.reply = R"({"certificate":"-----BEGIN CERTIFICATE-----\nfirst\n","id":7})";
  auto r = generate_new_keypair(app, {"example.com", "www.example.com", "example.com"}, holder);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, service.reply);
  ASSERT_EQ(service.requests.size(), 1u);
  const auto& req = service.requests[0];
  EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok-123");
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["domains"], nlohmann::json({"example.com", "www.example.com", "example.com"}));
  EXPECT_NE(openssl_req(dir, body["csr_pem"]).find("verify OK"), std::string::npos);
  const auto first = holder.get();
  EXPECT_EQ(first.certificate_pem, "-----BEGIN CERTIFICATE-----\nfirst\n");
  ASSERT_TRUE(first.private_key_pem.has_value());

  // A second call replaces both; replies without a text certificate leave the pair alone.
  service.reply = R"({"certificate":"second"})";
  ASSERT_TRUE(generate_new_keypair(app, {"example.com"}, holder).ok());
  const auto second = holder.get();
  EXPECT_EQ(second.certificate_pem, "second");
  EXPECT_NE(second.private_key_pem, first.private_key_pem);
  for (std::string reply : {R"({"certificate":null})", R"({"certificate":5})", "{}", "[1]"}) {
    service.reply = reply;
    auto same = generate_new_keypair(app, {}, holder);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(*same, reply);
    EXPECT_EQ(holder.get().certificate_pem, "second");
    EXPECT_EQ(holder.get().private_key_pem, second.private_key_pem);
  }
}

// The signer is told the list as the page sent it; only the request's names are normalised.
TEST_F(IssuerTest, TheBodyKeepsTheDomainsAsReceived) {
  service.reply = R"({"certificate":"c"})";
  const std::vector<std::string> domains = {"Bücher.de", "www.bücher.de", "*", "a/b", ""};
  ASSERT_TRUE(generate_new_keypair(app, domains, holder).ok());
  ASSERT_EQ(service.requests.size(), 1u);
  const auto body = nlohmann::json::parse(service.requests[0].body);
  EXPECT_EQ(body["domains"], nlohmann::json(domains));
  const std::string text = openssl_req(dir, body["csr_pem"]);
  EXPECT_NE(text.find("Subject: CN = xn--bcher-kva.de, O = Velmora"), std::string::npos) << text;
}

TEST_F(IssuerTest, FailuresLeaveTheHolderAlone) {
  struct Case {
    int status;
    std::string reply, error;
  } cases[] = {
      {403, R"({"message":"nope"})", R"(API error: {"message":"nope"})"},
      {500, "", "API error: "},
      {200, "", "JSON parse error: "},
      {200, "not json", "JSON parse error: "},
  };
  for (auto& c : cases) {
    service.status = c.status;
    service.reply = c.reply;
    auto r = generate_new_keypair(app, {"example.com"}, holder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_FALSE(holder.get().certificate_pem.has_value());
  }
}

TEST_F(IssuerTest, TokenRules) {
  for (nlohmann::json token : {nlohmann::json(nullptr), nlohmann::json(42)}) {
    EXPECT_TRUE(app.store().set("corvanti_access_token", token));
    auto r = generate_new_keypair(app, {"example.com"}, holder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No access token found");
  }
  app.store().remove("corvanti_access_token");
  EXPECT_EQ(generate_new_keypair(app, {}, holder).error(), "No access token found");
  EXPECT_TRUE(service.requests.empty());
}

TEST_F(IssuerTest, NoServiceIsARequestError) {
  auto values = built_in_config();
  values["VITE_API_URL"] = "http://127.0.0.1:1";
  set_config(values);
  auto r = generate_new_keypair(app, {"example.com"}, holder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Request error: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace velmora
