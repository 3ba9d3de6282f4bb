#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora {
namespace fs = std::filesystem;

Result<AssetTable> AssetTable::from_index(std::string_view index_json, std::string_view blob) {
  AssetTable table;
  try {
    const auto index = nlohmann::json::parse(index_json);
    for (auto& e : index.at("entries")) {
      const auto offset = e.at("offset").get<size_t>();
      const auto size = e.at("size").get<size_t>();
      if (offset > blob.size() || size > blob.size() - offset)
        return fail("the asset index points past the packed assets");
      table.entries_[e.at("path").get<std::string>()] =
          Entry{blob.substr(offset, size), e.at("length").get<size_t>()};
    }
    table.script_hashes_ = index.at("scriptHashes").get<std::vector<std::string>>();
    for (auto& [path, hashes] : index.at("pageHashes").items())
      table.page_hashes_[path] = hashes.get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("the asset index is invalid: {}", e.what()));
  }
  return table;
}

void AssetTable::add(std::string path, Entry entry, std::vector<std::string> page_hashes) {
  if (!page_hashes.empty()) page_hashes_[path] = std::move(page_hashes);
  entries_[std::move(path)] = entry;
}

std::optional<std::string> brotli_decompress(std::string_view compressed, size_t expected) {
  std::string out(expected, '\0');
  size_t size = out.size();
  // A zero-length result still needs a valid pointer.
  uint8_t empty = 0;
  auto* dst = out.empty() ? &empty : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(compressed.size(),
                              reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                              dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != expected)
    return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second.compressed, it->second.length);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view html_path) const {
  std::vector<std::string> out = script_hashes_;
  if (auto it = page_hashes_.find(html_path); it != page_hashes_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (auto& [path, _] : entries_) out.push_back(path);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<FoundAsset> find_asset(const AssetTable& table, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "/index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  for (std::string candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate)) return FoundAsset{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string mime_type(std::string_view path, std::string_view bytes) {
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".flac", "audio/flac"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".xml", "application/xml"},
      {".tflite", "application/octet-stream"},
  };
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto& [ext, type] : by_extension)
    if (lower.ends_with(ext)) return std::string(type);
  // No known extension: a few signatures.
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
  if (bytes.starts_with("ID3") || bytes.starts_with("\xFF\xFB")) return "audio/mpeg";
  if (bytes.starts_with("RIFF")) return "audio/wav";
  if (bytes.starts_with("<!DOCTYPE html") || bytes.starts_with("<html")) return "text/html";
  return "application/octet-stream";
}

namespace {

// Appends `sources` to the directive `name` of a policy, adding the directive when missing.
std::string add_sources(std::string_view csp, std::string_view name, const std::string& sources) {
  std::string out;
  bool found = false;
  size_t start = 0;
  while (start <= csp.size()) {
    size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = csp.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (!part.empty()) {
      if (!out.empty()) out += "; ";
      out += part;
      const auto word = part.substr(0, part.find(' '));
      if (word == name) {
        out += " " + sources;
        found = true;
      }
    }
    start = end + 1;
  }
  if (!found) out += fmt::format("{}{} {}", out.empty() ? "" : "; ", name, sources);
  return out;
}

}  // namespace

Page prepare_page(std::string html, std::string_view base_csp,
                  const std::vector<std::string>& script_hashes, std::string_view nonce) {
  // Give every inline style element the nonce, so it applies under the policy.
  const std::string attribute = fmt::format(" nonce=\"{}\"", nonce);
  for (size_t at = html.find("<style"); at != std::string::npos; at = html.find("<style", at)) {
    const size_t after = at + 6;
    if (after < html.size() &&
        (html[after] == '>' || std::isspace(static_cast<unsigned char>(html[after])))) {
      html.insert(after, attribute);
      at = after + attribute.size();
    } else {
      at = after;
    }
  }
  std::string hashes;
  for (auto& h : script_hashes) hashes += (hashes.empty() ? "" : " ") + h;
  std::string csp(base_csp);
  if (!hashes.empty()) csp = add_sources(csp, "script-src", hashes);
  csp = add_sources(csp, "style-src", fmt::format("'nonce-{}'", nonce));
  return Page{std::move(html), std::move(csp)};
}

std::optional<std::string> fresh_nonce(RandomBytes random) {
  unsigned char raw[16];
  if ((random ? random : RAND_bytes)(raw, sizeof raw) != 1) return std::nullopt;
  unsigned char b64[25];
  const int n = EVP_EncodeBlock(b64, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix) || size == 0) return std::nullopt;
  header.remove_prefix(prefix.size());
  if (header.find(',') != std::string_view::npos) return std::nullopt;  // one range only
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    uint64_t v = 0;
    if (s.empty() || std::from_chars(s.data(), s.data() + s.size(), v).ptr != s.data() + s.size())
      return std::nullopt;
    return v;
  };
  const auto first_text = header.substr(0, dash);
  const auto last_text = header.substr(dash + 1);
  if (first_text.empty()) {  // "bytes=-N": the last N bytes
    auto n = number(last_text);
    if (!n || *n == 0) return std::nullopt;
    return ByteRange{*n >= size ? 0 : size - *n, size - 1};
  }
  auto first = number(first_text);
  if (!first || *first >= size) return std::nullopt;
  uint64_t last = size - 1;
  if (!last_text.empty()) {
    auto l = number(last_text);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  return ByteRange{*first, last};
}

Result<fs::path> scoped_file(std::string_view request_path, const std::vector<fs::path>& roots) {
  const fs::path wanted(percent_decode(request_path));
  if (!wanted.is_absolute()) return fail("asset path must be absolute");
  std::error_code ec;
  const fs::path real = fs::canonical(wanted, ec);
  if (ec) return fail(fmt::format("asset not found: {}", wanted.string()));
  for (auto& root : roots) {
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec || real_root.empty()) continue;
    auto [r, p] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (r == real_root.end() && fs::is_regular_file(real, ec)) return real;
  }
  return fail(fmt::format("asset protocol not configured to allow the path: {}", wanted.string()));
}

}  // namespace velmora
