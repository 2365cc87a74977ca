#pragma once

// The per-user base folders of the XDG layout (data, configuration, cache).

#include <filesystem>
#include <optional>
#include <string_view>

namespace lanjian {

// $variable when it is set and absolute, else $HOME/under_home; nothing without a HOME.
// secure_getenv: a privileged process takes no path from its environment. Like getenv it is
// safe while no thread changes the environment, and nothing in this program does.
[[nodiscard]] std::optional<std::filesystem::path> user_folder(const char* variable,
                                                               std::string_view under_home);

}  // namespace lanjian
