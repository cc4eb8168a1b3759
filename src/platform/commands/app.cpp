// The app set: what the program is, and listeners of the application's events.

#include "platform/commands/event.h"

namespace tavrin::platform::commands {

namespace {

Answer version(CommandCall& call) { return Json(call.app.settings().version); }

Answer name(CommandCall& call) { return Json(call.app.settings().productName); }

Answer identifier(CommandCall& call) { return Json(call.app.settings().identifier); }

// The program runs as one executable, which the updater replaces whole: it comes from no
// package of the system.
Answer bundle_type(CommandCall&) { return Json(nullptr); }

Answer supports_multiple_windows(CommandCall&) { return Json(true); }

Answer toolkit_version(CommandCall& call) { return Json(call.app.backend().web_view_version()); }

// An application listener hears its event whichever web view the event is sent to.
Answer register_listener(CommandCall& call) { return add_page_listener(call, PageListeners::Reach::any); }

Answer remove_listener(CommandCall& call) { return remove_page_listener(call); }

constexpr Command kCommands[] = {
    {"bundle_type", bundle_type},
    {"identifier", identifier},
    {"name", name},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
    {"supports_multiple_windows", supports_multiple_windows},
    {"toolkit_version", toolkit_version},
    {"version", version},
};

}  // namespace

const CommandSet kAppCommands{"app", kCommands};

}  // namespace tavrin::platform::commands
