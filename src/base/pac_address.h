#pragma once
// The address the program writes into the system's proxy setting: its own PAC server on this
// machine, on the one port the pages start it on, with a query that changes at every switch. The
// program tells its own address from one the user chose by this exact form, port included (a PAC
// server of the user's own on this machine serves another port), so that what it puts back after a
// run that could not (a kill, a crash, a lost display) is only ever its own.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The port of our PAC server.
inline constexpr std::uint16_t kPacServerPort = 50001;

inline std::string pac_address(std::uint16_t port, std::int64_t seconds) {
  return fmt::format("http://127.0.0.1:{}/proxy.pac?v={}", port, seconds);
}

// "http://127.0.0.1:{port}/proxy.pac?v={seconds}" for our PAC server's port (or `port`), nothing
// before and nothing after.
inline bool is_pac_address(std::string_view url, std::uint16_t port = kPacServerPort) {
  const std::string before_seconds = fmt::format("http://127.0.0.1:{}/proxy.pac?v=", port);
  if (!url.starts_with(before_seconds)) return false;
  url.remove_prefix(before_seconds.size());
  return !url.empty() && url.size() <= 20 &&
         std::all_of(url.begin(), url.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace velmora
