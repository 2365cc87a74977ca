#pragma once

// The application icon by name in the icon theme, as the tray asks for it. Installed, it is
// in the hicolor theme already; a program run from its build tree adds the hicolor layout
// the build made beside it (build/src → build/share/icons).

#include <string>

#include "base/result.h"

namespace lanjian::gtk {

// Makes the icon named by the identifier findable in the default icon theme and returns the
// folder holding the hicolor theme it was found in (/usr/share/icons, build/share/icons), for
// a panel in another process to find it there too (empty when the icon is nowhere); main
// thread.
[[nodiscard]] Result<std::string> find_application_icon();

}  // namespace lanjian::gtk
