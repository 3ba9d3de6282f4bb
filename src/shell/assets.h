#pragma once
// The embedded front-end: a table of Brotli-compressed files by absolute path, with the CSP hashes
// the packer computed beside it, and the rules for serving them to the web views.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

class AssetTable {
 public:
  struct Entry {
    std::string_view compressed;
    size_t length = 0;  // decompressed size
  };

  AssetTable() = default;
  // From the packer's index and blob (both stay owned by the caller).
  static Result<AssetTable> from_index(std::string_view index_json, std::string_view blob);

  void add(std::string path, Entry entry, std::vector<std::string> page_hashes = {});
  void add_script_hash(std::string hash) { script_hashes_.push_back(std::move(hash)); }

  // The decompressed bytes; none when the path is absent or its bytes do not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every script's hash, then the page's own inline-script hashes.
  std::vector<std::string> csp_hashes(std::string_view html_path) const;
  std::vector<std::string> paths() const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
  std::vector<std::string> script_hashes_;
};

std::optional<std::string> brotli_decompress(std::string_view compressed, size_t expected);

// "%41" → "A"; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

struct FoundAsset {
  std::string path;  // the table's key that answered
  std::string bytes;
};

// The look-up for a request path: strip one trailing "/", percent-decode; then the path, the path
// + ".html", the path + "/index.html", and finally "/index.html" (so every route of the single-page
// application gets the page, whose router shows it).
std::optional<FoundAsset> find_asset(const AssetTable& table, std::string_view request_path);

// The content type by extension, then by the first bytes; "application/octet-stream" otherwise.
std::string mime_type(std::string_view path, std::string_view bytes);

// An HTML page prepared for one response: every inline <style> carries `nonce`, and the policy
// lists the page's script hashes in script-src and the nonce in style-src.
struct Page {
  std::string html;
  std::string csp;
};
Page prepare_page(std::string html, std::string_view base_csp,
                  const std::vector<std::string>& script_hashes, std::string_view nonce);

// A fresh random nonce (Base64 of 16 random bytes from `random`, which has RAND_bytes' form).
// None when the source gives no bytes: a page must not go out with a guessable nonce.
using RandomBytes = int (*)(unsigned char* out, int count);
std::optional<std::string> fresh_nonce(RandomBytes random = nullptr);

// A byte range of a resource of `size` bytes from a "Range: bytes=…" header: the first and last
// byte, inclusive. None when the header asks for no single satisfiable range.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

// The file behind an asset-scheme path, when it lies inside one of `roots` (after resolving
// "..", symbolic links included). Files elsewhere are refused.
Result<std::filesystem::path> scoped_file(std::string_view request_path,
                                          const std::vector<std::filesystem::path>& roots);

}  // namespace velmora
