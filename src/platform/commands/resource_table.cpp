/*
 * Keeps each web view's page objects under numeric ids and translates them to and from what the
 * backend takes. Each page entry maps ids to objects, while owners_ maps every held id back to its
 * web view, so an event that carries only an id still finds its page; hold and close keep the two
 * maps in step. Objects come from make, which counts them on the page's shared live counter, and
 * they get an id only when hold files them. Trays and popup menus reach the backend under prefixed
 * ids built from their rids, and tray and menu events are parsed back through the same prefixes.
 */
#include "platform/commands/resource_table.h"

#include <charconv>

namespace tavrin::platform::commands {

namespace {

constexpr std::string_view kTrayPrefix = "page-tray-";
constexpr std::string_view kPopupPrefix = "page-popup-";

// Reads the rid after `prefix` as a whole decimal number. Trailing text, an empty rest or a value
// too big for ResourceId gives nothing. For example, "page-tray-42" gives 42, but "page-tray-42x"
// gives nothing because the parse stops short of the end.
std::optional<ResourceId> id_after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    ResourceId rid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rid);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return rid;
}

// Tells whether `wanted` is `menu` itself or sits among its items at any depth. It compares by
// address, so one object shared by two menus is found in both.
bool holds(const PageObject& menu, const PageObject& wanted) {
    if (&menu == &wanted) return true;
    for (const auto& item : menu.items) {
        if (holds(*item, wanted)) return true;
    }
    return false;
}

// Searches depth first for the entry with `rid`, skipping submenus themselves, whose contents are
// still searched. A chosen submenu header therefore never yields an item.
PageObject* item_of(const PageObject& menu, ResourceId rid) {
    for (const auto& item : menu.items) {
        if (item->rid == rid && item->kind != PageObject::Kind::submenu) return item.get();
        if (PageObject* found = item_of(*item, rid)) return found;
    }
    return nullptr;
}

// Copies a menu's entries into backend items, using each entry's rid as its backend id so that
// menu_event can map a choice back. Submenus recurse into their own item lists, and every kind
// other than check item, separator and submenu becomes plain text.
void add_backend_items(const PageObject& menu, std::vector<MenuItem>& out) {
    for (const auto& entry : menu.items) {
        MenuItem item;
        item.id = std::to_string(entry->rid);
        item.text = entry->text;
        item.enabled = entry->enabled;
        item.checked = entry->checked;
        item.accelerator = entry->accelerator;
        item.icon = entry->icon;
        switch (entry->kind) {
            case PageObject::Kind::check_item: item.kind = MenuItem::Kind::check; break;
            case PageObject::Kind::separator: item.kind = MenuItem::Kind::separator; break;
            case PageObject::Kind::submenu:
                item.kind = MenuItem::Kind::submenu;
                add_backend_items(*entry, item.items);
                break;
            default: item.kind = MenuItem::Kind::text; break;
        }
        out.push_back(std::move(item));
    }
}

}  // namespace

std::string_view kind_text(PageObject::Kind kind) {
    switch (kind) {
        case PageObject::Kind::image: return "an image";
        case PageObject::Kind::menu: return "a menu";
        case PageObject::Kind::submenu: return "a submenu";
        case PageObject::Kind::text_item: return "a menu item";
        case PageObject::Kind::check_item: return "a check item";
        case PageObject::Kind::separator: return "a separator";
        case PageObject::Kind::tray: return "a tray icon";
    }
    // Reached only with a value outside the enumerators, since every listed case returns.
    return "an object";
}

// Creates the page entry on first use so that its live counter exists, then refuses once the
// counter reaches kMaxObjectsPerPage. The new object shares the counter: its constructor adds one
// and its destructor takes one away. Objects that are closed but still kept by a menu or tray
// therefore go on counting.
std::expected<std::shared_ptr<PageObject>, std::string> ResourceTable::make(std::string_view webview,
                                                                             PageObject::Kind kind) {
    auto page = pages_.find(webview);
    if (page == pages_.end()) page = pages_.emplace(std::string(webview), Page{}).first;
    if (*page->second.live >= kMaxObjectsPerPage) {
        return std::unexpected("the page has " + std::to_string(kMaxObjectsPerPage) +
                               " objects already, the most it may have; close some with `resources|close`");
    }
    return std::make_shared<PageObject>(kind, page->second.live);
}

