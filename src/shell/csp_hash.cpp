#include "shell/csp_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace velmora {

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the attribute text of a tag names a src attribute (as a whole word).
bool has_src(std::string_view attributes) {
  const std::string a = lower(attributes);
  for (size_t at = a.find("src"); at != std::string::npos; at = a.find("src", at + 1)) {
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(a[at - 1]));
    size_t after = at + 3;
    while (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) ++after;
    if (starts && (after == a.size() || a[after] == '=' || a[after] == '/' || a[after] == '>'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string text = lower(html);
  size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    const size_t name_end = at + 7;
    if (name_end < text.size() && !std::isspace(static_cast<unsigned char>(text[name_end])) &&
        text[name_end] != '>') {
      at = name_end;
      continue;
    }
    const size_t open_end = text.find('>', name_end);
    if (open_end == std::string::npos) break;
    const size_t close = text.find("</script", open_end + 1);
    if (close == std::string::npos) break;
    if (!has_src(html.substr(name_end, open_end - name_end)))
      scripts.emplace_back(html.substr(open_end + 1, close - open_end - 1));
    at = close + 8;
  }
  return scripts;
}

}  // namespace velmora
