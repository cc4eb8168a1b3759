// The set "tray": tray icons of a page's own, shown beside the program's on the same
// StatusNotifierItem code, under ids of their own that never meet the program's icon "main".

#include "platform/commands/page_objects.h"

namespace tavrin::platform::commands {

namespace {

using Kind = PageObject::Kind;

// Reads a required boolean argument; a missing key and a value that is not a boolean give distinct
// messages tied to the key.
std::expected<bool, std::string> flag(const Args& args, std::string_view key) {
    const Json* value = args.find(key);
    if (!value) return std::unexpected(args.error(key, "missing field `" + std::string(key) + "`"));
    if (!value->is_boolean()) {
        return std::unexpected(
            args.error(key, "invalid type: " + std::string(json_type_name(*value)) + ", expected a boolean"));
    }
    return value->get<bool>();
}

// An absent key gives an empty pointer, which clears a tray's menu. A present key goes to
// object_argument with only Kind::menu allowed.
std::expected<std::shared_ptr<PageObject>, std::string> optional_menu(const CommandCall& call, std::string_view key) {
    if (!call.args.find(key)) return std::shared_ptr<PageObject>();
    return object_argument(call, key, {Kind::menu});
}

// Changes the tray of the call's "rid" with `change`, then shows it anew.
template <class Change>
Answer change_tray(CommandCall& call, Change&& change) {
    // The tray is looked up first, so a bad rid is reported before any other argument. Each change
    // below reads all its arguments before assigning, so a failing one leaves the tray as it was.
    auto tray = object_argument(call, "rid", {Kind::tray});
    if (!tray) return std::unexpected(std::move(tray.error()));
    if (auto changed = change(**tray); !changed) return std::unexpected(std::move(changed.error()));
    // Every change reaches the backend as an update of the already created icon.
    auto shown = resources_of(call).show_tray(**tray, call.app.backend(), false);
    if (!shown) return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
}

// Refuses a page id already used by one of the page's trays. It then builds the tray through
// make_object, reading every optional field in the callback, names it, and shows it for the first
// time.
Answer new_tray(CommandCall& call) {
    auto id = call.args.optional_text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id && resources_of(call).tray_by_id(call.webview, **id)) {
        return std::unexpected(call.args.error("id", "the page has a tray icon with the id `" + **id + "` already"));
    }
    auto made = make_object(call, Kind::tray, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto icon = optional_image_argument(call, "icon");
        if (!icon) return std::unexpected(std::move(icon.error()));
        auto menu = optional_menu(call, "menu");
        if (!menu) return std::unexpected(std::move(menu.error()));
        auto tooltip = call.args.optional_text("tooltip");
        if (!tooltip) return std::unexpected(std::move(tooltip.error()));
        auto title = call.args.optional_text("title");
        if (!title) return std::unexpected(std::move(title.error()));
        tray.tray.icon = std::move(*icon);
        tray.tray_menu = std::move(*menu);
        tray.tray.tooltip = std::move(*tooltip);
        tray.tray.title = std::move(*title);
        // Each flag is optional; when present it must be a boolean, and it overwrites the
        // description's default.
        for (auto [key, field] : {std::pair{"showMenuOnLeftClick", &tray.tray.show_menu_on_left_click},
                                  std::pair{"iconAsTemplate", &tray.tray.icon_as_template}}) {
            if (!call.args.find(key)) continue;
            auto value = flag(call.args, key);
            if (!value) return std::unexpected(std::move(value.error()));
            *field = *value;
        }
        return {};
    });
    if (!made) return std::unexpected(std::move(made.error()));
    PageObject& tray = **made;
    // The rid exists only after make_object, so both ids are set here. Without a page id the rid
    // in decimal serves, so rid 12 gets id "12". The backend id always comes from the rid, never
    // from the page id.
    tray.id = id->value_or(std::to_string(tray.rid));
    tray.tray.id = ResourceTable::tray_backend_id(tray.rid);
    // If the backend refuses the new icon, the freshly held id is closed again so the page does
    // not keep a tray that was never shown.
    if (auto shown = resources_of(call).show_tray(tray, call.app.backend(), true); !shown) {
        (void)resources_of(call).close(call.webview, tray.rid, call.app.backend());
        return std::unexpected(std::move(shown.error()));
    }
    return object_reference(call, *made);
}

// An unknown page id is not an error here: the answer is null.
Answer get_by_id(CommandCall& call) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto tray = resources_of(call).tray_by_id(call.webview, *id);
    if (!tray) return Json(nullptr);
    return object_reference(call, tray);
}