// Draws a rid only for an object that has none, so filing an object again keeps its id. The id
// goes into both the page's map and owners_, and find and the event handlers read the two
// together.
ResourceId ResourceTable::hold(std::string_view webview, const std::shared_ptr<PageObject>& object) {
    auto page = pages_.find(webview);
    if (page == pages_.end()) page = pages_.emplace(std::string(webview), Page{}).first;
    // Rids start at 1 and only ever increase, so 0 marks an object never held, and an id is never
    // drawn twice.
    if (object->rid == 0) object->rid = next_rid_++;
    page->second.objects[object->rid] = object;
    owners_[object->rid] = std::string(webview);
    return object->rid;
}

// Checks owners_ first, so an id of another page is told apart from an unknown one. The page
// lookup after it relies on hold having filed the id in both maps.
std::expected<std::shared_ptr<PageObject>, std::string> ResourceTable::find(std::string_view webview,
                                                                             ResourceId rid) const {
    const auto owner = owners_.find(rid);
    if (owner == owners_.end()) return std::unexpected("no resource has the id " + std::to_string(rid));
    if (owner->second != webview) {
        return std::unexpected("the resource " + std::to_string(rid) + " belongs to another web view");
    }
    return pages_.find(webview)->second.objects.at(rid);
}

// A tray leaves the backend before its id is dropped. Erasing it from the page map releases only
// the table's reference, so the object may live on inside a menu or tray that holds it.
std::expected<void, std::string> ResourceTable::close(std::string_view webview, ResourceId rid, Backend& backend) {
    auto object = find(webview, rid);
    if (!object) return std::unexpected(std::move(object.error()));
    if ((*object)->kind == PageObject::Kind::tray) backend.remove_tray((*object)->tray.id);
    pages_.find(webview)->second.objects.erase(rid);
    owners_.erase(rid);
    return {};
}

// Scans the page's objects in rid order and compares the page's own id, not the backend id; the
// first match wins.
std::shared_ptr<PageObject> ResourceTable::tray_by_id(std::string_view webview, std::string_view id) const {
    const auto page = pages_.find(webview);
    if (page == pages_.end()) return nullptr;
    for (const auto& [rid, object] : page->second.objects) {
        if (object->kind == PageObject::Kind::tray && object->id == id) return object;
    }
    return nullptr;
}

// Rid 7 gives "page-tray-7", which tray_event and menu_event parse back with id_after.
std::string ResourceTable::tray_backend_id(ResourceId rid) { return std::string(kTrayPrefix) + std::to_string(rid); }

Menu ResourceTable::backend_menu(const PageObject& menu, std::string menu_id) {
    Menu out;
    out.id = std::move(menu_id);
    add_backend_items(menu, out.items);
    return out;
}

// Copies the stored description so that the menu is attached only to what goes to the backend,
// under the tray's own backend id; `first_time` chooses create over update.
std::expected<void, std::string> ResourceTable::show_tray(const PageObject& tray, Backend& backend,
                                                          bool first_time) const {
    TrayDescription description = tray.tray;
    if (tray.tray_menu) description.menu = backend_menu(*tray.tray_menu, description.id);
    return first_time ? backend.create_tray(description) : backend.update_tray(description);
}

// Sends an update for each tray of the page whose menu contains `changed`. Backend errors are
// dropped, so one failing tray does not stop the rest.
void ResourceTable::refresh_trays(std::string_view webview, const PageObject& changed, Backend& backend) const {
    const auto page = pages_.find(webview);
    if (page == pages_.end()) return;
    for (const auto& [rid, object] : page->second.objects) {
        if (object->kind == PageObject::Kind::tray && object->tray_menu && holds(*object->tray_menu, changed)) {
            (void)show_tray(*object, backend, false);
        }
    }
}

// Keeps only the latest popup of the page, replacing any earlier one, so that menu_event can find
// its items. operator[] creates the page entry when there is none yet.
std::string ResourceTable::popup_menu_id(std::string_view webview, const std::shared_ptr<PageObject>& menu) {
    pages_[std::string(webview)].popup = menu;
    return std::string(kPopupPrefix) + std::to_string(menu->rid);
}

