#include "shell/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>

namespace velmora {

std::array<std::uint8_t, kIconSize * kIconSize * 4> default_icon_pixels() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  const double c = (kIconSize - 1) / 2.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const double d = std::hypot(x - c, y - c);
      auto* p = &px[static_cast<size_t>((y * kIconSize + x) * 4)];
      if (d > 15.5 || d < 7.0) continue;  // transparent outside the ring
      const double t = static_cast<double>(x + y) / (2.0 * (kIconSize - 1));  // diagonal gradient
      p[0] = static_cast<std::uint8_t>(124 + t * (168 - 124));
      p[1] = static_cast<std::uint8_t>(58 + t * (85 - 58));
      p[2] = static_cast<std::uint8_t>(237 + t * (247 - 237));
      p[3] = 255;
    }
  }
  return px;
}

GdkPixbuf* default_window_icon() {
  static const auto pixels = default_icon_pixels();
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < kIconSize; ++y)
    std::memcpy(dst + y * stride, pixels.data() + y * kIconSize * 4, kIconSize * 4);
  return pb;
}

}  // namespace velmora
