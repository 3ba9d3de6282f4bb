#pragma once
// Keys and signatures made by the minisign tool itself, so that the checks are tested against the
// real format rather than against our own reading of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "fake_app.h"

namespace velmora::updater::testing {

using ::velmora::testing::read_file;

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void run_minisign(const std::vector<std::string>& args) {
  auto out = run_tool({.program = "/usr/bin/minisign",
                       .args = args,
                       .pipe_stdin = true,
                       .pipe_stdout = true,
                       .pipe_stderr = true},
                      "", std::chrono::seconds(30));
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->status.success()) << out->err << out->out;
}

struct ToolKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text() const { return read_file(public_file); }
};

// A key pair without a password in `dir`.
inline ToolKey make_key(const std::filesystem::path& dir, const std::string& name) {
  ToolKey key{dir / (name + ".pub"), dir / (name + ".key")};
  run_minisign({"-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  return key;
}

// Signs `file` (hashed unless `legacy`) and answers the signature file's text.
inline std::string sign(const ToolKey& key, const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted_comment = "timestamp:1700000000\tfile:package") {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.secret_file.string(), "-m", file.string(), "-x",
                                   sig,  "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return read_file(sig);
}

}  // namespace velmora::updater::testing
