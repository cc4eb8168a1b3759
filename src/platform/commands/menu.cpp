// The set "menu": menus a page makes, of text items, check items, separators and submenus, for
// its tray icons and as popups over its window.

#include <algorithm>
#include <array>

#include "platform/commands/page_objects.h"

namespace tavrin::platform::commands {

namespace {

using Kind = PageObject::Kind;

// The most entries one menu or submenu may have.
constexpr size_t kMaxMenuEntries = 1000;

// `kMenus` are the kinds that hold entries. `kTextEntries` are the kinds that carry a text, an
// enabled flag and an icon, the same kinds `new_menu` fills those fields for.
constexpr std::initializer_list<Kind> kMenus = {Kind::menu, Kind::submenu};
constexpr std::initializer_list<Kind> kTextEntries = {Kind::text_item, Kind::check_item, Kind::submenu};

struct KindName {
    std::string_view name;
    Kind kind;
};
// The kind names a page passes to `new`. They match the names `object_reference` answers with.
constexpr KindName kKindNames[] = {
    {"Menu", Kind::menu},       {"Submenu", Kind::submenu},     {"MenuItem", Kind::text_item},
    {"Check", Kind::check_item}, {"Separator", Kind::separator},
};

// Modifiers and named keys of an accelerator such as "Ctrl+Shift+N" or "Alt+F4".
constexpr std::string_view kModifiers[] = {"Ctrl", "Control", "CmdOrCtrl", "CommandOrControl", "Shift",
                                           "Alt",  "Super",   "Meta",      "Cmd",              "Command"};
// Keys that have no single printable character. "Plus" and "Minus" stand in for "+" and "-": the
// text is split on "+", so a lone "+" would leave an empty part.
constexpr std::string_view kNamedKeys[] = {"Space", "Tab",  "Enter",    "Return", "Escape", "Esc",   "Backspace",
                                           "Delete", "Insert", "Home",   "End",    "PageUp", "PageDown", "Up",
                                           "Down",  "Left", "Right",    "Plus",   "Minus"};

// Splits the text on "+". Every part but the last must be a modifier, and the last must be a key.
// "Ctrl+Shift+N" passes: two modifiers, then one character. "Alt+F4" passes through the
// function-key test. "Ctrl++" fails on its empty part, and "N+Ctrl" fails because "N" is not a
// modifier.
std::expected<void, std::string> check_accelerator(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("the accelerator is empty"));
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        const bool last = plus == std::string_view::npos;
        const std::string_view part = text.substr(start, last ? std::string_view::npos : plus - start);
        if (part.empty()) return std::unexpected("the accelerator `" + std::string(text) + "` has an empty part");
        if (!last) {
            if (std::find(std::begin(kModifiers), std::end(kModifiers), part) == std::end(kModifiers)) {
                return std::unexpected("`" + std::string(part) + "` of the accelerator `" + std::string(text) +
                                       "` is not a modifier (Ctrl, Shift, Alt, Super)");
            }
            start = plus + 1;
            continue;
        }
        // One printable ASCII character other than space, from '!' to '~'.
        const bool one_char = part.size() == 1 && part[0] > ' ' && part[0] < 0x7f;
        // "F" and one or two digits naming 1 to 24. "F0" and "F25" fail. `stoi` only sees the
        // digits that `all_of` has already checked.
        const bool function_key = part.size() >= 2 && part.size() <= 3 && part[0] == 'F' &&
                                  std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                                  std::stoi(std::string(part.substr(1))) >= 1 && std::stoi(std::string(part.substr(1))) <= 24;
        if (!one_char && !function_key &&
            std::find(std::begin(kNamedKeys), std::end(kNamedKeys), part) == std::end(kNamedKeys)) {
            return std::unexpected("`" + std::string(part) + "` of the accelerator `" + std::string(text) +
                                   "` is not a key");
        }
        return {};
    }
}

