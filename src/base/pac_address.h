#pragma once
// The address the program writes into the system's proxy setting: its own PAC server on this
// machine, with a query that changes at every switch. The program tells its own address from one
// the user chose by this exact form, so that what it puts back after a run that could not (a kill,
// a crash, a lost display) is only ever its own.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline std::string pac_address(std::uint16_t port, std::int64_t seconds) {
  return fmt::format("http://127.0.0.1:{}/proxy.pac?v={}", port, seconds);
}

// "http://127.0.0.1:{port}/proxy.pac?v={seconds}", nothing before and nothing after.
inline bool is_pac_address(std::string_view url) {
  const auto digits = [&url](std::size_t most) {
    std::size_t n = 0;
    while (n < url.size() && n < most && url[n] >= '0' && url[n] <= '9') ++n;
    url.remove_prefix(n);
    return n > 0;
  };
  const auto take = [&url](std::string_view text) {
    if (!url.starts_with(text)) return false;
    url.remove_prefix(text.size());
    return true;
  };
  return take("http://127.0.0.1:") && digits(5) && take("/proxy.pac?v=") && digits(20) &&
         url.empty();
}

}  // namespace velmora
