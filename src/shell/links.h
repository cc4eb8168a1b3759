#pragma once

// Links of the "tavrin" scheme and later launches of the program.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace tavrin {

// The first argument that begins with "tavrin://" (byte for byte), the program path included.
std::optional<std::string> find_link_argument(std::span<const std::string> args);

// Opens the route of the first URL of a "deep-link://new-url" payload: a JSON array of
// absolute URLs. Anything else does nothing.
void handle_link_event(const platform::AppHandle& app, const std::string& payload);

// A later launch: brings the main window forward at its link's route, or at "/".
void handle_second_launch(platform::AppHandle app, std::vector<std::string> args, std::string cwd);

}  // namespace tavrin
