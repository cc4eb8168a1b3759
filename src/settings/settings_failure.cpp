#include "settings/settings_failure.h"

#include <string>

#include "platform/core/app.h"

namespace tavrin {

void settings_failure(std::string_view what, std::string_view error, std::source_location where) {
    // The compiler's file name may be absolute; the report names the place in the program.
    std::string_view file = where.file_name();
    if (const auto at = file.rfind("src/settings/"); at != std::string_view::npos) file.remove_prefix(at);
    std::string report = "thread 'settings' failed at ";
    report += file;
    report += ":";
    report += std::to_string(where.line());
    report += ": ";
    report += what;
    report += ": ";
    report += error;
    platform::fail_fast(report);
}

}  // namespace tavrin
