#include "blocker/root_cert.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>

#include "base/logging.h"
#include "base/process.h"
#include "blocker/cert_text.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string_view trim(std::string_view s) {
  const auto ws = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Drops Unicode white space and upper-cases; `text` is valid UTF-8 (from utf8_lossy).
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_unicode_space(cp)) {
      if (len == 1)
        out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
      else
        out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string hex_upper(const unsigned char* bytes, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02X}", bytes[i]);
  return out;
}

Result<std::string> path_text(const fs::path& path) {
  const std::string text = path.string();
  if (utf8_lossy(text) != text) return fail("invalid certificate path");
  return text;
}

// The whole file, or the system's text for why it could not be read (a folder in the file's
// place opens but fails at the first read).
Result<std::string> read_whole_file(const fs::path& file) {
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // "e": close-on-exec, so that a tool started meanwhile does not hold the file open.
  std::unique_ptr<std::FILE, Close> in(std::fopen(file.c_str(), "rbe"));
  if (!in) return fail(std::generic_category().message(errno));
  std::string text;
  char buffer[8192];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
  if (std::ferror(in.get())) return fail(std::generic_category().message(errno));
  return text;
}

}  // namespace

CertTool cert_tool_beside(const fs::path& exe_dir) {
  return CertTool{exe_dir / "certutil"};
}

Result<fs::path> ca_certificate_path(const Folders& folders) {
  auto exe = exe_folder(folders, "current_exe error: ", "failed get parent dir of exe");
  if (!exe) return exe;
  // Appended as written, forward slash included.
  const fs::path folder = *exe / "resources/certificates";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("failed creating directory, " + ec.message());
  return folder / "ca.crt";
}

Result<std::string> first_certificate_base64(std::string_view pem) {
  std::string body;
  bool collecting = false;
  while (!pem.empty()) {
    const auto nl = pem.find('\n');
    std::string_view line = pem.substr(0, nl);
    pem = nl == std::string_view::npos ? std::string_view{} : pem.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(kEnd) != std::string_view::npos) break;
    if (line.find(kBegin) != std::string_view::npos) {
      collecting = true;
      continue;
    }
    if (collecting) body.append(trim(line));
  }
  if (body.empty()) return fail("no PEM certificate block found");
  return body;
}

Result<std::string> certificate_thumbprint(const fs::path& file) {
  auto cause = [](const std::string& text) { return fail("failed reading cert pem: " + text); };
  auto read = read_whole_file(file);
  if (!read) return cause("read_to_string error: " + read.error());
  const std::string& text = *read;
  if (utf8_lossy(text) != text)
    return cause("read_to_string error: stream did not contain valid UTF-8");
  auto body = first_certificate_base64(text);
  if (!body) return cause(body.error());
  auto der = base64_decode_strict(*body);
  if (!der) return cause("base64 decode error: " + der.error());
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(der->data(), der->size(), digest);
  return hex_upper(digest, sizeof digest);
}

bool listing_names_thumbprint(std::string_view out, std::string_view err,
                              std::string_view thumbprint) {
  const std::string listing = normalise(utf8_lossy(std::string(out) + "\n" + std::string(err)));
  return listing.find(normalise(thumbprint)) != std::string::npos;
}

Result<bool> read_root_store(const CertTool& tool, const std::string& thumbprint, bool user) {
  std::vector<std::string> args;
  if (user) args.push_back("-user");
  args.insert(args.end(), {"-store", "root", thumbprint});
  auto run = run_tool({tool.program, args}, "", tool.query_limit);
  if (!run) return fail("failed running certutil: " + run.error());
  return listing_names_thumbprint(run->out, run->err, thumbprint);
}

bool root_stores_list(const CertTool& tool, const std::string& thumbprint) {
  // The answer waits for the slower query, not for the two one after the other.
  auto user_query =
      std::async(std::launch::async, [&] { return read_root_store(tool, thumbprint, true); });
  auto in_machine = read_root_store(tool, thumbprint, false);
  auto in_user = user_query.get();
  return (in_user.ok() && *in_user) || (in_machine.ok() && *in_machine);
}

void EarlyRootCheck::start(const Folders& folders, const CertTool& tool) {
  auto answer = std::async(std::launch::async, [folders, tool]() -> std::optional<Answer> {
                  // Quietly: what a check logs, it logs when a window asks.
                  auto path = ca_certificate_path(folders);
                  std::error_code ec;
                  if (!path || !fs::exists(*path, ec)) return std::nullopt;
                  auto thumbprint = certificate_thumbprint(*path);
                  if (!thumbprint) return std::nullopt;
                  return Answer{*thumbprint, root_stores_list(tool, *thumbprint)};
                }).share();
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::optional<bool> EarlyRootCheck::take(const std::string& window, const std::string& thumbprint) {
  std::shared_future<std::optional<Answer>> answer;
  {
    std::lock_guard lock(mutex_);
    if (!answer_.valid() || !taken_.insert(window).second) return std::nullopt;
    answer = answer_;
  }
  const auto& got = answer.get();
  if (!got || got->thumbprint != thumbprint) return std::nullopt;
  return got->listed;
}

void EarlyRootCheck::forget() {
  std::lock_guard lock(mutex_);
  answer_ = {};
}

Result<std::string> check_certificate(const Folders& folders, const CertTool& tool,
                                      EarlyRootCheck* early, const std::string& window) {
  auto path = ca_certificate_path(folders);
  if (!path) return fail(path.error());
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    log::warn(kCaLogTarget, "CA certificate file not found at {}", path->string());
    return fail("NOT_OK");
  }
  auto thumbprint = certificate_thumbprint(*path);
  if (!thumbprint) return fail(thumbprint.error());
  std::optional<bool> listed;
  if (early) listed = early->take(window, *thumbprint);
  if (!listed) listed = root_stores_list(tool, *thumbprint);
  return std::string(*listed ? "OK" : "NOT_OK");
}

Result<std::string> install_certificate(const Folders& folders, const CertTool& tool) {
  auto path = ca_certificate_path(folders);
  if (!path) return fail(path.error());
  std::error_code ec;
  if (!fs::exists(*path, ec)) return fail("CA certificate file not found at " + path->string());
  auto text = path_text(*path);
  if (!text) return fail(text.error());
  auto run =
      run_tool({tool.program, {"-user", "-addstore", "root", *text}}, "", tool.install_limit);
  if (!run) return fail("failed running certutil: " + run.error());
  if (run->status.code != 0)
    return fail(fmt::format("certutil failed with exit code {}", run->status.code));
  return std::string("OK");
}

Result<std::string> get_certificate_path(const Folders& folders) {
  auto path = ca_certificate_path(folders);
  if (!path) return fail(path.error());
  return path_text(*path);
}

}  // namespace velmora
