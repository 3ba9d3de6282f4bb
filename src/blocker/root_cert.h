#pragma once
// The shipped root certificate `resources/certificates/ca.crt`: whether the user's or the
// machine's root store trusts it, and its installation into the user's store. The stores are never
// read directly: the certificate tool beside the executable does it.

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/command.h"
#include "base/folders.h"
#include "base/result.h"

namespace velmora {

inline constexpr std::string_view kCaLogTarget = "velmora_lib::script::ca::windows_only";

// How the certificate tool is run. Its runs hold the UI thread, so each has a time limit: a hung
// tool gives an answer instead of a frozen window.
struct CertTool {
  std::filesystem::path program;  // `certutil` in the executable's folder
  std::chrono::milliseconds query_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds install_limit{std::chrono::seconds(120)};
};
CertTool cert_tool_beside(const std::filesystem::path& exe_dir);

// The path of `ca.crt` beside the executable; creates the certificates folder (not the file).
Result<std::filesystem::path> ca_certificate_path(const Folders& folders);

// The Base64 body of the first certificate block of a PEM text; the error is the cause text.
Result<std::string> first_certificate_base64(std::string_view pem);

// The SHA-1 thumbprint (40 upper-case hex digits) of the first certificate in the file; the error
// is "failed reading cert pem: " and the cause.
Result<std::string> certificate_thumbprint(const std::filesystem::path& file);

// Whether a tool listing (output, "\n", error output) names the thumbprint, ignoring white space
// and case.
bool listing_names_thumbprint(std::string_view out, std::string_view err,
                              std::string_view thumbprint);

// Asks the tool whether the user's (`user`) or the machine's root store lists the thumbprint.
Result<bool> read_root_store(const CertTool& tool, const std::string& thumbprint, bool user);

// Whether the user's or the machine's root store lists the thumbprint; both are always asked, side
// by side. A tool that fails counts as "not listed".
bool root_stores_list(const CertTool& tool, const std::string& thumbprint);

// The root stores' answer for the shipped certificate, asked as the program starts. Each window
// that starts with the program checks the certificate before its first page can show, and the
// tool's runs (tens of milliseconds, more with many certificates in the user's store) would lie on
// that way. A window takes the answer at its first check only, waiting for it if need be; every
// later check, and every check once the certificate has been installed, asks the stores anew.
class EarlyRootCheck {
 public:
  // Asks the stores on a thread of its own.
  void start(const Folders& folders, const CertTool& tool);
  // The answer for `thumbprint`, at `window`'s first check.
  std::optional<bool> take(const std::string& window, const std::string& thumbprint);
  // The stores changed: no answer from before is taken.
  void forget();

 private:
  struct Answer {
    std::string thumbprint;
    bool listed = false;
  };
  std::mutex mutex_;
  std::shared_future<std::optional<Answer>> answer_;
  std::set<std::string> taken_;  // the windows that had their first check
};

// "OK" when a root store lists the certificate, else "NOT_OK"; the stores' answer is `early`'s at
// `window`'s first check, when there is one.
Result<std::string> check_certificate(const Folders& folders, const CertTool& tool,
                                      EarlyRootCheck* early = nullptr,
                                      const std::string& window = {});
Result<std::string> install_certificate(const Folders& folders, const CertTool& tool);
Result<std::string> get_certificate_path(const Folders& folders);

}  // namespace velmora
