/*
 * Shows tray icons through the StatusNotifierItem protocol on the session bus, with their menus
 * served by libdbusmenu. Impl holds one connection and one object at kItemPath for all icons; each
 * Icon owns its own well-known name, and a call is routed to an icon by the bus name it was
 * addressed to. create builds an icon and its menu, and once the loop is idle start_icon takes the
 * name, after which on_name_acquired watches for the watcher and registers with it. Properties are
 * computed on every Get or GetAll from the icon's description, and clicks and menu activations
 * reach the callbacks through idle jobs queued by later.
 */
#include "platform/gtk/tray_sni.h"

#include "platform/gtk/gobject_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <string_view>
#include <utility>

namespace tavrin::platform::gtk {

namespace {

// The single object path every icon is served at; which icon answers depends on the destination
// name of the call.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The line report_no_host writes to stderr.
constexpr std::string_view kNoHostLine = "значку в трее нужен узел StatusNotifierItem, а на шине сеанса его нет\n";

// ensure_object registers interfaces[0] of this description, and GetAll walks its property list,
// so a property declared here is asked of property() on every GetAll.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A menu item's "item-activated" handler, disconnected before the icon goes.
struct ItemSignal {
    // Not owned: the menu server's tree holds the item.
    DbusmenuMenuitem* item = nullptr;
    // The id g_signal_connect returned, needed to disconnect the handler.
    gulong handler = 0;
};

// User data of one item's activation handler, owned by Icon::item_targets so its address stays
// fixed while the handler is connected; trays leads back to Impl for later and callbacks.
struct ItemTarget {
    SniTrays::Impl* trays;
    std::string id;
    std::string menu_id;
};

// The image as PNG bytes, as dbusmenu's icon-data property carries it; nothing for an empty
// or inconsistent image.
GVariant* png_variant(const OwnedImage& image) {
    // The buffer must hold exactly four bytes per pixel: a 16 by 16 image needs 1024 bytes, and
    // any other size gives nullptr.
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
        return nullptr;
    }
    // The pixbuf borrows image.rgba without copying (no destroy function); it is freed when this
    // function returns, so the borrow never outlives the image. The row stride is width * 4.
    auto pixbuf = adopt(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                 int(image.height), int(image.width) * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return nullptr;
    // Takes over the buffer gdk_pixbuf_save_to_buffer allocated; the variant keeps its own
    // reference, so unref below drops only this one.
    GBytes* bytes = g_bytes_new_take(buffer, size);
    GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return variant;
}

// "Ctrl+Shift+N" as dbusmenu's shortcut property: [["Control", "Shift", "N"]].
GVariant* shortcut_variant(const std::string& accelerator) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    size_t start = 0;
    // Splits on '+'; after the last part start becomes size + 1 and the loop ends. Empty parts are
    // skipped, and an empty accelerator gives an empty inner array.
    while (start <= accelerator.size()) {
        size_t end = accelerator.find('+', start);
        if (end == std::string::npos) end = accelerator.size();
        std::string part = accelerator.substr(start, end - start);
        // Ctrl+Shift+N gives the parts Control, Shift and N, in that order.
        if (part == "Ctrl" || part == "CmdOrCtrl" || part == "CommandOrControl") part = "Control";
        if (part == "Win" || part == "Meta" || part == "Cmd") part = "Super";
        if (!part.empty()) g_variant_builder_add(&keys, "s", part.c_str());
        start = end + 1;
    }
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
    return g_variant_builder_end(&outer);
}

// The RGBA pixels as one SNI pixmap: ARGB32 in network byte order (A, R, G, B per pixel),
// converted straight into the buffer the variant takes over.
GVariantPtr pixmap_variant(const std::optional<OwnedImage>& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() >= size_t{image->width} * image->height * 4) {
        // Bytes beyond width * height * 4 are ignored; a missing, empty or short image gives an
        // array with no pixmap.
        const size_t pixels = size_t{image->width} * image->height;
        auto* argb = static_cast<uint8_t*>(g_malloc(pixels * 4));
        const uint8_t* in = image->rgba.data();
        for (size_t i = 0; i < pixels; ++i) {
            // Each pixel is reordered from R, G, B, A to A, R, G, B: RGBA bytes 10, 20, 30, 255
            // become 255, 10, 20, 30.
            argb[i * 4 + 0] = in[i * 4 + 3];
            argb[i * 4 + 1] = in[i * 4 + 0];
            argb[i * 4 + 2] = in[i * 4 + 1];
            argb[i * 4 + 3] = in[i * 4 + 2];
        }
        GBytes* bytes = g_bytes_new_take(argb, pixels * 4);
        GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
        g_bytes_unref(bytes);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image->width),
                              static_cast<gint32>(image->height), array);
    }
    // The builder's result is floating; ref_sink makes the pointer own a full reference.
    return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&list)));
}