// Removes the page's trays from the backend and drops all its ids from owners_ before erasing the
// page. Objects still referenced outside the table outlive this.
void ResourceTable::release_page(std::string_view webview, Backend& backend) {
    const auto page = pages_.find(webview);
    if (page == pages_.end()) return;
    for (const auto& [rid, object] : page->second.objects) {
        if (object->kind == PageObject::Kind::tray) backend.remove_tray(object->tray.id);
        owners_.erase(rid);
    }
    pages_.erase(page);
}

// Copies the key first, because release_page erases the very entry the key would otherwise point
// into.
void ResourceTable::release_all(Backend& backend) {
    while (!pages_.empty()) release_page(std::string(pages_.begin()->first), backend);
}

// Accepts only a page tray id whose rid is still held and names a tray. The enum fields become
// names by their position in each list, so each list must follow its enumerators' order.
std::optional<PageEventOut> ResourceTable::tray_event(const TrayIconEvent& event) const {
    const auto rid = id_after(event.id, kTrayPrefix);
    const auto owner = rid ? owners_.find(*rid) : owners_.end();
    if (owner == owners_.end()) return std::nullopt;
    const PageObject& tray = *pages_.find(owner->second)->second.objects.at(*rid);
    if (tray.kind != PageObject::Kind::tray) return std::nullopt;

    auto name = [](auto value, std::initializer_list<const char*> names) { return names.begin()[int(value)]; };
    Json payload = {
        {"rid", tray.rid},
        {"id", tray.id},
        {"kind", name(event.kind, {"click", "doubleClick", "enter", "move", "leave"})},
        {"button", name(event.button, {"left", "right", "middle"})},
        {"buttonState", name(event.button_state, {"up", "down"})},
        {"position", {{"x", event.x}, {"y", event.y}}},
        {"rect",
         {{"x", event.rect.x}, {"y", event.rect.y}, {"width", event.rect.width}, {"height", event.rect.height}}},
    };
    return PageEventOut{owner->second, "tray://event", std::move(payload)};
}

// Finds the root menu from the backend menu id. A tray id leads through owners_ to the tray's
// menu, and a popup id leads to the page whose kept popup has that rid. The item id is then read
// as a rid and searched for under that root only.
std::optional<PageEventOut> ResourceTable::menu_event(const MenuEvent& event, Backend& backend) {
    std::string webview;
    std::shared_ptr<PageObject> root;
    std::optional<ResourceId> tray_rid;
    if (const auto rid = id_after(event.menu_id, kTrayPrefix)) {
        const auto owner = owners_.find(*rid);
        if (owner == owners_.end()) return std::nullopt;
        const auto& tray = pages_.find(owner->second)->second.objects.at(*rid);
        if (tray->kind != PageObject::Kind::tray || !tray->tray_menu) return std::nullopt;
        webview = owner->second;
        root = tray->tray_menu;
        tray_rid = *rid;
    } else if (const auto menu_rid = id_after(event.menu_id, kPopupPrefix)) {
        // Popup backend ids are not filed in owners_, so the page is found by scanning each page's
        // kept popup.
        for (const auto& [label, page] : pages_) {
            if (page.popup && page.popup->rid == *menu_rid) {
                webview = label;
                root = page.popup;
            }
        }
        if (!root) return std::nullopt;
    } else {
        return std::nullopt;
    }
    ResourceId item_rid = 0;
    const auto [end, error] = std::from_chars(event.id.data(), event.id.data() + event.id.size(), item_rid);
    if (error != std::errc() || end != event.id.data() + event.id.size()) return std::nullopt;
    PageObject* item = item_of(*root, item_rid);
    if (!item) return std::nullopt;

    Json payload = {{"rid", item->rid}, {"id", item->id}, {"menu", root->rid}};
    if (tray_rid) payload["tray"] = *tray_rid;
    // A check item flips before its page hears of the choice, and the payload carries the new
    // state. Trays whose menus hold the item are shown again so the backend's mark matches.
    if (item->kind == PageObject::Kind::check_item) {
        item->checked = !item->checked;
        payload["checked"] = item->checked;
        refresh_trays(webview, *item, backend);
    }
    return PageEventOut{webview, "menu://event", std::move(payload)};
}

// The count includes objects the page no longer holds by id but that menus or trays still keep.
size_t ResourceTable::live_objects(std::string_view webview) const {
    const auto page = pages_.find(webview);
    return page == pages_.end() ? 0 : *page->second.live;
}

}  // namespace tavrin::platform::commands
