#pragma once

// What the desktop benchmarks read of the screen and send to it: frames as the X server
// holds them, their dominant colour and how much of them changed, and real key events
// through XTEST to whichever window has the keyboard.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/x11_windows.h"

namespace lanjian::bench {

using Steady = std::chrono::steady_clock;

inline double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  const auto deadline = Steady::now() + patience;
  while (!condition()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

inline int channel(std::uint32_t pixel, int shift) {
  return static_cast<int>(pixel >> shift & 0xff);
}

inline bool close_colours(std::uint32_t a, std::uint32_t b, int tolerance = 40) {
  for (const int shift : {0, 8, 16}) {
    if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
  }
  return true;
}

// The colour most pixels of the frame have.
inline std::uint32_t dominant_colour(const std::vector<std::uint32_t>& pixels) {
  std::map<std::uint32_t, std::size_t> counts;
  for (std::size_t i = 0; i < pixels.size(); i += 7) ++counts[pixels[i]];
  std::uint32_t best = 0;
  std::size_t most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      best = colour;
      most = count;
    }
  }
  return best;
}

// Whether a frame shows the page: its accent colour (buttons, the product name) covers a
// good part of it, which neither a blank view nor an error page has.
inline bool shows_page(const std::vector<std::uint32_t>& pixels, std::uint32_t accent) {
  std::size_t near = 0;
  for (const std::uint32_t pixel : pixels) near += close_colours(pixel, accent);
  return near > 2000;
}

// How many pixels differ clearly between two frames of the same rectangle.
inline std::size_t changed_pixels(const std::vector<std::uint32_t>& before,
                                  const std::vector<std::uint32_t>& after) {
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    changed += !close_colours(before[i], after[i]);
  }
  return changed;
}

class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  [[nodiscard]] bool ready() const { return display_ != nullptr; }

  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // Presses the keys in order and returns once the last press has left for the X server;
  // releases them (in reverse) only when told, so that the press is what is timed.
  void press(std::initializer_list<KeySym> keys) {
    pressed_.assign(keys.begin(), keys.end());
    for (const KeySym key : pressed_) send(key, True);
    XFlush(display_);
  }
  void release() {
    for (auto key = pressed_.rbegin(); key != pressed_.rend(); ++key) send(*key, False);
    XFlush(display_);
    pressed_.clear();
  }
  void tap(std::initializer_list<KeySym> keys) {
    press(keys);
    release();
  }
  // Lower-case letters, digits and spaces.
  void type(std::string_view text) {
    for (const char c : text) {
      tap({c == ' ' ? static_cast<KeySym>(XK_space) : static_cast<KeySym>(c)});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void send(KeySym key, Bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down, CurrentTime);
  }

  Display* display_;
  std::vector<KeySym> pressed_;
};

}  // namespace lanjian::bench
