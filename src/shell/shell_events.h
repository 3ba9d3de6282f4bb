#pragma once
// The events the shell itself sends, each to the one window concerned. The pages type them in
// web/src/platform/events.ts; a test holds the two lists to the same names.

#include <string_view>

namespace velmora::shell_events {

// {width, height} in physical pixels, whenever the window's size changes.
inline constexpr std::string_view kWindowResized = "window://resized";
// The progress of an update's download, to the window that asked for it.
inline constexpr std::string_view kUpdaterDownload = "updater://download";
// The full address of each request the sign-in listener receives, to the window that started it.
inline constexpr std::string_view kOauthUrl = "oauth://url";
// {id} of a clicked tray menu item, to the window that built the tray.
inline constexpr std::string_view kTrayMenu = "tray://menu";

}  // namespace velmora::shell_events
