/*
 * Finds the home folder and the XDG base folders from the environment, taking a value only when it
 * is an absolute path.
 */
#include "platform/core/xdg.h"

#include <cstdlib>

namespace tavrin::platform {

std::optional<std::filesystem::path> home_from_environment() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> xdg_base_folder(const char* variable, std::string_view under_home,
                                                     const std::optional<std::filesystem::path>& home) {
    // An absolute value of `variable` wins even when there is no home.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    if (!home) return std::nullopt;
    return *home / under_home;
}

}  // namespace tavrin::platform
