#pragma once

// What the X server shows of a process: its top-level windows with title, size, place and
// whether they are on screen, which window has the keyboard, a close request as the window
// manager sends it, the pixels of a window, and the clipboard as a pasting program reads it. Tests
// look at the application only from outside, as a user's desktop does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lanjian::testing {

struct ShownWindow {
  Window id;
  std::string title;
  bool viewable;
  int width;
  int height;
  // The smallest size the window lets the window manager give it; 0 when it sets none.
  int min_width;
  int min_height;
};

class XDisplay {
 public:
  XDisplay() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display: run under xvfb-run");
    // A window may vanish between listing the tree and reading its properties (GTK makes
    // and drops short-lived windows); Xlib's default handler would end the test program.
    // The failed request returns its error code, and such a window is simply not found.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() { XCloseDisplay(display_); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The top-level windows that `pid` made, titled `title`.
  std::vector<ShownWindow> windows(pid_t pid, const std::string& title) {
    std::vector<ShownWindow> found;
    for (const Window window : top_levels()) {
      if (owner_pid(window) != pid || text_property(window, "_NET_WM_NAME") != title) continue;
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, window, &attributes)) continue;
      XSizeHints hints{};
      long supplied = 0;
      const bool has_minimum =
          XGetWMNormalHints(display_, window, &hints, &supplied) && (hints.flags & PMinSize);
      found.push_back(ShownWindow{
          window, title, attributes.map_state == IsViewable, attributes.width, attributes.height,
          has_minimum ? hints.min_width : 0, has_minimum ? hints.min_height : 0});
    }
    return found;
  }

  // The processes that have a top-level window titled `title`.
  std::vector<pid_t> owners(const std::string& title) {
    std::vector<pid_t> found;
    for (const Window window : top_levels()) {
      if (text_property(window, "_NET_WM_NAME") != title) continue;
      const pid_t pid = owner_pid(window);
      if (pid > 0 && std::find(found.begin(), found.end(), pid) == found.end()) {
        found.push_back(pid);
      }
    }
    return found;
  }

  // The one window of `pid` titled `title` that is at least `min_width` wide (GTK keeps
  // small helper windows of the same title), if there is one.
  std::optional<ShownWindow> window(pid_t pid, const std::string& title, int min_width) {
    for (const ShownWindow& shown : windows(pid, title)) {
      if (shown.width >= min_width) return shown;
    }
    return std::nullopt;
  }

  // What a window manager sends when the user clicks the close button.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The window that has the keyboard.
  Window input_focus() {
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
  }

  // A top-level window by its WM_NAME, whoever made it (xterm names no process or
  // _NET_WM_NAME).
  std::optional<Window> named(const std::string& title) {
    for (const Window window : top_levels()) {
      char* name = nullptr;
      const bool matches = XFetchName(display_, window, &name) && name && title == name;
      if (name) XFree(name);
      if (matches) return window;
    }
    return std::nullopt;
  }

  // Takes a key with modifiers for this connection, as another program holding it would.
  void hold_key(KeySym key, unsigned modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }

  // Gives the keyboard to `window`, as a window manager does when the user clicks it.
  void give_keyboard(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // The names of the atoms a window's property lists (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
  std::vector<std::string> atom_names(Window window, const char* name) {
    std::vector<std::string> names;
    for (const unsigned long value : numbers(window, name, XA_ATOM)) {
      char* text = XGetAtomName(display_, static_cast<Atom>(value));
      if (text) names.emplace_back(text);
      if (text) XFree(text);
    }
    return names;
  }

  // A property of 32-bit values, each as Xlib hands it out.
  std::vector<unsigned long> numbers(Window window, const char* name, Atom type = AnyPropertyType) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, window, atom(name), 0, 64, False, type, &actual, &format,
                           &items, &after, &data) == Success &&
        data && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + items);
    }
    if (data) XFree(data);
    return values;
  }

  // The window's top-left corner on the screen.
  std::pair<int, int> position(Window window) {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // The text on the clipboard, as a pasting application asks its owner for it; nothing when
  // no one owns the clipboard or its owner does not answer within two seconds.
  std::optional<std::string> clipboard_text() {
    const Window requester =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = atom("LANJIAN_TEST_PASTE");
    XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), property, requester,
                      CurrentTime);
    XFlush(display_);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    XEvent event{};
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XCheckTypedWindowEvent(display_, requester, SelectionNotify, &event)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (event.xselection.property != None) text = text_property(requester, property);
      break;
    }
    XDestroyWindow(display_, requester);
    return text;
  }

  // The window's pixels as 0xRRGGBB, row by row.
  std::vector<std::uint32_t> pixels(const ShownWindow& window) {
    return pixels(window, 0, 0, window.width, window.height);
  }

  // The pixels of a rectangle of the window, row by row.
  std::vector<std::uint32_t> pixels(const ShownWindow& window, int left, int top, int width,
                                    int height) {
    std::vector<std::uint32_t> result;
    XImage* image = XGetImage(display_, window.id, left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return result;
    result.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
          std::endian::native == std::endian::little) {
        // The common case, read as it lies: a benchmark reads many frames a second.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < width; ++x) result.push_back(row[x] & 0xffffff);
      } else {
        for (int x = 0; x < width; ++x) {
          result.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
        }
      }
    }
    XDestroyImage(image);
    return result;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::vector<Window> top_levels() {
    Window root = DefaultRootWindow(display_), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return {};
    std::vector<Window> windows(children, children + count);
    if (children) XFree(children);
    return windows;
  }

  pid_t owner_pid(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  std::string text_property(Window window, const char* name) {
    return text_property(window, atom(name));
  }

  std::string text_property(Window window, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, atom("UTF8_STRING"), &type,
                           &format, &items, &after, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return text;
  }

  Display* display_;
};

}  // namespace lanjian::testing
