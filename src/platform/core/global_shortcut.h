#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"

namespace tavrin::platform {

// Told of a combination that was accepted at registration and turned out later not to be had
// (the system answered after the registration returned); `error` says why.
using ShortcutUnavailableHandler = void (*)(AppHandle app, const Shortcut& shortcut, std::string_view error);

// The global-shortcut service: system-wide key combinations, all delivered to one handler on
// the loop thread. It answers no page command.
class GlobalShortcut final : public Component {
public:
    explicit GlobalShortcut(ShortcutHandler handler, std::vector<Shortcut> shortcuts = {});

    std::string_view name() const override { return "global-shortcut"; }
    // Registers the shortcuts given to the constructor; the first failure fails the set-up.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;

    // Registers one combination with the system; the error is the system's text (for one, a
    // combination another program holds). `description` says what the combination does, for
    // systems that show it. A system that answers later reports a refusal to the handler of
    // on_unavailable() instead.
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, std::string description = {});
    // The handler of later refusals; none drops them.
    void on_unavailable(ShortcutUnavailableHandler handler) { unavailable_ = handler; }
    // The combinations registered so far and not refused since, in order.
    const std::vector<Shortcut>& registered() const { return registered_; }

    // A press or release from the backend: hands it to the handler.
    void dispatch(AppHandle app, const Shortcut& shortcut, ShortcutState state) const;
    // A later refusal from the backend: forgets the combination and tells the handler.
    void refused(AppHandle app, const Shortcut& shortcut, std::string_view error);

private:
    ShortcutHandler handler_;
    ShortcutUnavailableHandler unavailable_ = nullptr;
    std::vector<Shortcut> initial_;
    std::vector<Shortcut> registered_;
    App* app_ = nullptr;
};

}  // namespace tavrin::platform
