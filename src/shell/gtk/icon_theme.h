#pragma once

// The application icon by name in the icon theme, as the tray asks for it. Installed, it is
// in the hicolor theme already; a program run from its build tree adds the hicolor layout
// the build made beside it (build/src → build/share/icons).

#include "base/result.h"

namespace lanjian::gtk {

// Makes the icon named by the identifier findable in the default icon theme; main thread.
[[nodiscard]] Result<void> find_application_icon();

}  // namespace lanjian::gtk
