#pragma once

// The objects pages make (images, menus and their items, tray icons), each web view's under
// numeric ids of its own. An object lives while its page holds its id or another object of the
// page holds it (a menu its items, a tray icon its menu); everything a page made goes when the
// page goes, and at exit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/json.h"

namespace tavrin::platform::commands {

using ResourceId = uint64_t;

// The most objects one page may have alive at once, held by id or by another object.
inline constexpr size_t kMaxObjectsPerPage = 1000;

// Backend ids of what pages make begin with this; the program's own trays and menus never do.
inline constexpr std::string_view kPageObjectPrefix = "page-";

struct PageObject {
    enum class Kind { image, menu, submenu, text_item, check_item, separator, tray };
    Kind kind;
    ResourceId rid = 0;

    // image
    OwnedImage image;

    // menus and items: the page's id of an item ("" for a menu the page gave none), its text...
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<OwnedImage> icon;
    std::vector<std::shared_ptr<PageObject>> items;  // a menu's or submenu's entries
    std::weak_ptr<PageObject> parent;                // the menu a submenu is an entry of

    // tray: the icon as shown (its menu aside) and the menu it carries
    TrayDescription tray;
    std::shared_ptr<PageObject> tray_menu;

    PageObject(Kind k, std::shared_ptr<size_t> live) : kind(k), live_(std::move(live)) { ++*live_; }
    ~PageObject() { --*live_; }
    PageObject(const PageObject&) = delete;
    PageObject& operator=(const PageObject&) = delete;

    bool is_menu() const { return kind == Kind::menu || kind == Kind::submenu; }
    bool is_item() const { return kind != Kind::image && kind != Kind::menu && kind != Kind::tray; }

private:
    std::shared_ptr<size_t> live_;  // the count of the page's live objects
};

// "an image", "a menu", "a submenu", "a menu item", "a check item", "a separator", "a tray icon".
std::string_view kind_text(PageObject::Kind kind);

// An event for one web view's page.
struct PageEventOut {
    std::string webview;
    std::string event;
    Json payload;
};

class ResourceTable {
public:
    // A new object of the page of `webview`, not yet under an id; fails when the page has
    // kMaxObjectsPerPage objects alive.
    std::expected<std::shared_ptr<PageObject>, std::string> make(std::string_view webview, PageObject::Kind kind);
    // Files `object` (made for the same web view) under its id, drawing one when it has none;
    // answers the id.
    ResourceId hold(std::string_view webview, const std::shared_ptr<PageObject>& object);

    // The object of `rid` that the page of `webview` holds. Errors: an id no page holds, an id
    // of another web view's page.
    std::expected<std::shared_ptr<PageObject>, std::string> find(std::string_view webview, ResourceId rid) const;
    // Lets go of the id; a tray icon leaves the backend. The object lives on while another
    // object holds it.
    std::expected<void, std::string> close(std::string_view webview, ResourceId rid, Backend& backend);

    // The tray icon of the page whose page id is `id`, if any.
    std::shared_ptr<PageObject> tray_by_id(std::string_view webview, std::string_view id) const;

    // Shows the tray anew: its description with its menu as the backend takes them.
    std::expected<void, std::string> show_tray(const PageObject& tray, Backend& backend, bool first_time) const;
    // Shows again every tray icon of the page whose menu holds `changed` (at any depth).
    void refresh_trays(std::string_view webview, const PageObject& changed, Backend& backend) const;

    // The popup menu of the page: kept so its item events find their items.
    std::string popup_menu_id(std::string_view webview, const std::shared_ptr<PageObject>& menu);

    // Everything the page of `webview` made goes: its tray icons leave the backend.
    void release_page(std::string_view webview, Backend& backend);
    void release_all(Backend& backend);

    // A click on a page's tray icon, or an item chosen in a page's menu, as the event for its
    // page; nothing when the object has gone. A chosen check item flips its state first.
    std::optional<PageEventOut> tray_event(const TrayIconEvent& event) const;
    std::optional<PageEventOut> menu_event(const MenuEvent& event, Backend& backend);

    // The menu as the backend shows it: items by their ids, entries' rids as the backend ids.
    static Menu backend_menu(const PageObject& menu, std::string menu_id);
    static std::string tray_backend_id(ResourceId rid);

    // How many objects the page has alive.
    size_t live_objects(std::string_view webview) const;

private:
    struct Page {
        std::shared_ptr<size_t> live = std::make_shared<size_t>(0);
        std::map<ResourceId, std::shared_ptr<PageObject>> objects;
        std::shared_ptr<PageObject> popup;
    };
    std::map<std::string, Page, std::less<>> pages_;
    std::map<ResourceId, std::string> owners_;  // every id held, with its web view
    ResourceId next_rid_ = 1;
};

}  // namespace tavrin::platform::commands
