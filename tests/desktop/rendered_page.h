#pragma once

// Whether a window shows the rendered page rather than a blank view or WebKit's error page:
// the page's accent colour family (buttons, the product name), a dark teal, covers a good
// part of it. Neither a blank view nor an error page has any.

#include <algorithm>
#include <cstdint>

#include "desktop/x11_windows.h"

namespace lanjian::testing {

inline bool accent_pixel(std::uint32_t pixel) {
  const int red = static_cast<int>(pixel >> 16 & 0xff);
  const int green = static_cast<int>(pixel >> 8 & 0xff);
  const int blue = static_cast<int>(pixel & 0xff);
  return green > red + 40 && blue > red + 30 && green < 200;
}

inline bool shows_rendered_page(XDisplay& x, const ShownWindow& window) {
  const auto pixels = x.pixels(window);
  return std::count_if(pixels.begin(), pixels.end(), accent_pixel) > 2000;
}

}  // namespace lanjian::testing
