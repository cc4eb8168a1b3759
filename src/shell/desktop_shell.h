#pragma once

#include "platform/core/app.h"

namespace tavrin {

// The program's entry: registers the components and handlers, builds the settings on a
// thread of their own, builds the platform and runs the event loop. Never returns.
[[noreturn]] void run_desktop_shell();

// Turns closing a window into hiding it.
void handle_window_event(const platform::Window& window, platform::WindowEvent& event);

}  // namespace tavrin
