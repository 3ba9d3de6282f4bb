#include "shell/updater/minisign.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/input_file.h"

namespace velmora::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return lines;
}

// A setting or feed field holds the file's text either as is or wrapped in base64.
std::string unwrap(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (!text.starts_with(kUntrusted)) {
    if (auto decoded = base64_decode(text); decoded.ok() && decoded->starts_with(kUntrusted))
      return std::move(decoded).value();
  }
  return std::string(text);
}

template <std::size_t N>
void take(std::string_view bytes, std::array<std::uint8_t, N>& into) {
  std::memcpy(into.data(), bytes.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto is_b64 = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; };
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (text.size() % 4 != 0 ||
      !std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), is_b64))
    return fail("not valid base64");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return fail("not valid base64");
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string key_id_text(const KeyId& id) {
  // minisign reads the 8 bytes as a little-endian number and prints it without leading zeros;
  // showing it the same way lets a user match it against the tool's output.
  std::string text;
  for (auto b = id.rbegin(); b != id.rend(); ++b) text += fmt::format("{:02X}", *b);
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const std::string file = unwrap(text);
  std::string_view key_line = file;
  if (file.starts_with(kUntrusted)) {
    const auto lines = lines_of(file);
    if (lines.size() < 2) return fail("the update public key has no key line");
    key_line = lines[1];
  }
  auto raw = base64_decode(key_line);
  if (!raw.ok() || raw->size() != 42) return fail("the update public key is not a minisign key");
  if (!raw->starts_with("Ed")) return fail("the update public key is not an Ed25519 minisign key");
  PublicKey key;
  take(std::string_view(*raw).substr(2, 8), key.key_id);
  take(std::string_view(*raw).substr(10, 32), key.key);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const std::string file = unwrap(text);
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update signature is not a minisign signature");
  auto raw = base64_decode(lines[1]);
  if (!raw.ok() || raw->size() != 74) return fail("the update signature line is malformed");
  auto global = base64_decode(lines[3]);
  if (!global.ok() || global->size() != 64)
    return fail("the update signature's global signature is malformed");

  Signature sig;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "Ed")
    sig.algorithm = SignatureAlgorithm::Ed25519;
  else if (algorithm == "ED")
    sig.algorithm = SignatureAlgorithm::Ed25519Blake2b512;
  else
    return fail("the update signature uses an unknown algorithm");
  take(std::string_view(*raw).substr(2, 8), sig.key_id);
  take(std::string_view(*raw).substr(10, 64), sig.signature);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  take(*global, sig.global_signature);
  return sig;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id)
    return fail(fmt::format("the update was signed with key {}, not with the trusted key {}",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, global, signature.global_signature))
    return fail("the update signature's trusted comment is not signed by the trusted key");
  return {};
}

std::optional<std::string> trusted_comment_field(const Signature& signature,
                                                 std::string_view name) {
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

PackageVerifier::PackageVerifier(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature) {
  if (signature_.algorithm == SignatureAlgorithm::Ed25519Blake2b512) {
    hash_ = EVP_MD_CTX_new();
    if (hash_ && EVP_DigestInit_ex(hash_, EVP_blake2b512(), nullptr) != 1) {
      EVP_MD_CTX_free(hash_);
      hash_ = nullptr;
    }
  }
}

PackageVerifier::~PackageVerifier() {
  EVP_MD_CTX_free(hash_);
}

void PackageVerifier::update(std::string_view piece) {
  if (signature_.algorithm == SignatureAlgorithm::Ed25519)
    bytes_.append(piece);
  else if (hash_)
    EVP_DigestUpdate(hash_, piece.data(), piece.size());
}

Result<void> PackageVerifier::finish() {
  if (auto comment = verify_trusted_comment(key_, signature_); !comment) return comment;
  std::string message;
  if (signature_.algorithm == SignatureAlgorithm::Ed25519) {
    message = std::move(bytes_);
  } else {
    if (!hash_) return fail("BLAKE2b-512 is not available");
    message.assign(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(hash_, reinterpret_cast<unsigned char*>(message.data()), &size);
    message.resize(size);
  }
  if (!ed25519_verify(key_.key, message, signature_.signature))
    return fail("the update's signature does not match the downloaded package");
  return {};
}

Result<void> verify_file(const std::filesystem::path& path, const PublicKey& key,
                         const Signature& signature) {
  if (auto comment = verify_trusted_comment(key, signature); !comment) return comment;
  InputFile in(path);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  PackageVerifier verifier(key, signature);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    verifier.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return verifier.finish();
}

}  // namespace velmora::updater