// An absent key gives an empty optional. A present value that is not a boolean, null included, is
// an error.
std::expected<std::optional<bool>, std::string> optional_flag(const Args& args, std::string_view key) {
    const Json* value = args.find(key);
    if (!value) return std::optional<bool>();
    if (!value->is_boolean()) {
        return std::unexpected(
            args.error(key, "invalid type: " + std::string(json_type_name(*value)) + ", expected a boolean"));
    }
    return std::optional<bool>(value->get<bool>());
}

// The required form of `optional_flag`: an absent key is refused as a missing field.
std::expected<bool, std::string> flag(const Args& args, std::string_view key) {
    auto value = optional_flag(args, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::unexpected(args.error(key, "missing field `" + std::string(key) + "`"));
    return **value;
}

// Passes the changed object, with the calling web view and the backend, to the resource table's
// `refresh_trays`. Every command that changes a menu or an entry calls this last.
void refresh(CommandCall& call, const PageObject& changed) {
    resources_of(call).refresh_trays(call.webview, changed, call.app.backend());
}

// The entries named by `items`: one id or a list of ids, each of an item or a submenu that can
// go into `menu`.
std::expected<std::vector<std::shared_ptr<PageObject>>, std::string> entries_argument(
    CommandCall& call, const std::shared_ptr<PageObject>& menu) {
    const Json* value = call.args.find("items");
    if (!value) return std::unexpected(call.args.error("items", "missing field `items`"));
    // A single id is handled as a list of one.
    std::vector<Json> ids = value->is_array() ? value->get<std::vector<Json>>() : std::vector<Json>{*value};
    std::vector<std::shared_ptr<PageObject>> entries;
    for (const Json& id : ids) {
        // Each id goes through `object_argument` as a one-key argument set. Every id therefore
        // gets the same lookup, kind check and error wording as any other id argument.
        const Json one = {{"items", id}};
        CommandCall item_call{call.app, call.webview, Args(call.args.command(), one)};
        auto entry = object_argument(item_call, "items", {Kind::text_item, Kind::check_item, Kind::separator, Kind::submenu});
        if (!entry) return std::unexpected(std::move(entry.error()));
        if ((*entry)->kind == Kind::submenu) {
            // Walks up from the target menu through its parents. A submenu that is the target or
            // one of its ancestors is refused, since adding it would make a cycle. For example, if
            // A holds B, putting A into B finds A on the way up from B.
            for (auto up = menu; up; up = up->parent.lock()) {
                if (up == *entry) {
                    return std::unexpected(call.args.error(
                        "items", "the submenu " + std::to_string((*entry)->rid) + " cannot go into itself"));
                }
            }
            // Parents are set only after every check passes, so a submenu listed twice in one call
            // is caught here by scanning the list itself. A live parent means the submenu already
            // sits in some menu.
            const bool twice = std::count(entries.begin(), entries.end(), *entry) > 0;
            if (!(*entry)->parent.expired() || twice) {
                return std::unexpected(call.args.error(
                    "items", "the submenu " + std::to_string((*entry)->rid) + " is in a menu already; remove it first"));
            }
        }
        entries.push_back(std::move(*entry));
    }
    // The cap counts existing and new entries together: a menu of 998 entries refuses 3 more.
    // Every refusal happens before anything is changed.
    if (menu->items.size() + entries.size() > kMaxMenuEntries) {
        return std::unexpected(call.args.error("items", "a menu has at most " + std::to_string(kMaxMenuEntries) +
                                                            " entries"));
    }
    return entries;
}

// `at` fixes the position. Without it, the "insert" command reads `position`, and every other
// caller appends at the end.
Answer add_entries(CommandCall& call, std::optional<size_t> at) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    size_t position = at.value_or((*menu)->items.size());
    if (!at && call.args.command() == "insert") {
        auto wanted = call.args.whole_number("position");
        if (!wanted) return std::unexpected(std::move(wanted.error()));
        // A position equal to the entry count is allowed and appends. Only positions past it are
        // refused.
        if (*wanted > (*menu)->items.size()) {
            return std::unexpected(call.args.error("position", "the menu has " + std::to_string((*menu)->items.size()) +
                                                                   " entries; " + std::to_string(*wanted) +
                                                                   " is past its end"));
        }
        position = size_t(*wanted);
    }
    auto entries = entries_argument(call, *menu);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Only submenus record their parent. This happens after every check has passed, so a refused
    // call leaves no submenu marked as placed.
    for (const auto& entry : *entries) {
        if (entry->kind == Kind::submenu) entry->parent = *menu;
    }
    auto& items = (*menu)->items;
    // The entries go in at once, in the order the page listed them.
    items.insert(items.begin() + std::ptrdiff_t(position), entries->begin(), entries->end());
    refresh(call, **menu);
    return Json(nullptr);
}