// An empty pixmap list, used for the overlay and attention pixmaps and the tooltip's icon.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether a session bus can be reached without D-Bus autolaunch (which would start a bus of
// our own that no tray host listens on).
std::expected<void, std::string> session_bus_configured() {
    // A set, non-empty address is enough; otherwise the usual socket $XDG_RUNTIME_DIR/bus is
    // looked for and must be a socket.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st{};
        const std::string socket = std::string(runtime) + "/bus";
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return {};
    }
    return std::unexpected(std::string("no D-Bus session bus for the tray icon: DBUS_SESSION_BUS_ADDRESS is not set"));
}

// Says on stderr that no tray host is on the bus, the first time any icon of the process finds
// none: the program makes several icons, and pages may make more.
void report_no_host() {
    // Function-local static, so it is shared by every SniTrays of the process and the line appears
    // once.
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fwrite(kNoHostLine.data(), 1, kNoHostLine.size(), stderr);
    std::fflush(stderr);
}

// One icon on the bus.
struct Icon {
    TrayDescription description;
    GDBusConnection* connection = nullptr;  // the trays' connection, not owned
    // Taken from next_serial; it names both the bus name and the menu path.
    unsigned serial = 0;
    std::string bus_name;
    std::string menu_path;
    // Idle source that will take the name; 0 once it has run or been removed.
    guint start_id = 0;
    // Id from g_bus_own_name_on_connection, 0 while the icon holds no name.
    guint own_id = 0;
    // Watch on the watcher's name, set once the name is acquired.
    guint watch_id = 0;
    bool watcher_seen = false;  // the watch has answered once, whether a watcher was there or not
    GVariantPtr pixmaps;  // made from description.icon when first asked for
    GObjectPtr<DbusmenuServer> menu_server;
    // Parallel to item_targets: each handler's user data is one of those targets.
    std::vector<ItemSignal> item_signals;
    std::vector<std::unique_ptr<ItemTarget>> item_targets;
};

}  // namespace

// Shared by every icon: the connection, the single exported object and the serial counter; icons
// are kept in creation order, which icon_for relies on for calls without a known name.
struct SniTrays::Impl {
    Callbacks callbacks;
    GObjectPtr<GDBusConnection> connection;
    GDBusNodeInfo* node_info = nullptr;
    guint object_id = 0;
    // Incremented for each icon created, so bus names and menu paths of one Trays never repeat.
    unsigned next_serial = 1;
    std::vector<std::unique_ptr<Icon>> icons;
    std::vector<guint> pending;  // idle sources that deliver events

    // remove_all unregisters the object before the node info it was built from is released.
    ~Impl() {
        remove_all();
        if (node_info) g_dbus_node_info_unref(node_info);
    }

