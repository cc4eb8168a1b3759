#pragma once

// The XDG base folders (the freedesktop base directory rules), read from the environment afresh on
// every use.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin::platform {

// HOME, when it is an absolute path.
std::optional<std::filesystem::path> home_from_environment();

// The value of `variable` when it is an absolute path (the base directory rules ignore relative
// ones), else `under_home` in `home`; nothing without either.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable, std::string_view under_home,
                                                     const std::optional<std::filesystem::path>& home);

}  // namespace tavrin::platform
