#pragma once
// Checking update packages against minisign signatures with OpenSSL.
//
// A minisign public key is two lines: "untrusted comment: …" and the base64 of "Ed", an 8-byte key
// id and a 32-byte Ed25519 key. A signature file is four lines: an untrusted comment, the base64
// of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash is), the key id and
// the 64-byte signature, then "trusted comment: …", then the base64 of a second signature over the
// first signature followed by the trusted comment (the global signature). The program's settings
// and the update feed carry both files as base64 of their whole text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace velmora::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
  Ed25519,           // "Ed": over the file's bytes
  Ed25519Blake2b512  // "ED": over the file's BLAKE2b-512 hash
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Ed25519Blake2b512;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as a setting holds it: base64 of the public key file, the file's text, or its key line.
Result<PublicKey> parse_public_key(std::string_view text);

// The signature as the feed carries it: base64 of the signature file, or the file's text.
Result<Signature> parse_signature(std::string_view text);

// What can be checked before a byte of the package is read: the key ids must match and the global
// signature must cover the signature and the trusted comment. A signature that passes was made
// with the trusted key, so its trusted comment can be believed.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The value of a field "name:value" of a trusted comment ("timestamp:…<tab>file:…"), if it has one.
std::optional<std::string> trusted_comment_field(const Signature& signature, std::string_view name);

// Checks a package read in pieces, as it arrives: a prehashed signature needs only the running
// hash; a legacy one covers the bytes themselves, which are kept until `finish` (the caller bounds
// their size).
class PackageVerifier {
 public:
  PackageVerifier(const PublicKey& key, const Signature& signature);
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  void update(std::string_view piece);
  // Whether the signature covers exactly the pieces given, and the trusted comment.
  Result<void> finish();

 private:
  PublicKey key_;
  Signature signature_;
  EVP_MD_CTX* hash_ = nullptr;  // prehashed only
  std::string bytes_;           // legacy only
};

// Checks the file at `path` as the updater checks a download.
Result<void> verify_file(const std::filesystem::path& path, const PublicKey& key,
                         const Signature& signature);

// A key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

std::string base64_encode(std::string_view bytes);
// Strict: no white space, padding only at the end.
Result<std::string> base64_decode(std::string_view text);

}  // namespace velmora::updater
