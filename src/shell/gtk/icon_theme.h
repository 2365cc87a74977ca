#pragma once

// Where the application icon is found: the hicolor theme under share/icons beside the
// program's own directory (/usr/bin → /usr/share/icons once installed; build/src →
// build/share/icons in a build tree, which the build fills).

#include <string>

#include "store/result.h"

namespace lanjian::gtk {

[[nodiscard]] Result<std::string> icon_theme_dir();

}  // namespace lanjian::gtk