Answer new_menu(CommandCall& call) {
    auto kind_text = call.args.text("kind");
    if (!kind_text) return std::unexpected(std::move(kind_text.error()));
    const auto* named = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                     [&](const KindName& k) { return k.name == *kind_text; });
    if (named == std::end(kKindNames)) {
        return std::unexpected(call.args.error(
            "kind", "unknown kind `" + *kind_text + "`, expected Menu, Submenu, MenuItem, Check or Separator"));
    }
    const Kind kind = named->kind;
    // If `fill` returns an error, `make_object` files nothing, so a bad argument leaves no
    // half-made object.
    auto made = make_object(call, kind, [&](PageObject& object) -> std::expected<void, std::string> {
        auto id = call.args.optional_text("id");
        if (!id) return std::unexpected(std::move(id.error()));
        object.id = id->value_or("");
        // Submenus and both item kinds get a text (default ""), an enabled flag (default true) and
        // an optional icon. Menus and separators get none of them.
        if (kind != Kind::menu && kind != Kind::separator) {
            auto text = call.args.optional_text("text");
            if (!text) return std::unexpected(std::move(text.error()));
            object.text = text->value_or("");
            auto enabled = optional_flag(call.args, "enabled");
            if (!enabled) return std::unexpected(std::move(enabled.error()));
            object.enabled = enabled->value_or(true);
            auto icon = optional_image_argument(call, "icon");
            if (!icon) return std::unexpected(std::move(icon.error()));
            object.icon = std::move(*icon);
        }
        // An accelerator is checked only when one is given; without one the field stays empty.
        if (kind == Kind::text_item || kind == Kind::check_item) {
            auto accelerator = call.args.optional_text("accelerator");
            if (!accelerator) return std::unexpected(std::move(accelerator.error()));
            if (*accelerator) {
                if (auto ok = check_accelerator(**accelerator); !ok) {
                    return std::unexpected(call.args.error("accelerator", ok.error()));
                }
            }
            object.accelerator = std::move(*accelerator);
        }
        if (kind == Kind::check_item) {
            auto checked = optional_flag(call.args, "checked");
            if (!checked) return std::unexpected(std::move(checked.error()));
            object.checked = checked->value_or(false);
        }
        return {};
    });
    if (!made) return std::unexpected(std::move(made.error()));
    // Entries without an id take their id number as text, so rid 7 gets id "7" and `get` can find
    // it. Menus keep an empty id.
    if ((*made)->id.empty() && kind != Kind::menu) (*made)->id = std::to_string((*made)->rid);
    // Items given at creation: an object that cannot hold items is closed again at once, so the
    // refused call leaves no object behind.
    if (call.args.find("items")) {
        if (!(*made)->is_menu()) {
            (void)resources_of(call).close(call.webview, (*made)->rid, call.app.backend());
            return std::unexpected(call.args.error("items", "only a menu or a submenu has items"));
        }
        Json with_rid = Json::object();
        with_rid["rid"] = (*made)->rid;
        with_rid["items"] = *call.args.find("items");
        CommandCall add_call{call.app, call.webview, Args(call.args.command(), with_rid)};
        // The items go through `add_entries` with a call built around the new id. Position 0 is
        // passed, so no `position` argument is read. If adding fails, the new menu is closed and
        // the error is answered.
        if (auto added = add_entries(add_call, 0); !added) {
            (void)resources_of(call).close(call.webview, (*made)->rid, call.app.backend());
            return added;
        }
    }
    // The new object is answered as a reference of its id, id text and kind.
    return object_reference(call, *made);
}

