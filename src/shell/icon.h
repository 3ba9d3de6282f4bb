#pragma once
// The default window icon: a 32 x 32 RGBA image drawn at start (the program's mark, a violet
// ring), also written to disk for the tray.

#include <array>
#include <cstdint>

typedef struct _GdkPixbuf GdkPixbuf;

namespace velmora {

inline constexpr int kIconSize = 32;

std::array<std::uint8_t, kIconSize * kIconSize * 4> default_icon_pixels();

// A new reference to the icon as a pixbuf (UI thread).
GdkPixbuf* default_window_icon();

}  // namespace velmora
