// A small program around the tray icons and global shortcuts of the GTK backend, for the
// desktop tests: it builds icons and shortcuts from its arguments and from commands on stdin,
// and prints every event on stdout, one line each.
//
//   tray_driver [--tray JSON]... [--shortcut ctrl+shift+n]...
//
// Icons and shortcuts of the arguments are made before the main loop runs. A tray JSON object:
//   {"id": "main", "tooltip": "…", "title": "…", "icon": [w, h, "rrggbbaa…"], "showMenuOnLeftClick": false,
//    "menu": [{"id": "new", "text": "…", "enabled": true, "accelerator": "Ctrl+N"},
//             {"separator": true}, …]}
// Menu entries may also be check items ("checked": bool), have an "icon", or open a submenu
// ("items": […]); "visible": false makes an icon that is kept but not shown.
// Commands on stdin, one a line: "tray JSON", "update JSON" (the icon of its id changed in
// place), "remove ID", "shortcut COMBO", "remove_all", "names", "exit".
// Choosing the menu item "quit" removes every icon and exits with 0, as the program does.
//
// Output lines: "ready", "tray-ok ID" / "tray-error ID TEXT", "shortcut-ok COMBO" /
// "shortcut-error COMBO TEXT", "icon ID KIND BUTTON STATE X Y", "menu ID MENU_ID", "removed ID",
// "shortcut COMBO pressed|released", "names NAME…", "removed", "bye".

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/gtk/hotkeys_x11.h"
#include "platform/gtk/tray_sni.h"

using namespace tavrin::platform;
using tavrin::platform::gtk::SniTrays;
using tavrin::platform::gtk::X11Hotkeys;

namespace {

GMainLoop* loop = nullptr;
std::unique_ptr<SniTrays> trays;
std::unique_ptr<X11Hotkeys> hotkeys;
int exit_code = 0;

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* button_name(MouseButton b) {
    switch (b) {
        case MouseButton::left: return "left";
        case MouseButton::right: return "right";
        case MouseButton::middle: return "middle";
    }
    return "?";
}

const char* kind_name(TrayIconEvent::Kind k) {
    switch (k) {
        case TrayIconEvent::Kind::click: return "click";
        case TrayIconEvent::Kind::double_click: return "double_click";
        case TrayIconEvent::Kind::enter: return "enter";
        case TrayIconEvent::Kind::move: return "move";
        case TrayIconEvent::Kind::leave: return "leave";
    }
    return "?";
}

std::string combo_name(const Shortcut& s) {
    std::string t;
    if (s.modifiers.control) t += "ctrl+";
    if (s.modifiers.shift) t += "shift+";
    if (s.modifiers.alt) t += "alt+";
    if (s.modifiers.super) t += "super+";
    if (s.key == Key::n) return t + "n";
    if (s.key == Key::space) return t + "space";
    return t + std::to_string(static_cast<int>(s.key) - static_cast<int>(Key::digit0));
}

bool parse_combo(const std::string& text, Shortcut& out) {
    Shortcut s;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) {
            if (part == "n") s.key = Key::n;
            else if (part == "space") s.key = Key::space;
            else if (part.size() == 1 && part[0] >= '0' && part[0] <= '9')
                s.key = static_cast<Key>(static_cast<int>(Key::digit0) + (part[0] - '0'));
            else return false;
            out = s;
            return true;
        }
        if (part == "ctrl") s.modifiers.control = true;
        else if (part == "shift") s.modifiers.shift = true;
        else if (part == "alt") s.modifiers.alt = true;
        else if (part == "super") s.modifiers.super = true;
        else return false;
        start = plus + 1;
    }
}

uint8_t hex_byte(const std::string& hex, size_t at) { return static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); }

// [w, h, "rrggbbaa…"]
OwnedImage image_of(const nlohmann::json& j) {
    OwnedImage image;
    image.width = j[0].get<uint32_t>();
    image.height = j[1].get<uint32_t>();
    const std::string hex = j[2].get<std::string>();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) image.rgba.push_back(hex_byte(hex, i));
    return image;
}

