// Build step: packs the built front-end into one Brotli-compressed blob and a JSON index that
// the executable embeds. The index also carries the CSP hashes: one for every script file, and
// for every HTML page the hashes of its inline scripts in document order.
//
//   velmora_pack_assets <front-end folder> <blob out> <index out>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/csp_hash.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "pack_assets: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

bool has_extension(const fs::path& p, std::initializer_list<const char*> exts) {
  auto e = p.extension().string();
  return std::any_of(exts.begin(), exts.end(), [&](const char* x) { return e == x; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmora_pack_assets <folder> <blob> <index>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    // Dot files are the build's own bookkeeping, not part of the front-end.
    if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ofstream blob(argv[2], std::ios::binary | std::ios::trunc);
  nlohmann::json entries = nlohmann::json::array();
  nlohmann::json script_hashes = nlohmann::json::array();
  nlohmann::json page_hashes = nlohmann::json::object();
  size_t offset = 0;
  for (auto& file : files) {
    const std::string key = "/" + fs::relative(file, root).generic_string();
    const std::string data = read_file(file);
    const std::string packed = compress(data);
    blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    entries.push_back(
        {{"path", key}, {"offset", offset}, {"size", packed.size()}, {"length", data.size()}});
    offset += packed.size();
    if (has_extension(file, {".js", ".mjs"})) script_hashes.push_back(velmora::csp_hash(data));
    if (has_extension(file, {".html"})) {
      nlohmann::json own = nlohmann::json::array();
      for (auto& script : velmora::inline_scripts(data)) own.push_back(velmora::csp_hash(script));
      page_hashes[key] = own;
    }
  }
  if (!blob) {
    std::cerr << "pack_assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  nlohmann::json index = {
      {"entries", entries}, {"scriptHashes", script_hashes}, {"pageHashes", page_hashes}};
  std::ofstream(argv[3], std::ios::trunc) << index.dump();
  std::cout << "pack_assets: " << entries.size() << " files from " << root.string() << "\n";
  return 0;
}