    std::expected<void, std::string> ensure_connection() {
        // A live connection is reused; a closed one is dropped together with everything registered
        // on it.
        if (connection && !g_dbus_connection_is_closed(connection.get())) return {};
        if (connection) {
            // The bus went away, and with it every icon and registration on it.
            for (auto& icon : icons) destroy(*icon);
            icons.clear();
            // Reset without unregistering: the registration ended with the old connection, and
            // ensure_object registers anew.
            object_id = 0;
            connection.reset();
        }
        // Checked before g_bus_get_sync so that call never autolaunches a bus.
        if (auto configured = session_bus_configured(); !configured) return configured;
        GError* raw_error = nullptr;
        connection = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!connection) return std::unexpected("no D-Bus session bus for the tray icon: " + error_text(error.get()));
        // Losing the bus must not end the program, which still has its window.
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        return {};
    }

    std::expected<void, std::string> ensure_object() {
        // Registered once per connection; object_id is 0 again after reconnection or remove_all.
        if (object_id) return {};
        if (!node_info) {
            // Parsed once and kept across reconnections.
            node_info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            g_assert(node_info);
        }
        GError* raw_error = nullptr;
        static const GDBusInterfaceVTable vtable = {&Impl::method_call, nullptr, nullptr, {}};
        // No property getter: Get and GetAll reach method_call, which sees the bus name the
        // caller addressed and so the icon asked for.
        object_id = g_dbus_connection_register_object(connection.get(), kItemPath, node_info->interfaces[0], &vtable,
                                                      this, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (!object_id) return std::unexpected("cannot export the tray icon: " + error_text(error.get()));
        return {};
    }

    void remove_all() {
        // Pending jobs are removed first so that no queued click or menu event runs after the
        // icons are gone.
        for (guint id : pending) g_source_remove(id);
        pending.clear();
        while (!icons.empty()) {
            destroy(*icons.back());
            icons.pop_back();
        }
        // The object stays registered until every icon is gone; create registers it again through
        // ensure_object.
        if (connection && object_id) {
            g_dbus_connection_unregister_object(connection.get(), object_id);
            object_id = 0;
        }
        if (connection && !g_dbus_connection_is_closed(connection.get())) {
            // Flushed so the released names reach the bus now, before a process that is quitting
            // exits.
            g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
        }
    }

    // Only releases the icon's resources; the caller removes it from icons. The name, watch and
    // idle sources carry a pointer to this Icon, so they must go before it is freed.
    void destroy(Icon& icon) {
        disconnect_items(icon);
        icon.menu_server.reset();
        release_name(icon);
        icon.pixmaps.reset();
    }

    static void disconnect_items(Icon& icon) {
        // Handlers are disconnected before their targets are freed, since each handler's user data
        // is one of those targets.
        for (const ItemSignal& s : icon.item_signals) g_signal_handler_disconnect(s.item, s.handler);
        icon.item_signals.clear();
        icon.item_targets.clear();
    }

    static void release_name(Icon& icon) {
        // Removing a pending start keeps start_icon from running on a freed Icon; unwatching stops
        // the watcher callbacks, which also get this Icon.
        if (icon.start_id) g_source_remove(icon.start_id);
        icon.start_id = 0;
        if (icon.watch_id) g_bus_unwatch_name(icon.watch_id);
        icon.watch_id = 0;
        // Releases the name synchronously when it was acquired.
        if (icon.own_id) g_bus_unown_name(icon.own_id);
        icon.own_id = 0;
    }

    // Ids are unique in icons because create replaces an icon of the same id.
    Icon* find(std::string_view id) {
        for (auto& icon : icons) {
            if (icon->description.id == id) return icon.get();
        }
        return nullptr;
    }

    // An unknown id is ignored.
    void remove(std::string_view id) {
        for (auto it = icons.begin(); it != icons.end(); ++it) {
            if ((*it)->description.id == id) {
                destroy(**it);
                icons.erase(it);
                if (connection && !g_dbus_connection_is_closed(connection.get())) {
                    // Flushed so the host sees the name released at once.
                    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
                }
                return;
            }
        }
    }

    std::expected<void, std::string> update(const TrayDescription& tray) {
        Icon* icon = find(tray.id);
        if (!icon) return std::unexpected("no tray icon with the id \"" + tray.id + "\"");
        // A menu added or dropped means a menu server to build or remove and a new Menu property,
        // so the icon is made anew, with a new serial and bus name.
        if (bool(icon->description.menu) != bool(tray.menu)) return create(tray);
        const bool was_visible = icon->description.visible;
        icon->description = tray;
        // Dropped so the next IconPixmap read converts the new description's image.
        icon->pixmaps.reset();
        if (tray.menu) {
            disconnect_items(*icon);
            // The existing server gets a new root; the old items' handlers are disconnected first.
            set_menu_root(*icon, *tray.menu);
        }
        if (was_visible && !tray.visible) {
            // Releasing the name makes the host drop the item while it stays in icons, ready to
            // show again.
            release_name(*icon);
        } else if (!was_visible && tray.visible) {
            // Hidden to visible: the name is taken on the next idle, as create does.
            icon->start_id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Impl::start_icon, icon, nullptr);
        } else if (tray.visible && icon->own_id) {
            // Still visible with a name: these signals make the host read the properties again.
            // While the name is not yet held, nothing is sent; the host reads the fresh values
            // after start.
            for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle"}) {
                g_dbus_connection_emit_signal(connection.get(), nullptr, kItemPath, kItemInterface, signal, nullptr,
                                              nullptr);
            }
        }
        return {};
    }

    std::expected<void, std::string> create(const TrayDescription& tray) {
        if (auto ok = ensure_connection(); !ok) return ok;
        if (auto ok = ensure_object(); !ok) return ok;

        // The iterator is invalid after erase, hence the break.
        for (auto it = icons.begin(); it != icons.end(); ++it) {
            if ((*it)->description.id == tray.id) {
                destroy(**it);
                icons.erase(it);
                break;
            }
        }

        auto icon = std::make_unique<Icon>();
        icon->description = tray;
        icon->serial = next_serial++;
        icon->connection = connection.get();
        // With process id 4242 and serial 3 the name is org.kde.StatusNotifierItem-4242-3.
        icon->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(icon->serial);
        // Built even for a hidden icon, so update can swap the root and the name can be taken
        // later.
        if (tray.menu) build_menu(*icon, *tray.menu);

        // The name is taken once the loop is idle: an icon replaced in the same burst of work
        // (the start-up icon and the set-up step's one of the same id) never reaches the bus.
        Icon* raw = icon.get();
        // The Icon lives on the heap, so raw stays valid when icons reallocates; start_icon
        // receives it.
        icons.push_back(std::move(icon));
        // A hidden icon stays in icons without a name until update makes it visible.
        if (tray.visible) raw->start_id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Impl::start_icon, raw, nullptr);
        return {};
    }

    void build_menu(Icon& icon, const Menu& menu) {
        // Serial 3 gives the path /MenuBar/3, which the Menu property then reports.
        icon.menu_path = "/MenuBar/" + std::to_string(icon.serial);
        icon.menu_server = adopt(dbusmenu_server_new(icon.menu_path.c_str()));
        set_menu_root(icon, menu);
    }

    // A new layout for the icon's menu server; dbusmenu tells the host with LayoutUpdated.
    void set_menu_root(Icon& icon, const Menu& menu) {
        auto root = adopt(dbusmenu_menuitem_new_with_id(0));
        // Ids are numbered depth-first from 1, shared across submenus so they are unique in the
        // tree: items A, submenu S of B and C, then D get A 1, S 2, B 3, C 4, D 5.
        gint next_id = 1;
        add_items(icon, root.get(), menu.items, menu.id, next_id);
        // The root's own reference ends at scope exit, leaving the server's.
        dbusmenu_server_set_root(icon.menu_server.get(), root.get());  // the server takes a reference
    }

    void add_items(Icon& icon, DbusmenuMenuitem* parent, const std::vector<MenuItem>& entries,
                   const std::string& menu_id, gint& next_id) {
        for (const MenuItem& entry : entries) {
            auto owned = adopt(dbusmenu_menuitem_new_with_id(next_id++));
            DbusmenuMenuitem* item = owned.get();
            // A separator gets no label, properties or activation handler.
            if (entry.kind == MenuItem::Kind::separator) {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            } else {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
                // Items are enabled unless told otherwise, so only disabled ones get the property.
                if (!entry.enabled) dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
                if (entry.accelerator && !entry.accelerator->empty()) {
                    dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                           shortcut_variant(*entry.accelerator));
                }
                if (entry.icon) {
                    // An image png_variant cannot encode leaves the item without an icon.
                    if (GVariant* png = png_variant(*entry.icon)) {
                        dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_ICON_DATA, png);
                    }
                }
                if (entry.kind == MenuItem::Kind::check) {
                    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
                    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                       entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                     : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
                }
                if (entry.kind == MenuItem::Kind::submenu) {
                    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
                    // Children of a submenu report the same menu_id as the top level; the submenu
                    // item itself gets no activation handler.
                    add_items(icon, item, entry.items, menu_id, next_id);
                } else {
                    // The target's address stays fixed because it is heap-allocated; the vector
                    // holds only the owning pointer.
                    auto target = std::make_unique<ItemTarget>(ItemTarget{this, entry.id, menu_id});
                    gulong handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                                      G_CALLBACK(&Impl::on_item_activated), target.get());
                    icon.item_signals.push_back({item, handler});
                    icon.item_targets.push_back(std::move(target));
                }
            }
            // The local reference ends with the iteration; the parent keeps the item.
            dbusmenu_menuitem_child_append(parent, item);  // the parent takes a reference
        }
    }

    // Routes by the well-known name a call was addressed to: a call to
    // org.kde.StatusNotifierItem-4242-3 reaches the icon with that name. A call to the unique
    // name, or without destination, matches none and goes to the last icon created; with no icons,
    // nullptr.
    Icon* icon_for(GDBusMethodInvocation* invocation) {
        const char* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
        for (auto& icon : icons) {
            if (destination && icon->bus_name == destination) return icon.get();
        }
        // Addressed by the unique name: the newest icon answers.
        return icons.empty() ? nullptr : icons.back().get();
    }

    // The icon's pixmaps, converted on first use: an icon replaced before it reaches the bus
    // (the start-up icon) never pays for the conversion.
    static GVariant* pixmaps_of(Icon& icon) {
        // The RGBA copy is dropped once converted; update replaces the description and resets
        // pixmaps together, so the pair stays matched.
        if (!icon.pixmaps) {
            icon.pixmaps = pixmap_variant(icon.description.icon);
            icon.description.icon.reset();
        }
        return icon.pixmaps.get();
    }

    GVariant* property(Icon& icon, const char* name) {
        const TrayDescription& d = icon.description;
        // Title falls back to the tooltip, then the program name, then an empty string.
        const std::string title = d.title ? *d.title : d.tooltip ? *d.tooltip : std::string(g_get_prgname() ? g_get_prgname() : "");
        const std::string_view n = name;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(d.id.c_str());
        if (n == "Title") return g_variant_new_string(title.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
            n == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (n == "IconPixmap") return pixmaps_of(icon);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
        if (n == "ToolTip") {
            // The tooltip text goes in the title field, with no icon name, pixmap or description.
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), d.tooltip ? d.tooltip->c_str() : "", "");
        }
        // A host shows such an item's menu on a left click instead of activating it.
        if (n == "ItemIsMenu") return g_variant_new_boolean(d.menu && d.show_menu_on_left_click);
        // Only an icon built with a menu has a Menu property; without one it falls through to
        // nullptr.
        if (n == "Menu" && !icon.menu_path.empty()) return g_variant_new_object_path(icon.menu_path.c_str());
        // nullptr marks an unknown property: Get answers with an error and GetAll leaves it out.
        return nullptr;
    }

    void handle_properties(Icon& icon, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (g_strcmp0(method, "Get") == 0) {
            const char* interface_name = nullptr;
            const char* name = nullptr;
            // Strings borrowed from parameters with &s, valid during this call.
            g_variant_get(parameters, "(&s&s)", &interface_name, &name);
            GVariant* value = property(icon, name);
            if (!value) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "No such property: %s", name);
                return;
            }
            // The fresh value is floating, so the reply tuple takes it over.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            return;
        }
        if (g_strcmp0(method, "GetAll") == 0) {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
            // Every declared property is tried; those property() has no value for, such as Menu
            // without a menu, are skipped.
            for (GDBusPropertyInfo** p = node_info->interfaces[0]->properties; *p; ++p) {
                if (GVariant* value = property(icon, (*p)->name)) g_variant_builder_add(&all, "{sv}", (*p)->name, value);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
            return;
        }
        // Set is the remaining Properties method, and every property is read-only.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                              "The tray icon's properties are read-only");
    }

    // Runs `deliver` from an idle callback, after the reply of the current call has been queued.
    void later(std::function<void()> deliver) {
        struct Job {
            Impl* trays;
            std::function<void()> deliver;
            guint id = 0;
        };
        // The Job is freed by the destroy notify, whether the source ran once or remove_all
        // removed it first.
        auto* job = new Job{this, std::move(deliver)};
        job->id = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                // Erased before deliver runs, so a deliver that calls remove_all does not remove
                // the very source running it.
                std::erase(j->trays->pending, j->id);
                j->deliver();
                return G_SOURCE_REMOVE;
            },
            job, +[](gpointer data) { delete static_cast<Job*>(data); });
        pending.push_back(job->id);
    }

    void click(const Icon& icon, MouseButton button, gint32 x, gint32 y) {
        TrayIconEvent event;
        // A host reports a click only, so down and up are sent back to back in one job.
        event.kind = TrayIconEvent::Kind::click;
        event.id = icon.description.id;
        event.button = button;
        event.x = x;
        event.y = y;
        later([this, event]() mutable {
            // Checked when the job runs, not when it was queued.
            if (!callbacks.on_icon) return;
            event.button_state = MouseButtonState::down;
            callbacks.on_icon(event);
            event.button_state = MouseButtonState::up;
            callbacks.on_icon(event);
        });
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        Icon* icon = self->icon_for(invocation);
        // No icon means no icons at all; the caller gets an error.
        if (!icon) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                                  "No tray icon here");
            return;
        }
        if (g_strcmp0(interface_name, "org.freedesktop.DBus.Properties") == 0) {
            self->handle_properties(*icon, method, parameters, invocation);
            return;
        }
        const std::string_view m = method;
        gint32 x = 0, y = 0;
        // Only these three methods carry (ii); Scroll's arguments are not read.
        if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
        // The empty reply is sent before the click is queued, so the callbacks run after the host
        // has its answer.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Activate is the left button, SecondaryActivate the middle one and ContextMenu the right
        // one.
        if (m == "Activate") self->click(*icon, MouseButton::left, x, y);
        if (m == "SecondaryActivate") self->click(*icon, MouseButton::middle, x, y);
        if (m == "ContextMenu") self->click(*icon, MouseButton::right, x, y);
        // Scroll: nothing to do.
    }

    static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
        auto* target = static_cast<ItemTarget*>(data);
        Impl* self = target->trays;
        // dbusmenu has answered the Event call already; a quitting handler must not run before
        // that reply is on its way.
        self->later([self, event = MenuEvent{target->id, target->menu_id}] {
            if (self->callbacks.on_menu) self->callbacks.on_menu(event);
        });
    }

    static gboolean start_icon(gpointer data) {
        auto* icon = static_cast<Icon*>(data);
        // Cleared because returning G_SOURCE_REMOVE ends the source; a kept id would have
        // release_name remove a source already gone.
        icon->start_id = 0;
        // The name is owned on the trays' connection with no name-lost handler; acquiring it leads
        // to on_name_acquired.
        icon->own_id = g_bus_own_name_on_connection(icon->connection, icon->bus_name.c_str(),
                                                    G_BUS_NAME_OWNER_FLAGS_NONE, &Impl::on_name_acquired, nullptr,
                                                    icon, nullptr);
        return G_SOURCE_REMOVE;
    }

    static void on_name_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
        auto* icon = static_cast<Icon*>(data);
        // The name can be acquired again; one watch is enough.
        if (icon->watch_id) return;
        // Fires at once when a watcher is there, and again every time one appears.
        icon->watch_id = g_bus_watch_name_on_connection(
            connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* c, const gchar*, const gchar*, gpointer d) {
                auto* i = static_cast<Icon*>(d);
                // Set on an appearance too, so a watcher leaving later is never reported as
                // missing.
                i->watcher_seen = true;
                // Registered each time a watcher appears, by the icon's own bus name; the reply is
                // only finished and dropped.
                g_dbus_connection_call(c, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                                       g_variant_new("(s)", i->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       -1, nullptr,
                                       +[](GObject* source, GAsyncResult* result, gpointer) {
                                           // A watcher that refuses leaves the icon exported; nothing to do.
                                           GError* error = nullptr;
                                           GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                                                           result, &error);
                                           if (reply) g_variant_unref(reply);
                                           g_clear_error(&error);
                                       },
                                       nullptr);
            },
            +[](GDBusConnection*, const gchar*, gpointer d) {
                // Only the first answer tells of the start: a watcher that leaves later (a panel
                // restarting) is back soon, and the icon registers again then.
                auto* i = static_cast<Icon*>(d);
                // Reports only when this vanish is the watch's first answer: with no watcher at
                // start, watcher_seen is still false and the line is written; a vanish after an
                // appearance finds it true.
                if (!std::exchange(i->watcher_seen, true)) report_no_host();
            },
            icon, nullptr);
    }
};

// No bus access here: the connection is made by the first create.
SniTrays::SniTrays(Callbacks callbacks) : impl_(std::make_unique<Impl>()) { impl_->callbacks = std::move(callbacks); }

SniTrays::~SniTrays() = default;

std::expected<void, std::string> SniTrays::create(const TrayDescription& tray) { return impl_->create(tray); }

std::expected<void, std::string> SniTrays::update(const TrayDescription& tray) { return impl_->update(tray); }

void SniTrays::remove(std::string_view id) { impl_->remove(id); }

void SniTrays::remove_all() { impl_->remove_all(); }

// Includes hidden icons and those whose name is not yet taken.
std::vector<std::string> SniTrays::bus_names() const {
    std::vector<std::string> names;
    for (const auto& icon : impl_->icons) names.push_back(icon->bus_name);
    return names;
}

}  // namespace tavrin::platform::gtk
