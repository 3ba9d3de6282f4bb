#pragma once
// The events the core sends to the pages, and their payloads. Events go either through the
// application (always) or through the window "main" (only while it exists); see App::emit and
// App::emit_via_main.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::events {

inline constexpr std::string_view kTimerTick = "timer-tick";
inline constexpr std::string_view kPresenceScore = "presence-score";
inline constexpr std::string_view kPresenceError = "presence-error";
inline constexpr std::string_view kShowInviteReminder = "show-invite-reminder";
inline constexpr std::string_view kDownloadProgress = "download-progress";             // via main
inline constexpr std::string_view kModelDownloadProgress = "model-download-progress";  // via main
inline constexpr std::string_view kSlackTokenUpdated = "slack-token-updated";          // via main
inline constexpr std::string_view kProxyStatusChanged = "proxy_status_changed";
inline constexpr std::string_view kPacServerRunning = "pac_server_running";
inline constexpr std::string_view kMitmServerRunning = "mitm_server_running";
inline constexpr std::string_view kMenuAbout = "menu-about";                 // via main
inline constexpr std::string_view kMenuLogout = "menu-logout";               // via main
inline constexpr std::string_view kMenuMaximize = "menu-maximize";           // via main
inline constexpr std::string_view kMenuClearCache = "menu-clear-cache";      // via main
inline constexpr std::string_view kMenuCheckUpdates = "menu-check-updates";  // via main

struct TimerTickPayload {
  std::uint64_t remaining = 0;
};
inline void to_json(nlohmann::json& j, const TimerTickPayload& p) {
  j = {{"remaining", p.remaining}};
}

struct PresenceScore {
  double score = 0;
  bool present = false;
};
inline void to_json(nlohmann::json& j, const PresenceScore& p) {
  j = {{"score", p.score}, {"present", p.present}};
}
inline void from_json(const nlohmann::json& j, PresenceScore& p) {
  j.at("score").get_to(p.score);
  j.at("present").get_to(p.present);
}

struct TrackDownloadProgress {
  std::int64_t track_id = 0;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};
inline void to_json(nlohmann::json& j, const TrackDownloadProgress& p) {
  j = {{"trackId", p.track_id}, {"downloaded", p.downloaded}, {"total", nullptr}};
  if (p.total) {
    j["total"] = *p.total;
    // A total of 0 has no meaningful share.
    if (*p.total)
      j["percent"] = static_cast<double>(p.downloaded) / static_cast<double>(*p.total) * 100.0;
    else
      j["percent"] = nullptr;
  }
}

}  // namespace velmora::events
