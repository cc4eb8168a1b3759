// The set "resources": a page lets go of an object it made.

#include "platform/commands/page_objects.h"

namespace tavrin::platform::commands {

namespace {

Answer close(CommandCall& call) {
    auto rid = call.args.whole_number("rid");
    if (!rid) return std::unexpected(std::move(rid.error()));
    auto closed = resources_of(call).close(call.webview, *rid, call.app.backend());
    if (!closed) return std::unexpected(call.args.error("rid", closed.error()));
    return Json(nullptr);
}

constexpr Command kCommands[] = {
    {"close", close},
};

}  // namespace

const CommandSet kResourcesCommands{"resources", kCommands};

}  // namespace tavrin::platform::commands
