/*
 * Keeps the list of system-wide shortcuts the backend has accepted: setup stores the app and
 * registers the constructor's shortcuts, register_shortcut records each success, and refused drops
 * a combination the system turned down later. setup must run before any registration, since app_
 * stays null until then.
 */
#include "platform/core/global_shortcut.h"

namespace tavrin::platform {

GlobalShortcut::GlobalShortcut(ShortcutHandler handler, std::vector<Shortcut> shortcuts)
    : handler_(handler), initial_(std::move(shortcuts)) {}

std::expected<void, std::string> GlobalShortcut::setup(AppHandle app, const Json*) {
    app_ = app.app();
    for (const Shortcut& shortcut : initial_) {
        if (auto done = register_shortcut(shortcut); !done) return done;
    }
    return {};
}

std::expected<void, std::string> GlobalShortcut::register_shortcut(const Shortcut& shortcut, std::string description) {
    if (app_ == nullptr) return std::unexpected(std::string("the global-shortcut service is not set up"));
    auto done = AppHandle(app_).backend().register_shortcut(shortcut, description);
    if (done) registered_.push_back(shortcut);
    return done;
}

void GlobalShortcut::dispatch(AppHandle app, const Shortcut& shortcut, ShortcutState state) const {
    if (handler_) handler_(app, shortcut, state);
}

void GlobalShortcut::refused(AppHandle app, const Shortcut& shortcut, std::string_view error) {
    // Removes every equal entry, so a combination registered twice is forgotten entirely.
    std::erase(registered_, shortcut);
    if (unavailable_) unavailable_(app, shortcut, error);
}

}  // namespace tavrin::platform
