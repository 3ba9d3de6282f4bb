#pragma once
// The shipped root certificate `resources/certificates/ca.crt`: whether the user's or the
// machine's root store trusts it, and its installation into the user's store. The stores are never
// read directly: the certificate tool beside the executable does it.

#include <chrono>
#include <filesystem>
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

Result<std::string> check_certificate(const Folders& folders, const CertTool& tool);
Result<std::string> install_certificate(const Folders& folders, const CertTool& tool);
Result<std::string> get_certificate_path(const Folders& folders);

}  // namespace velmora
