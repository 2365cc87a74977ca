#pragma once

// The bytes compiled into the program: the page's files and the window icons.

namespace lanjian::gtk {

// The page's files live under this resource path.
inline constexpr const char* kBundledPageRoot = "/app/lanjian/page";

// Makes the bundle reachable through GResource; once per process, whoever asks first.
void register_bundled_resources();

// Every window's icon, in all its sizes, from the bundle.
void use_bundled_window_icons();

}  // namespace lanjian::gtk