// `append` and `insert` both pass no position. `add_entries` tells them apart by the command name,
// and only "insert" reads `position`.
Answer append(CommandCall& call) { return add_entries(call, std::nullopt); }
Answer prepend(CommandCall& call) { return add_entries(call, 0); }
Answer insert(CommandCall& call) { return add_entries(call, std::nullopt); }

// The shared pointer is copied before the erase, so the entry outlives its removal. A submenu
// loses its parent, which lets `entries_argument` accept it into another menu. The answer is a
// reference to the removed entry.
Answer take_out(CommandCall& call, const std::shared_ptr<PageObject>& menu, size_t position) {
    auto entry = menu->items[position];
    menu->items.erase(menu->items.begin() + std::ptrdiff_t(position));
    if (entry->kind == Kind::submenu) entry->parent.reset();
    refresh(call, *menu);
    return object_reference(call, entry);
}

// Removes the first place where the entry appears in this menu. The answer is null, not the entry.
Answer remove(CommandCall& call) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    auto item = object_argument(call, "item", {Kind::text_item, Kind::check_item, Kind::separator, Kind::submenu});
    if (!item) return std::unexpected(std::move(item.error()));
    const auto& items = (*menu)->items;
    const auto found = std::find(items.begin(), items.end(), *item);
    if (found == items.end()) {
        return std::unexpected(call.args.error("item", "the menu " + std::to_string((*menu)->rid) + " has no entry " +
                                                           std::to_string((*item)->rid)));
    }
    (void)take_out(call, *menu, size_t(found - items.begin()));
    return Json(nullptr);
}

Answer remove_at(CommandCall& call) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    auto position = call.args.whole_number("position");
    if (!position) return std::unexpected(std::move(position.error()));
    // A position past the end is not an error: nothing is removed and the answer is null.
    if (*position >= (*menu)->items.size()) return Json(nullptr);
    return take_out(call, *menu, size_t(*position));
}

Answer items(CommandCall& call) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    Json out = Json::array();
    // Each entry goes through `object_reference`, which files it under this web view again if the
    // page had closed it.
    for (const auto& entry : (*menu)->items) out.push_back(object_reference(call, entry));
    return out;
}

// Depth-first, in menu order: each entry's own id is tested before the entries of its submenu, and
// the first match wins. The walk ends because `entries_argument` refuses cycles.
std::shared_ptr<PageObject> entry_with_id(const PageObject& menu, std::string_view id) {
    for (const auto& entry : menu.items) {
        if (entry->id == id) return entry;
        if (entry->kind == Kind::submenu) {
            if (auto inner = entry_with_id(*entry, id)) return inner;
        }
    }
    return nullptr;
}

Answer get(CommandCall& call) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    auto id = call.args.text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto entry = entry_with_id(**menu, *id);
    // An id that no entry has answers null rather than an error.
    if (!entry) return Json(nullptr);
    return object_reference(call, entry);
}

Answer popup(CommandCall& call) {
    auto menu = object_argument(call, "rid", kMenus);
    if (!menu) return std::unexpected(std::move(menu.error()));
    ResourceTable& table = resources_of(call);
    // The resource table supplies the id this popup is known by for the calling web view.
    // `backend_menu` turns the menu tree into the backend's form, and the backend's error, if any,
    // is answered as is.
    const std::string menu_id = table.popup_menu_id(call.webview, *menu);
    auto shown = call.app.backend().popup_menu(call.webview, ResourceTable::backend_menu(**menu, menu_id));
    if (!shown) return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
}

Answer text(CommandCall& call) {
    auto entry = object_argument(call, "rid", kTextEntries);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return Json((*entry)->text);
}

Answer set_text(CommandCall& call) {
    auto entry = object_argument(call, "rid", kTextEntries);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto text = call.args.text("text");
    if (!text) return std::unexpected(std::move(text.error()));
    (*entry)->text = std::move(*text);
    refresh(call, **entry);
    return Json(nullptr);
}

