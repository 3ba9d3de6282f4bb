#pragma once
// Content-security-policy hashes of scripts, shared by the asset packer (at build time) and the
// asset server: a script may run when its SHA-256 digest is listed in the page's script-src.

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// "'sha256-" + Base64 of the SHA-256 digest of `bytes` + "'".
std::string csp_hash(std::string_view bytes);

// The contents of the inline <script> elements of an HTML page (those without a src attribute),
// in document order.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace velmora