// Entries: {"id", "text", "enabled", "accelerator", "checked" (a check item), "icon",
// "items" (a submenu)} or {"separator": true}.
std::vector<MenuItem> items_of(const nlohmann::json& entries) {
    std::vector<MenuItem> items;
    for (const auto& e : entries) {
        MenuItem item;
        if (e.value("separator", false)) {
            item.kind = MenuItem::Kind::separator;
            item.id = "separator";
        } else {
            item.id = e.value("id", "");
            item.text = e.value("text", "");
            item.enabled = e.value("enabled", true);
            if (e.contains("accelerator")) item.accelerator = e["accelerator"].get<std::string>();
            if (e.contains("checked")) {
                item.kind = MenuItem::Kind::check;
                item.checked = e["checked"].get<bool>();
            }
            if (e.contains("icon")) item.icon = image_of(e["icon"]);
            if (e.contains("items")) {
                item.kind = MenuItem::Kind::submenu;
                item.items = items_of(e["items"]);
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

void make_tray(const std::string& json_text, bool update = false) {
    TrayDescription tray;
    try {
        const auto j = nlohmann::json::parse(json_text);
        tray.id = j.value("id", "main");
        if (j.contains("tooltip")) tray.tooltip = j["tooltip"].get<std::string>();
        if (j.contains("title")) tray.title = j["title"].get<std::string>();
        tray.show_menu_on_left_click = j.value("showMenuOnLeftClick", false);
        tray.visible = j.value("visible", true);
        if (j.contains("icon")) tray.icon = image_of(j["icon"]);
        if (j.contains("menu")) {
            Menu menu;
            menu.id = tray.id;
            menu.items = items_of(j["menu"]);
            tray.menu = std::move(menu);
        }
    } catch (const std::exception& e) {
        say(std::string("tray-error ? bad JSON: ") + e.what());
        return;
    }
    auto made = update ? trays->update(tray) : trays->create(tray);
    say(made ? "tray-ok " + tray.id : "tray-error " + tray.id + " " + made.error());
}

void make_shortcut(const std::string& combo) {
    Shortcut s;
    if (!parse_combo(combo, s)) {
        say("shortcut-error " + combo + " unknown combination");
        return;
    }
    auto made = hotkeys->register_shortcut(s, combo);
    say(made ? "shortcut-ok " + combo : "shortcut-error " + combo + " " + made.error());
}

void finish(int code) {
    exit_code = code;
    g_main_loop_quit(loop);
}

void command(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "tray") make_tray(rest);
    else if (verb == "update") make_tray(rest, true);
    else if (verb == "remove") {
        trays->remove(rest);
        say("removed " + rest);
    }
    else if (verb == "shortcut") make_shortcut(rest);
    else if (verb == "remove_all") {
        trays->remove_all();
        say("removed");
    } else if (verb == "names") {
        std::string text = "names";
        for (const auto& n : trays->bus_names()) text += " " + n;
        say(text);
    } else if (verb == "exit") finish(0);
    else if (!verb.empty()) say("unknown-command " + verb);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_free(text);
        finish(0);
        return G_SOURCE_REMOVE;
    }
    std::string line(text ? text : "", length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    command(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the shortcuts fail, which is what a test of that case wants.
    gtk_init_check(&argc, &argv);
    loop = g_main_loop_new(nullptr, FALSE);

    trays = std::make_unique<SniTrays>(SniTrays::Callbacks{
        .on_icon =
            [](const TrayIconEvent& e) {
                say(std::string("icon ") + e.id + " " + kind_name(e.kind) + " " + button_name(e.button) + " " +
                    (e.button_state == MouseButtonState::down ? "down" : "up") + " " +
                    std::to_string(static_cast<int>(e.x)) + " " + std::to_string(static_cast<int>(e.y)));
            },
        .on_menu =
            [](const MenuEvent& e) {
                say("menu " + e.id + " " + e.menu_id);
                if (e.id == "quit") {
                    trays->remove_all();
                    finish(0);
                }
            },
    });
    hotkeys = std::make_unique<X11Hotkeys>([](const Shortcut& s, ShortcutState state) {
        say("shortcut " + combo_name(s) + (state == ShortcutState::pressed ? " pressed" : " released"));
    });

    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--tray") make_tray(argv[i + 1]);
        else if (flag == "--shortcut") make_shortcut(argv[i + 1]);
        else {
            say("unknown-flag " + flag);
            return 2;
        }
    }

    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);
    g_idle_add(+[](gpointer) -> gboolean {
        say("ready");
        return G_SOURCE_REMOVE;
    }, nullptr);

    g_main_loop_run(loop);
    hotkeys.reset();
    trays.reset();
    say("bye");
    g_main_loop_unref(loop);
    return exit_code;
}
