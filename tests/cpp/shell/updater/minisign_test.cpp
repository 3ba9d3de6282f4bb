#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_app.h"
#include "minisign_tool.h"

namespace velmora::updater {
namespace {

using namespace velmora::updater::testing;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    trusted = make_key(tmp.path(), "trusted");
    other = make_key(tmp.path(), "other");
    package = tmp.path() / "package.tar.gz";
    write_text(package, std::string("package bytes \x00\x01\x02 and more", 28));
  }

  PublicKey trusted_key() {
    auto key = parse_public_key(base64_encode(trusted.public_text()));
    EXPECT_TRUE(key.ok()) << key.error();
    return key.value();
  }

  Result<void> check(const std::string& signature_text) {
    auto sig = parse_signature(base64_encode(signature_text));
    if (!sig.ok()) return fail(sig.error());
    return verify_file(package, trusted_key(), *sig);
  }

  // The signature file with its second line (algorithm, key id, signature) rewritten.
  static std::string with_signature_line(const std::string& file,
                                         const std::function<void(std::string&)>& change) {
    std::istringstream in(file);
    std::string untrusted, line, trusted_line, global;
    std::getline(in, untrusted);
    std::getline(in, line);
    std::getline(in, trusted_line);
    std::getline(in, global);
    std::string raw = base64_decode(line).value();
    change(raw);
    return untrusted + "\n" + base64_encode(raw) + "\n" + trusted_line + "\n" + global + "\n";
  }

  velmora::testing::TempDir tmp;
  ToolKey trusted, other;
  std::filesystem::path package;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheTrustedKey) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign(trusted, package, legacy);
    auto parsed = parse_signature(base64_encode(sig));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->algorithm,
              legacy ? SignatureAlgorithm::Ed25519 : SignatureAlgorithm::Ed25519Blake2b512);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:package");
    auto ok = check(sig);
    EXPECT_TRUE(ok.ok()) << ok.error();
    // The file's text itself is taken as well as its base64.
    EXPECT_TRUE(verify_file(package, trusted_key(), parse_signature(sig).value()).ok());
  }
}

TEST_F(Minisign, KeyIdMatchesWhatTheToolPrints) {
  // The tool's public-key file: its comment line naming the key id as the tool prints it (no
  // leading zeros, so the line's length varies), then the key line, the base64 of "Ed", the
  // 8-byte id and the 32-byte key. The setting wraps that whole file in base64.
  const std::string pub = trusted.public_text();
  const auto key = trusted_key();
  std::istringstream in(pub);
  std::string comment, key_line, rest;
  ASSERT_TRUE(std::getline(in, comment) && std::getline(in, key_line)) << pub;
  EXPECT_FALSE(std::getline(in, rest)) << pub;
  EXPECT_EQ(pub, comment + "\n" + key_line + "\n");
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + key_id_text(key.key_id));
  const auto raw = base64_decode(key_line);
  ASSERT_TRUE(raw.ok()) << raw.error();
  std::string expected = "Ed";
  expected.append(key.key_id.begin(), key.key_id.end());
  expected.append(key.key.begin(), key.key.end());
  EXPECT_EQ(*raw, expected);
}

TEST_F(Minisign, RefusesAFlippedBytePrehashedOrNot) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign(trusted, package, legacy);
    std::string bytes = read_file(package);
    bytes[5] ^= 0x01;
    write_text(package, bytes);
    auto r = check(sig);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the update's signature does not match the downloaded package");
    bytes[5] ^= 0x01;
    write_text(package, bytes);
  }
}

