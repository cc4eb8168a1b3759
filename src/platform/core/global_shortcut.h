#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace tavrin::platform {

// The global-shortcut service: system-wide key combinations, all delivered to one handler on
// the loop thread. It answers no page command.
class GlobalShortcut final : public Component {
public:
    explicit GlobalShortcut(ShortcutHandler handler, std::vector<Shortcut> shortcuts = {});

    std::string_view name() const override { return "global-shortcut"; }
    // Registers the shortcuts given to the constructor; the first failure fails the set-up.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;

    // Registers one combination with the system; the error is the system's text (for one, a
    // combination another program holds).
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut);
    // The combinations registered so far, in order.
    const std::vector<Shortcut>& registered() const { return registered_; }

    // A press or release from the backend: hands it to the handler.
    void dispatch(AppHandle app, const Shortcut& shortcut, ShortcutState state) const;

private:
    ShortcutHandler handler_;
    std::vector<Shortcut> initial_;
    std::vector<Shortcut> registered_;
    App* app_ = nullptr;
};

}  // namespace tavrin::platform