// Unlike get_by_id, an unknown page id is an error. Closing goes through the table, so the backend
// icon is removed too.
Answer remove_by_id(CommandCall& call) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto tray = resources_of(call).tray_by_id(call.webview, *id);
    if (!tray) return std::unexpected(call.args.error("id", "the page has no tray icon with the id `" + *id + "`"));
    auto closed = resources_of(call).close(call.webview, tray->rid, call.app.backend());
    if (!closed) return std::unexpected(std::move(closed.error()));
    return Json(nullptr);
}

// Whatever optional_image_argument gives, absence included, replaces the stored icon.
Answer set_icon(CommandCall& call) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto icon = optional_image_argument(call, "icon");
        if (!icon) return std::unexpected(std::move(icon.error()));
        tray.tray.icon = std::move(*icon);
        return {};
    });
}

// Both arguments are read before either is stored, so a bad flag leaves the old icon in place.
Answer set_icon_with_as_template(CommandCall& call) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto icon = optional_image_argument(call, "icon");
        if (!icon) return std::unexpected(std::move(icon.error()));
        auto as_template = flag(call.args, "asTemplate");
        if (!as_template) return std::unexpected(std::move(as_template.error()));
        tray.tray.icon = std::move(*icon);
        tray.tray.icon_as_template = *as_template;
        return {};
    });
}

// Template icons are a macOS notion: the flag is kept, and the icon shows as it is.
Answer set_icon_as_template(CommandCall& call) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto as_template = flag(call.args, "asTemplate");
        if (!as_template) return std::unexpected(std::move(as_template.error()));
        tray.tray.icon_as_template = *as_template;
        return {};
    });
}

// Sets the tray's menu or, when `menu` is absent, clears it; the update sent by change_tray
// carries the new menu.
Answer set_menu(CommandCall& call) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto menu = optional_menu(call, "menu");
        if (!menu) return std::unexpected(std::move(menu.error()));
        tray.tray_menu = std::move(*menu);
        return {};
    });
}

// One body serves each optional text field of the description, chosen by member pointer; an absent
// key clears the field.
template <std::optional<std::string> TrayDescription::*Field>
Answer set_optional_text(CommandCall& call, std::string_view key) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto text = call.args.optional_text(key);
        if (!text) return std::unexpected(std::move(text.error()));
        tray.tray.*Field = std::move(*text);
        return {};
    });
}

Answer set_tooltip(CommandCall& call) { return set_optional_text<&TrayDescription::tooltip>(call, "tooltip"); }
Answer set_title(CommandCall& call) { return set_optional_text<&TrayDescription::title>(call, "title"); }

// The same for required boolean fields. The key is passed separately because it need not match the
// field, as with "onLeft".
template <bool TrayDescription::*Field>
Answer set_flag(CommandCall& call, std::string_view key) {
    return change_tray(call, [&](PageObject& tray) -> std::expected<void, std::string> {
        auto value = flag(call.args, key);
        if (!value) return std::unexpected(std::move(value.error()));
        tray.tray.*Field = *value;
        return {};
    });
}

Answer set_visible(CommandCall& call) { return set_flag<&TrayDescription::visible>(call, "visible"); }
Answer set_show_menu_on_left_click(CommandCall& call) {
    return set_flag<&TrayDescription::show_menu_on_left_click>(call, "onLeft");
}

// Icons travel over D-Bus as pixels: no file is written, so there is no folder to set.
Answer set_temp_dir_path(CommandCall& call) {
    // The arguments are still checked, so a bad rid or a path that is not text is reported, even
    // though nothing is stored.
    auto tray = object_argument(call, "rid", {Kind::tray});
    if (!tray) return std::unexpected(std::move(tray.error()));
    auto path = call.args.optional_text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    return Json(nullptr);
}

// Maps the call names of the "tray" set to their handlers above.
constexpr Command kCommands[] = {
    {"get_by_id", get_by_id},
    {"new", new_tray},
    {"remove_by_id", remove_by_id},
    {"set_icon", set_icon},
    {"set_icon_as_template", set_icon_as_template},
    {"set_icon_with_as_template", set_icon_with_as_template},
    {"set_menu", set_menu},
    {"set_show_menu_on_left_click", set_show_menu_on_left_click},
    {"set_temp_dir_path", set_temp_dir_path},
    {"set_title", set_title},
    {"set_tooltip", set_tooltip},
    {"set_visible", set_visible},
};

}  // namespace

const CommandSet kTrayCommands{"tray", kCommands};

}  // namespace tavrin::platform::commands