TEST_F(Minisign, RefusesAnotherKey) {
  const std::string sig = sign(other, package);
  auto r = check(sig);
  ASSERT_FALSE(r.ok());
  const auto other_key = parse_public_key(other.public_text()).value();
  EXPECT_EQ(r.error(), "the update was signed with key " + key_id_text(other_key.key_id) +
                           ", not with the trusted key " + key_id_text(trusted_key().key_id));

  // Another key's signature that claims the trusted key's id still fails, at its trusted comment,
  // which is checked before the package is read.
  const auto id = trusted_key().key_id;
  auto forged = with_signature_line(
      sig, [&](std::string& raw) { std::copy(id.begin(), id.end(), raw.begin() + 2); });
  r = check(forged);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update signature's trusted comment is not signed by the trusted key");
}

TEST_F(Minisign, RefusesABadGlobalSignature) {
  const std::string sig = sign(trusted, package);
  // A changed trusted comment: the file signature still holds, the global one does not.
  std::string changed = sig;
  changed.replace(changed.find("timestamp:1700000000"), 20, "timestamp:1900000000");
  auto r = check(changed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update signature's trusted comment is not signed by the trusted key");

  // The global signature of another signing of the same file with the same key.
  const std::string again = sign(trusted, package, false, "timestamp:1700000001\tfile:package");
  std::string spliced = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1) +
                        again.substr(again.rfind('\n', again.size() - 2) + 1);
  r = check(spliced);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update signature's trusted comment is not signed by the trusted key");
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
  const std::string sig = sign(trusted, package);
  const std::string pub = trusted.public_text();
  // The key file with its key line (algorithm, key id, key) rewritten.
  const auto with_key_line = [&pub](const std::function<void(std::string&)>& change) {
    const auto first_end = pub.find('\n') + 1;
    const auto second_end = pub.find('\n', first_end);
    std::string raw = base64_decode(pub.substr(first_end, second_end - first_end)).value();
    change(raw);
    return pub.substr(0, first_end) + base64_encode(raw) + "\n";
  };
  ASSERT_TRUE(parse_public_key(with_key_line([](std::string&) {})).ok()) << "unchanged";
  for (const std::string& key :
       {std::string(""), std::string("not base64!"), base64_encode("x"),
        pub.substr(0, pub.find('\n') + 1), base64_encode("untrusted comment: k\nAAAA\n"),
        with_key_line([](std::string& raw) { raw += "xyz"; }),
        with_key_line([](std::string& raw) { raw.pop_back(); }),
        with_key_line([](std::string& raw) { raw[1] = 'X'; })}) {
    EXPECT_FALSE(parse_public_key(key).ok()) << key;
  }
  const std::string unknown_algorithm =
      with_signature_line(sig, [](std::string& raw) { raw[0] = 'X'; });
  const std::string short_line = with_signature_line(sig, [](std::string& raw) { raw.resize(40); });
  for (const std::string& s : {std::string(""), std::string("AAAA"), unknown_algorithm, short_line,
                               sig.substr(0, sig.find("trusted comment")),
                               sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1) + "AAAA\n"}) {
    auto parsed = parse_signature(base64_encode(s));
    EXPECT_FALSE(parsed.ok()) << s;
  }
  EXPECT_EQ(parse_signature(base64_encode(unknown_algorithm)).error(),
            "the update signature uses an unknown algorithm");
}

TEST(Base64, RoundTripsAndRefusesLooseText) {
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = base64_decode(base64_encode(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
  }
  for (std::string_view s : {"Zm9v\n", " Zm9v", "Zm9", "Zm=v", "Zm9v====", "Z!9v"})
    EXPECT_FALSE(base64_decode(s).ok()) << s;
}

}  // namespace
}  // namespace velmora::updater

namespace velmora::updater {
namespace {

// The tool prints a key id as a little-endian number without leading zeros.
TEST(KeyIdText, ReadsLittleEndianWithoutLeadingZeros) {
  EXPECT_EQ(key_id_text(KeyId{0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F}), "FEDCBA987654321");
  EXPECT_EQ(key_id_text(KeyId{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0xF1}), "F123456789ABCDEF");
  EXPECT_EQ(key_id_text(KeyId{}), "0");
}

}  // namespace
}  // namespace velmora::updater
