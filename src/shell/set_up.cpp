/*
 * Wires the program's background controls. set_up_shell registers the Ctrl+Shift shortcuts, builds
 * the tray icon and its menu, shows the main window and starts listening for links. The handlers
 * below turn tray clicks, menu ids and shortcut presses into open_route or toggle_main_window
 * calls. Menu labels and shortcut descriptions share kNewSheetText and kOpenText, and format_one
 * fills the modifier text into them. Failures that do not stop set-up go to stderr through
 * print_error.
 */
#include "shell/set_up.h"

#include <cstdio>
#include <array>

#include "platform/core/deep_link.h"
#include "platform/core/global_shortcut.h"
#include "shell/links.h"
#include "shell/main_window.h"
#include "store/data_folder.h"

namespace tavrin {

namespace {

using platform::Key;
using platform::MenuItem;
using platform::Shortcut;

constexpr platform::Modifiers kCtrlShift{.control = true, .shift = true};
constexpr std::string_view kModifierText = "Ctrl+Shift";

// What the menu calls the two actions that have a combination of their own.
constexpr std::string_view kNewSheetText = "Новый лист";
constexpr std::string_view kOpenText = "Открыть Tavrin";

// The eleven combinations, in registration order.
constexpr std::array<Key, 11> kShortcutKeys = {
    Key::n,      Key::space,  Key::digit1, Key::digit2, Key::digit3, Key::digit4,
    Key::digit5, Key::digit6, Key::digit7, Key::digit8, Key::digit9,
};

// The key's distance from Key::digit0 in the enum's order; it is called only for the digit keys.
int digit_of(Key key) { return static_cast<int>(key) - static_cast<int>(Key::digit0); }

// What a combination does, in the words of the menu, for desktops that list the shortcuts.
std::string shortcut_description(Key key) {
    switch (key) {
        case Key::n: return std::string(kNewSheetText);
        case Key::space: return std::string(kOpenText);
        default: return "Лист " + std::to_string(digit_of(key));
    }
}

// Fills the one "{}" of `pattern` with `value`.
std::string format_one(std::string_view pattern, std::string_view value) {
    // Only the first "{}" is filled, and every caller passes a pattern that holds one:
    // format_one("{}+N", "Ctrl+Shift") gives "Ctrl+Shift+N".
    const auto at = pattern.find("{}");
    std::string text(pattern.substr(0, at));
    text += value;
    text += pattern.substr(at + 2);
    return text;
}

MenuItem text_item(std::string id, std::string text) {
    MenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    return item;
}

void print_error(std::string_view pattern, std::string_view error) {
    const std::string line = format_one(pattern, error) + "\n";
    // Written in one call and flushed, so each message leaves as a whole line at once.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A combination that cannot be had, whether the system refuses it at once or answers later.
void report_unavailable_shortcut(platform::AppHandle, const Shortcut&, std::string_view error) {
    print_error("клавиша занята другой программой: {}", error);
}

}  // namespace

platform::TrayBuilder new_main_tray_builder() {
    platform::TrayBuilder builder;
    builder.id = "main";
    return builder;
}

std::expected<void, std::string> set_up_shell(platform::AppHandle app) {
    // A copy of the handle that the link listener below keeps for itself.
    const platform::AppHandle link_app = app;

    if (auto* shortcuts = app.component<platform::GlobalShortcut>()) {
        // Installed before any registration, so refusals the system sends later reach the same
        // report.
        shortcuts->on_unavailable(report_unavailable_shortcut);
        for (Key key : kShortcutKeys) {
            const Shortcut shortcut{kCtrlShift, key};
            auto registered = shortcuts->register_shortcut(shortcut, shortcut_description(key));
            // An immediate refusal is reported the same way, and the remaining keys are still
            // registered.
            if (!registered) report_unavailable_shortcut(app, shortcut, registered.error());
        }
    }

    // The label is the shared text, two spaces, then "Ctrl+Shift+N", matching the combination
    // registered above.
    MenuItem item_new = text_item("new", format_one(std::string(kNewSheetText) + "  {}+N", kModifierText));
    MenuItem item_folder = text_item("folder", "Папка с данными");
    MenuItem item_update = text_item("update", "Обновления");
    MenuItem item_show = text_item("show", format_one(std::string(kOpenText) + "  {}+Space", kModifierText));
    MenuItem item_graph = text_item("graph", "Граф связей");
    MenuItem separator;
    separator.kind = MenuItem::Kind::separator;
    separator.id = "separator";
    MenuItem item_quit = text_item("quit", "Выйти");

    platform::Menu menu;
    menu.id = "main";
    // One separator value serves both places, and the display order differs from the order the
    // items are made in.
    menu.items = {item_new, item_show, item_graph, separator, item_folder, item_update, separator, item_quit};

    platform::TrayBuilder tray = new_main_tray_builder();
    tray.icon = platform::OwnedImage::copy_of(app.settings().windowImage);
    tray.tooltip = format_one("Tavrin: {}+N новый лист", kModifierText);
    tray.menu = std::move(menu);
    // A left click goes to handle_tray_icon_event, which toggles the window instead of opening the
    // menu.
    tray.show_menu_on_left_click = false;
    tray.menu_handler = handle_tray_menu_event;
    tray.icon_handler = handle_tray_icon_event;
    // A tray that cannot be built is the only failure set-up returns; everything before it stays
    // registered.
    if (auto built = app.build_tray(std::move(tray)); !built) return std::unexpected(built.error());

    // The window is shown and fitted only when it already exists; nothing is created here. Each
    // step looks the window up again.
    if (auto window = get_main_window(app)) (void)window->show();
    if (auto window = get_main_window(app)) fit_main_window(*window);

    auto* links = app.component<platform::DeepLink>();
    // The scheme is registered best effort; a failure is ignored.
    if (links) (void)links->register_all();

    const auto& args = app.args();
    // A link among the launch arguments opens its route once the window has been shown.
    if (auto link = find_link_argument(args)) open_route(app, link_to_route(*link));

    if (links) {
        // The listener is added only after the argument link has been handled.
        links->on_open_url([link_app](const std::string& payload) { handle_link_event(link_app, payload); });
    }
    return {};
}

void handle_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event) {
    if (event.kind == platform::TrayIconEvent::Kind::click && event.button == platform::MouseButton::left &&
        event.button_state == platform::MouseButtonState::up) {
        // The handle comes from the tray, since the handler receives no app handle of its own.
        toggle_main_window(tray.app_handle());
    }
}

void handle_tray_menu_event(platform::AppHandle app, const platform::MenuEvent& event) {
    const std::string_view id = event.id;
    if (id == "new") {
        open_route(app, "/new");
    } else if (id == "show") {
        open_route(app, "/");
    } else if (id == "graph") {
        open_route(app, "/?view=graph");
    } else if (id == "update") {
        open_route(app, "/?update=1");
    } else if (id == "folder") {
        // The menu has no way to answer, so a failure is only printed.
        if (auto opened = open_data_folder(app); !opened) print_error("не открыть папку: {}", opened.error());
    } else if (id == "quit") {
        // When the exit request fails, the process cleans up and ends directly with code 0.
        if (!app.exit(0)) {
            app.exit_cleanup();
            app.end_process(0);
        }
    }
}

void handle_global_shortcut(platform::AppHandle app, const Shortcut& shortcut, platform::ShortcutState state) {
    if (state != platform::ShortcutState::pressed) return;
    // Only Control and Shift are checked; other modifiers held with them do not stop the action.
    if (!shortcut.modifiers.control || !shortcut.modifiers.shift) return;
    switch (shortcut.key) {
        case Key::n:
            open_route(app, "/new");
            return;
        case Key::space:
            toggle_main_window(app);
            return;
        // Digit 0 is never registered, but a press that reaches here does nothing.
        case Key::digit0:
            return;
        default: {
            // Example: Ctrl+Shift+3 opens "/p/3".
            open_route(app, "/p/" + std::to_string(digit_of(shortcut.key)));
            return;
        }
    }
}

}  // namespace tavrin
