#pragma once

#include <source_location>
#include <string_view>

namespace tavrin {

// Ends the process with the settings thread's failure report on the standard error stream:
// "thread 'settings' failed at src/settings/FILE:LINE: WHAT: ERROR". Building the settings uses
// constants only, so this is reached only by a build configured with a malformed constant.
[[noreturn]] void settings_failure(std::string_view what, std::string_view error,
                                   std::source_location where = std::source_location::current());

}  // namespace tavrin