Answer is_enabled(CommandCall& call) {
    auto entry = object_argument(call, "rid", kTextEntries);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return Json((*entry)->enabled);
}

Answer set_enabled(CommandCall& call) {
    auto entry = object_argument(call, "rid", kTextEntries);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // `flag` makes the value required: an absent or non-boolean `enabled` is refused.
    auto enabled = flag(call.args, "enabled");
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    (*entry)->enabled = *enabled;
    refresh(call, **entry);
    return Json(nullptr);
}

Answer set_accelerator(CommandCall& call) {
    auto entry = object_argument(call, "rid", {Kind::text_item, Kind::check_item});
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto accelerator = call.args.optional_text("accelerator");
    if (!accelerator) return std::unexpected(std::move(accelerator.error()));
    // Only a given accelerator is checked. An absent one clears the item's accelerator.
    if (*accelerator) {
        if (auto ok = check_accelerator(**accelerator); !ok) {
            return std::unexpected(call.args.error("accelerator", ok.error()));
        }
    }
    (*entry)->accelerator = std::move(*accelerator);
    refresh(call, **entry);
    return Json(nullptr);
}

Answer is_checked(CommandCall& call) {
    // Only check items carry the checked state; any other kind is refused.
    auto entry = object_argument(call, "rid", {Kind::check_item});
    if (!entry) return std::unexpected(std::move(entry.error()));
    return Json((*entry)->checked);
}

Answer set_checked(CommandCall& call) {
    auto entry = object_argument(call, "rid", {Kind::check_item});
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto checked = flag(call.args, "checked");
    if (!checked) return std::unexpected(std::move(checked.error()));
    (*entry)->checked = *checked;
    refresh(call, **entry);
    return Json(nullptr);
}

Answer set_icon(CommandCall& call) {
    auto entry = object_argument(call, "rid", kTextEntries);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // An absent `icon` key clears the icon.
    auto icon = optional_image_argument(call, "icon");
    if (!icon) return std::unexpected(std::move(icon.error()));
    (*entry)->icon = std::move(*icon);
    refresh(call, **entry);
    return Json(nullptr);
}

// Menu roles a Linux desktop has no place for.
Answer no_application_menu(CommandCall& call) {
    return std::unexpected("`" + std::string(call.args.command()) +
                           "` has no meaning on Linux: GTK desktops have no application menu bar; show the menu "
                           "with `menu|popup` or on a tray icon");
}

// Always refuses, naming the command and pointing to popups and tray icons.
Answer no_window_menu(CommandCall& call) {
    return std::unexpected("`" + std::string(call.args.command()) +
                           "` is not available on Linux: Tavrin's windows show no menu bar; show the menu with "
                           "`menu|popup` or on a tray icon");
}

// Always refuses: these commands name roles of the macOS application menu.
Answer macos_only(CommandCall& call) {
    return std::unexpected("`" + std::string(call.args.command()) +
                           "` has no meaning on Linux: it names a role of the macOS application menu");
}

// The names of roles that need an application or window menu still have entries, so a call to one
// gets an explanation rather than an unknown-command error.
constexpr Command kCommands[] = {
    {"append", append},
    {"create_default", no_application_menu},
    {"get", get},
    {"insert", insert},
    {"is_checked", is_checked},
    {"is_enabled", is_enabled},
    {"items", items},
    {"new", new_menu},
    {"popup", popup},
    {"prepend", prepend},
    {"remove", remove},
    {"remove_at", remove_at},
    {"set_accelerator", set_accelerator},
    {"set_as_app_menu", no_application_menu},
    {"set_as_help_menu_for_nsapp", macos_only},
    {"set_as_window_menu", no_window_menu},
    {"set_as_windows_menu_for_nsapp", macos_only},
    {"set_checked", set_checked},
    {"set_enabled", set_enabled},
    {"set_icon", set_icon},
    {"set_text", set_text},
    {"text", text},
};

}  // namespace

// The set answers to the name "menu".
const CommandSet kMenuCommands{"menu", kCommands};

}  // namespace tavrin::platform::commands
