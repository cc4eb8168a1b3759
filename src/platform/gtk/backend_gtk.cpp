// The Linux desktop backend: GTK 3 windows, each with one WebKitGTK web view, on GLib's
// default main context, which the process's main thread runs.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/core/backend.h"
#include "platform/gtk/asset_origin.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/bridge_transport.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/load_order.h"
#include "platform/gtk/tray_sni.h"
#include "platform/gtk/window_frame.h"
#include "platform/url/url.h"

namespace tavrin::platform::gtk {
namespace {

using std::unexpected;

// Whether two addresses share scheme, host and port: all that the permission set tells apart
// of a remote page's address.
bool same_site(std::string_view a, std::string_view b) {
    auto x = url::parse(a), y = url::parse(b);
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}


GdkRGBA to_gdk(const Color& color) {
    return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

std::string css_colour(const Color& color) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", unsigned(color.red), unsigned(color.green),
                  unsigned(color.blue), color.alpha / 255.0);
    return text;
}

// A pixbuf holding its own copy of `image`; nothing for an empty or inconsistent image.
GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
    const size_t expected = size_t(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                  int(image.height), int(image.width) * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// One window with its web view, and the address its page's calls are credited with.
struct WebWindow {
    std::string label;
    GtkWindow* window = nullptr;     // a toplevel: GTK holds it until gtk_widget_destroy
    WebKitWebView* view = nullptr;   // owned by the window
    // The URL of the document now shown: updated when a load commits and on same-document
    // navigations, never while a new load is only provisional, so the page that is leaving
    // is not credited with the address it is going to.
    std::string committed_uri;
    bool provisional = false;
    LoadOrder loads;
    // After the web process ended unexpectedly the page is loaded again, once: an end while
    // that load is under way, or within kCrashGrace of its commit, shows the error page.
    enum class Recovery { none, reloading, reloaded } recovery = Recovery::none;
    std::chrono::steady_clock::time_point reloaded_at;
    bool keep_above = false;      // as asked for: without a window manager GDK never reports it
    bool inspector_open = false;
    // The logical size last asked for, until a configure event shows the window has it: GTK
    // answers with the old size meanwhile.
    std::optional<std::pair<int, int>> asked_size;
    // A centring done before the window had its asked size or its frame was told: done again
    // once both are known.
    bool centre_again = false;
    std::optional<Theme> theme;   // the window's own, when its settings name one
};

// How long a page loaded again after a crash must live before another crash loads it again.
constexpr auto kCrashGrace = std::chrono::seconds(10);

// Escapes `text` for HTML text and attribute values.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The page shown in place of one whose web process keeps ending: no script, a link to try again.
std::string crash_page(std::string_view uri) {
    const std::string link = html_escaped(uri);
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Страница не отвечает</title>"
           "<style>body{font:15px sans-serif;margin:3em;color:#333}a{color:#2160c4}</style></head><body>"
           "<h1>Страница не отвечает</h1>"
           "<p>Процесс страницы завершился аварийно несколько раз подряд.</p>"
           "<p><a href=\"" + link + "\">Загрузить снова</a></p></body></html>";
}

void report(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

int32_t scaled(int value, int scale) { return int32_t(value) * scale; }
uint32_t scaled_size(int value, int scale) { return uint32_t(std::max(0, value * scale)); }

// A monitor in physical pixels.
Monitor monitor_info(GdkMonitor* monitor) {
    GdkRectangle area, geometry;
    gdk_monitor_get_workarea(monitor, &area);
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    Monitor result;
    if (const char* model = gdk_monitor_get_model(monitor)) result.name = model;
    result.work_area = {scaled_size(area.width, scale), scaled_size(area.height, scale)};
    result.work_area_position = {scaled(area.x, scale), scaled(area.y, scale)};
    result.position = {scaled(geometry.x, scale), scaled(geometry.y, scale)};
    result.size = {scaled_size(geometry.width, scale), scaled_size(geometry.height, scale)};
    result.scale_factor = scale;
    result.primary = gdk_monitor_is_primary(monitor);
    return result;
}

// A window's theme. Under X11 the window manager draws the frame and reads the variant from the
// window, so only the window is marked and GTK's theme is not loaded again; a display where
// GTK draws the frame itself takes the variant through GTK's preference, which GTK 3 keeps per
// process.
void set_theme_variant(GtkWindow* window, Theme theme) {
    const char* variant = theme == Theme::dark ? "dark" : "light";
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
        // GTK marks the window with its own preference when it maps it and when its style is
        // updated: mark it after GTK each time.
        auto mark = +[](GtkWidget* widget, gpointer data) {
            if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
                gdk_x11_window_set_theme_variant(gdk_window, static_cast<char*>(data));
            }
        };
        for (const char* signal : {"realize", "map", "style-updated"}) {
            g_signal_connect_data(window, signal, G_CALLBACK(mark), const_cast<char*>(variant), nullptr,
                                  G_CONNECT_AFTER);
        }
        mark(GTK_WIDGET(window), const_cast<char*>(variant));
        return;
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(theme == Theme::dark),
                 nullptr);
}

// Starts a load the program asks for.
void load(WebWindow& w, const std::string& url) {
    const char* under_way = w.provisional ? webkit_web_view_get_uri(w.view) : nullptr;
    w.loads.requested(url, under_way ? under_way : "");
    webkit_web_view_load_uri(w.view, url.c_str());
}

class GtkBackend final : public Backend {
public:
    GtkBackend() = default;
    ~GtkBackend() override {
        if (popup_) gtk_widget_destroy(popup_);
        hotkeys_.reset();
        trays_.reset();
        if (loop_) g_main_loop_unref(loop_);
    }

    std::expected<void, std::string> init() override {
        loop_thread_ = std::this_thread::get_id();
        if (!g_get_prgname()) g_set_prgname(program_invocation_short_name);
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* name = gdk_get_display_arg_name();
            if (!name || !*name) name = std::getenv("WAYLAND_DISPLAY");
            if (!name || !*name) name = std::getenv("DISPLAY");
            if (!name || !*name) {
                return unexpected(std::string("cannot open display: neither WAYLAND_DISPLAY nor DISPLAY is set"));
            }
            return unexpected("cannot open display " + std::string(name));
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
        context_ = adopt(webkit_web_context_new());
        register_asset_origin(context_.get(), [this](std::string_view path) {
            if (!delegate_) {
                ServedAsset asset;
                asset.status = 404;
                return asset;
            }
            ServedAsset asset = delegate_->on_asset_request(path);
            if (asset.status == 404 && asset.body.empty()) {
                const std::string_view text = "not found";
                asset.body.assign(text.begin(), text.end());
            }
            return asset;
        });
        auto transport = make_bridge_transport(context_.get());
        if (!transport) return unexpected(std::move(transport.error()));
        transport_ = std::move(*transport);
        return {};
    }

    void run(BackendDelegate& delegate) override {
        delegate_ = &delegate;
        if (quit_requested_) return;
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            +[](gpointer data) {
                auto* self = static_cast<GtkBackend*>(data);
                self->delegate_->on_loop_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_main_loop_run(loop_);
    }

    void quit() override {
        quit_requested_.store(true);
        if (loop_) g_main_loop_quit(loop_);
    }

    void post(Task task) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) {
                (*static_cast<Task*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Task(std::move(task)), +[](gpointer data) { delete static_cast<Task*>(data); });
    }

    bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

    std::expected<void, std::string> create_window(const WindowSettings& settings,
                                                   const WindowCreateOptions& options) override;

    bool has_window(std::string_view label) const override { return windows_.contains(label); }

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& [label, window] : windows_) labels.push_back(label);
        return labels;
    }

    std::expected<void, std::string> show(std::string_view label) override {
        return with_window(label, [](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
    }

    std::expected<void, std::string> hide(std::string_view label) override {
        return with_window(label, [](WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
    }

    std::expected<void, std::string> unminimize(std::string_view label) override {
        return with_window(label, [](WebWindow& w) { gtk_window_deiconify(w.window); });
    }

    std::expected<void, std::string> set_focus(std::string_view label) override {
        // With the time of the event being handled, when there is one: a Wayland compositor
        // hands the focus over only as far as it trusts the request (a hand-over from a second
        // launch carries no event, and may only mark the window as wanting attention).
        return with_window(label,
                           [](WebWindow& w) { gtk_window_present_with_time(w.window, gtk_get_current_event_time()); });
    }

    std::expected<bool, std::string> is_visible(std::string_view label) override {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        // A minimised window is still visible to GTK.
        return bool(gtk_widget_get_visible(GTK_WIDGET(w->window)));
    }

    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
        return PhysicalSize{uint32_t(std::max(0, width * scale)), uint32_t(std::max(0, height * scale))};
    }

    std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) override {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        GdkMonitor* monitor = monitor_of(*w);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(monitor_info(monitor));
    }

    std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) override {
        return with_window(label, [size](WebWindow& w) {
            const std::pair asked{std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height)))};
            int width = 0, height = 0;
            gtk_window_get_size(w.window, &width, &height);
            // A size the window has already brings no configure event to end the wait.
            if (asked == std::pair{width, height}) {
                w.asked_size.reset();
            } else {
                w.asked_size = asked;
            }
            gtk_window_resize(w.window, asked.first, asked.second);
        });
    }

    // Under X11 the window's frame moves to the middle of its monitor's work area, with the size
    // last asked for, and again once GTK has applied that size and the window manager has told
    // the frame. A Wayland compositor places windows itself and a client cannot move its own:
    // there the move is dropped by GDK and the window stays where the compositor put it (most
    // put a new window in the middle).
    std::expected<void, std::string> center(std::string_view label) override {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        if (!centre(*w)) return unexpected(std::string("the window is on no monitor"));
        return {};
    }

    std::expected<void, std::string> navigate(std::string_view label, const std::string& url) override {
        return with_window(label, [&url](WebWindow& w) { load(w, url); });
    }

    std::expected<WindowFacts, std::string> window_facts(std::string_view label) override;

    std::expected<void, std::string> toggle_maximize(std::string_view label) override {
        return with_window(label, [](WebWindow& w) {
            if (!gtk_window_get_resizable(w.window)) return;
            if (gtk_window_is_maximized(w.window)) {
                gtk_window_unmaximize(w.window);
            } else {
                gtk_window_maximize(w.window);
            }
        });
    }

    std::expected<void, std::string> toggle_devtools(std::string_view label) override {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view))) {
            return unexpected("the developer tools of the web view `" + std::string(label) + "` are off");
        }
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
        if (w->inspector_open) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        w->inspector_open = !w->inspector_open;
        return {};
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(monitor));
        }
        // A desktop that names no primary monitor has its first one as such.
        if (!out.empty() && std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) {
            out.front().primary = true;
        }
        return out;
    }

    std::optional<PhysicalPosition> cursor_position() override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
    }

    void emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) override {
        WebWindow* w = find(label);
        if (!w) return;
        // Meant for the committed document, the one whose listeners the program knows.
        const auto committed = url::parse(w->committed_uri);
        if (!committed) return;
        const std::string script =
            emit_script(event, payload_json, committed->get_protocol() + "//" + committed->get_host());
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void release_windows() override {
        std::vector<GtkWindow*> windows;
        for (auto& [label, w] : windows_) {
            gtk_widget_hide(GTK_WIDGET(w->window));
            windows.push_back(w->window);
        }
        for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
        windows_.clear();
    }

    std::expected<void, std::string> create_tray(const TrayDescription& tray) override {
        ensure_trays();
        return trays_->create(tray);
    }

    std::expected<void, std::string> update_tray(const TrayDescription& tray) override {
        if (!trays_) return unexpected("no tray icon with the id \"" + tray.id + "\"");
        return trays_->update(tray);
    }

    void remove_tray(std::string_view id) override {
        if (trays_) trays_->remove(id);
    }

    void remove_all_trays() override {
        if (trays_) trays_->remove_all();
    }

    std::expected<void, std::string> popup_menu(std::string_view label, const Menu& menu) override;

    void ensure_trays() {
        if (!trays_) {
            trays_ = std::make_unique<SniTrays>(SniTrays::Callbacks{
                [this](const TrayIconEvent& event) {
                    if (delegate_) delegate_->on_tray_icon_event(event);
                },
                [this](const MenuEvent& event) {
                    if (delegate_) delegate_->on_menu_event(event);
                },
            });
        }
    }

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       const std::string& description) override {
        if (!hotkeys_) {
            hotkeys_ = make_hotkeys(
                [this](const Shortcut& s, ShortcutState state) {
                    if (delegate_) delegate_->on_shortcut(s, state);
                },
                [this](const Shortcut& s, std::string error) {
                    if (delegate_) delegate_->on_shortcut_unavailable(s, std::move(error));
                });
        }
        return hotkeys_->register_shortcut(shortcut, description);
    }

    std::optional<std::filesystem::path> documents_folder() const override {
        // The user may have edited user-dirs.dirs since the last look.
        g_reload_user_special_dirs_cache();
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        if (!dir || !*dir || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return std::nullopt;
        return std::filesystem::path(dir);
    }

    std::optional<std::filesystem::path> home_folder() const override {
        const char* dir = g_get_home_dir();
        if (!dir || !*dir) return std::nullopt;
        return std::filesystem::path(dir);
    }

    std::optional<std::filesystem::path> user_folder(UserFolder kind) const override {
        static constexpr GUserDirectory kDirectories[] = {
            G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS,    G_USER_DIRECTORY_DOWNLOAD,
            G_USER_DIRECTORY_MUSIC,   G_USER_DIRECTORY_PICTURES,     G_USER_DIRECTORY_PUBLIC_SHARE,
            G_USER_DIRECTORY_TEMPLATES, G_USER_DIRECTORY_VIDEOS,
        };
        g_reload_user_special_dirs_cache();
        const char* dir = g_get_user_special_dir(kDirectories[static_cast<int>(kind)]);
        if (!dir || !*dir) return std::nullopt;
        return std::filesystem::path(dir);
    }

    std::string web_view_version() const override {
        return std::to_string(webkit_get_major_version()) + '.' + std::to_string(webkit_get_minor_version()) + '.' +
               std::to_string(webkit_get_micro_version());
    }

private:
    WebWindow* find(std::string_view label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    template <class F>
    std::expected<void, std::string> with_window(std::string_view label, F&& f) {
        WebWindow* w = find(label);
        if (!w) return unexpected(no_window_text(label));
        f(*w);
        return {};
    }

    // Moves the frame of `w` to the middle of its monitor's work area, never above or left of
    // it; false when the window is on no monitor.
    static bool centre(WebWindow& w) {
        GdkMonitor* monitor = monitor_of(w);
        if (!monitor) return false;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        if (w.asked_size) std::tie(width, height) = *w.asked_size;
        const auto told = frame_extents(w.window);
        const FrameExtents frame = told.value_or(FrameExtents{});
        width += frame.left + frame.right;
        height += frame.top + frame.bottom;
        // With the default north-west gravity a window manager puts the frame's corner where
        // the window is moved to.
        gtk_window_move(w.window, area.x + std::max(0, (area.width - width) / 2),
                        area.y + std::max(0, (area.height - height) / 2));
        w.centre_again = w.asked_size || !told;
        return true;
    }

    static GdkMonitor* monitor_of(WebWindow& w) {
        GtkWidget* widget = GTK_WIDGET(w.window);
        if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        if (!gdk_window) return nullptr;
        return gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window);
    }

    PageSource source_of(const WebWindow& w) const {
        PageSource source;
        source.url = w.committed_uri;
        source.local = is_asset_origin_url(source.url);
        return source;
    }

    void deliver(const std::string& label, TransportCall call) {
        WebWindow* w = find(label);
        if (!w || !delegate_) return;  // the window went while the call travelled
        IncomingCall incoming;
        incoming.window_label = label;
        incoming.webview_label = label;
        incoming.source = source_of(*w);
        incoming.key = std::move(call.key);
        incoming.command = std::move(call.command);
        incoming.args = std::move(call.args);
        for (auto& [name, text] : call.long_strings) {
            incoming.long_args.emplace_back(std::move(name), std::make_shared<const LongText>(std::move(text)));
        }
        incoming.reply = std::move(call.reply);
        delegate_->on_page_call(std::move(incoming));
    }

    void connect_signals(WebWindow& w);
    void web_process_ended(WebWindow& w, WebKitWebProcessTerminationReason reason);

    GMainLoop* loop_ = nullptr;
    std::thread::id loop_thread_;
    std::atomic<bool> quit_requested_{false};
    BackendDelegate* delegate_ = nullptr;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<BridgeTransport> transport_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    std::unique_ptr<SniTrays> trays_;
    std::unique_ptr<Hotkeys> hotkeys_;
    GtkWidget* popup_ = nullptr;  // the last popup menu, held until the next one
};

// "Ctrl+Shift+N" in GTK's accelerator form, "<Control><Shift>n"; nothing when a part is not a
// key GTK knows.
std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(const std::string& text) {
    std::string spec;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string::npos || end + 1 == text.size()) end = text.size();
        std::string part = text.substr(start, end - start);
        const bool last = end == text.size();
        if (last) {
            spec += part.size() == 1 ? std::string(1, char(g_ascii_tolower(part[0]))) : part;
        } else if (part == "Ctrl" || part == "Control" || part == "CmdOrCtrl" || part == "CommandOrControl") {
            spec += "<Control>";
        } else if (part == "Shift") {
            spec += "<Shift>";
        } else if (part == "Alt") {
            spec += "<Alt>";
        } else if (part == "Super" || part == "Meta" || part == "Win" || part == "Cmd") {
            spec += "<Super>";
        } else {
            return std::nullopt;
        }
        start = end + 1;
    }
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(spec.c_str(), &key, &mods);
    if (key == 0) return std::nullopt;
    return std::pair{key, mods};
}

// The item's target of "activate": who to tell, with the item's and the menu's id.
struct PopupTarget {
    BackendDelegate** delegate;
    MenuEvent event;
};

void add_popup_items(GtkMenuShell* shell, const std::vector<MenuItem>& entries, const std::string& menu_id,
                     BackendDelegate** delegate) {
    for (const MenuItem& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuItem::Kind::separator) {
            gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
            continue;
        }
        if (entry.kind == MenuItem::Kind::check) {
            item = gtk_check_menu_item_new();
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        } else {
            item = gtk_menu_item_new();
        }
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (entry.icon) {
            if (auto pixbuf = pixbuf_of(RgbaImage{entry.icon->width, entry.icon->height, entry.icon->rgba})) {
                gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
            }
        }
        GtkWidget* text = gtk_accel_label_new(entry.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(text), 0.0);
        if (entry.accelerator) {
            if (auto accel = gtk_accelerator(*entry.accelerator)) {
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), accel->first, accel->second);
            }
        }
        gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.kind == MenuItem::Kind::submenu) {
            GtkWidget* submenu = gtk_menu_new();
            add_popup_items(GTK_MENU_SHELL(submenu), entry.items, menu_id, delegate);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        } else {
            auto* target = new PopupTarget{delegate, MenuEvent{entry.id, menu_id}};
            g_signal_connect_data(
                item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* t = static_cast<PopupTarget*>(data);
                    if (*t->delegate) (*t->delegate)->on_menu_event(t->event);
                }),
                target, +[](gpointer data, GClosure*) { delete static_cast<PopupTarget*>(data); }, GConnectFlags(0));
        }
        gtk_menu_shell_append(shell, item);
    }
}

std::expected<void, std::string> GtkBackend::popup_menu(std::string_view label, const Menu& menu) {
    WebWindow* w = find(label);
    if (!w) return unexpected(no_window_text(label));
    GtkWidget* widget = GTK_WIDGET(w->window);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window || !gtk_widget_get_visible(widget)) {
        return unexpected(std::string("the window is not shown, so a menu cannot pop up over it"));
    }
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = gtk_menu_new();
    g_object_ref_sink(popup_);
    g_signal_connect(popup_, "destroy", G_CALLBACK(+[](GtkWidget* menu, gpointer data) {
                         auto* self = static_cast<GtkBackend*>(data);
                         if (self->popup_ == menu) self->popup_ = nullptr;
                         g_object_unref(menu);
                     }),
                     this);
    add_popup_items(GTK_MENU_SHELL(popup_), menu.items, menu.id, &delegate_);
    gtk_widget_show_all(popup_);
    gtk_menu_attach_to_widget(GTK_MENU(popup_), widget, nullptr);
    // A page call comes with no input event to pop up from: place the menu at the pointer's
    // position in the window.
    GdkRectangle at{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
        gdk_window_get_device_position(gdk_window, pointer, &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(popup_), gdk_window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

std::expected<WindowFacts, std::string> GtkBackend::window_facts(std::string_view label) {
    WebWindow* w = find(label);
    if (!w) return unexpected(no_window_text(label));
    GtkWidget* widget = GTK_WIDGET(w->window);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowFacts facts;
    if (const char* title = gtk_window_get_title(w->window)) facts.title = title;
    facts.scale_factor = scale;

    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    facts.inner_size = {scaled_size(width, scale), scaled_size(height, scale)};
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkWindowState state = GdkWindowState(0);
    if (gdk_window) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        facts.inner_position = {scaled(x, scale), scaled(y, scale)};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        facts.outer_position = {scaled(frame.x, scale), scaled(frame.y, scale)};
        facts.outer_size = {scaled_size(frame.width, scale), scaled_size(frame.height, scale)};
        state = gdk_window_get_state(gdk_window);
    } else {
        // Not realised yet: no frame, and the place the window is to go.
        int x = 0, y = 0;
        gtk_window_get_position(w->window, &x, &y);
        facts.inner_position = facts.outer_position = {scaled(x, scale), scaled(y, scale)};
        facts.outer_size = facts.inner_size;
    }

    facts.visible = gtk_widget_get_visible(widget);
    facts.focused = gtk_window_is_active(w->window);
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.maximized = gtk_window_is_maximized(w->window);
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    facts.decorated = gtk_window_get_decorated(w->window);
    facts.resizable = gtk_window_get_resizable(w->window);
    // GTK 3 offers maximising exactly when a window can be resized, and minimising to every
    // ordinary window.
    facts.maximizable = facts.resizable;
    facts.minimizable = gtk_window_get_type_hint(w->window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    facts.closable = gtk_window_get_deletable(w->window);
    facts.enabled = gtk_widget_is_sensitive(widget);
    facts.always_on_top = w->keep_above || (state & GDK_WINDOW_STATE_ABOVE) != 0;

    gboolean prefer_dark = FALSE;
    char* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const bool dark_theme = theme_name && g_str_has_suffix(theme_name, "-dark");
    g_free(theme_name);
    facts.theme = w->theme.value_or(prefer_dark || dark_theme ? Theme::dark : Theme::light);

    GtkWidget* view = GTK_WIDGET(w->view);
    int view_x = 0, view_y = 0;
    if (gtk_widget_translate_coordinates(view, widget, 0, 0, &view_x, &view_y)) {
        facts.webview_position = {scaled(view_x, scale), scaled(view_y, scale)};
    }
    facts.webview_size = {scaled_size(gtk_widget_get_allocated_width(view), scale),
                          scaled_size(gtk_widget_get_allocated_height(view), scale)};
    facts.devtools_open = w->inspector_open;
    return facts;
}

// The signal handlers' data: the window entry and its backend.
struct SignalData {
    GtkBackend* backend;
    WebWindow* window;
};

std::expected<void, std::string> GtkBackend::create_window(const WindowSettings& settings,
                                                           const WindowCreateOptions& options) {
    if (!context_) return unexpected(std::string("the event loop is not initialised"));
    if (windows_.contains(settings.label)) {
        return unexpected("a window with the label \"" + settings.label + "\" already exists");
    }

    auto manager = adopt(webkit_user_content_manager_new());
    const std::string script = bridge_script(options.bridge_key, transport_->page_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), user_script);
    webkit_user_script_unref(user_script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", manager.get(), nullptr));
    transport_->attach(
        view, manager.get(), [this, label = settings.label](TransportCall call) { deliver(label, std::move(call)); },
        [this, label = settings.label](const std::string& document) {
            const WebWindow* w = find(label);
            return w && same_site(document, w->committed_uri);
        });

    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    if (settings.userAgent) webkit_settings_set_user_agent(web_settings, settings.userAgent->c_str());
    if (settings.javascriptDisabled) webkit_settings_set_enable_javascript(web_settings, FALSE);
    if (settings.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(web_settings, TRUE);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // For the window manager's word on the frame.
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    if (!settings.title.empty()) gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, std::max(1, int(std::lround(settings.width))),
                                std::max(1, int(std::lround(settings.height))));
    GdkGeometry geometry{};
    int hints = 0;
    if (settings.minWidth || settings.minHeight) {
        geometry.min_width = int(std::lround(settings.minWidth.value_or(0)));
        geometry.min_height = int(std::lround(settings.minHeight.value_or(0)));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.maxWidth || settings.maxHeight) {
        geometry.max_width = settings.maxWidth ? int(std::lround(*settings.maxWidth)) : G_MAXSHORT;
        geometry.max_height = settings.maxHeight ? int(std::lround(*settings.maxHeight)) : G_MAXSHORT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
    if (settings.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (settings.x && settings.y) {
        gtk_window_move(window, int(std::lround(*settings.x)), int(std::lround(*settings.y)));
    }
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.alwaysOnTop);
    gtk_window_set_keep_below(window, settings.alwaysOnBottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skipTaskbar);
    gtk_window_set_accept_focus(window, settings.focusable);
    gtk_window_set_focus_on_map(window, settings.focus);
    if (auto icon = pixbuf_of(options.icon)) gtk_window_set_icon(window, icon.get());
    if (settings.theme) set_theme_variant(window, *settings.theme);
    if (settings.backgroundColor) {
        const GdkRGBA colour = to_gdk(*settings.backgroundColor);
        webkit_web_view_set_background_color(view, &colour);
        auto css = adopt(gtk_css_provider_new());
        const std::string rule = "window { background-color: " + css_colour(*settings.backgroundColor) + "; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    auto entry = std::make_unique<WebWindow>();
    entry->theme = settings.theme;
    entry->label = settings.label;
    entry->window = window;
    entry->view = view;
    entry->keep_above = settings.alwaysOnTop;
    WebWindow& w = *entry;
    windows_.emplace(settings.label, std::move(entry));
    connect_signals(w);

    const std::string url =
        settings.url.kind == WindowUrl::Kind::app
            ? asset_url(settings.url.app_path.empty() ? std::string_view("/") : std::string_view(settings.url.app_path))
            : (settings.url.url ? settings.url.url->href() : std::string("about:blank"));
    load(w, url);

    if (settings.maximized) gtk_window_maximize(window);
    if (settings.fullscreen) gtk_window_fullscreen(window);
    if (settings.visible) gtk_widget_show(GTK_WIDGET(window));
    return {};
}

void GtkBackend::connect_signals(WebWindow& w) {
    auto* data = new SignalData{this, &w};
    auto free_data = +[](gpointer data, GClosure*) { delete static_cast<SignalData*>(data); };

    g_signal_connect_data(
        w.window, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* d = static_cast<SignalData*>(data);
            BackendDelegate* delegate = d->backend->delegate_;
            // Copy the label: a handler that lets the window go frees the entry.
            const std::string label = d->window->label;
            return delegate && delegate->on_close_requested(label) ? TRUE : FALSE;
        }),
        data, nullptr, GConnectFlags(0));

    g_signal_connect_data(
        w.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            auto* d = static_cast<SignalData*>(data);
            auto* window = d->window;
            if (event == WEBKIT_LOAD_STARTED) {
                window->provisional = true;
            } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
                window->provisional = false;
                const char* uri = webkit_web_view_get_uri(view);
                window->committed_uri = uri ? uri : "";
                // What the page that left had made goes before the new page's first call runs.
                BackendDelegate* delegate = d->backend->delegate_;
                if (event == WEBKIT_LOAD_COMMITTED && delegate) delegate->on_page_gone(window->label);
                d->backend->transport_->committed(view);
                if (event == WEBKIT_LOAD_COMMITTED) {
                    if (window->recovery == WebWindow::Recovery::reloading) {
                        window->recovery = WebWindow::Recovery::reloaded;
                        window->reloaded_at = std::chrono::steady_clock::now();
                    }
                    if (auto again = window->loads.committed(window->committed_uri)) load(*window, *again);
                }
            }
        }),
        data, nullptr, GConnectFlags(0));

    g_signal_connect_data(
        w.view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) -> gboolean {
            auto* window = static_cast<SignalData*>(data)->window;
            window->provisional = false;
            if (window->recovery == WebWindow::Recovery::reloading) {
                window->recovery = WebWindow::Recovery::reloaded;
                window->reloaded_at = std::chrono::steady_clock::now();
            }
            // WebKit shows no page for these.
            if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
                return FALSE;
            }
            return window->loads.may_show_error_page(failing_uri ? failing_uri : "") ? FALSE : TRUE;
        }),
        data, nullptr, GConnectFlags(0));

    // Same-document navigations (history.pushState, fragments) change the address without a
    // load. A load the program starts changes it before the load has even started, so the
    // address counts only while nothing loads; one changed during a load counts when it ends.
    g_signal_connect_data(
        w.view, "notify::uri",
        G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
            auto* window = static_cast<SignalData*>(data)->window;
            if (window->provisional || webkit_web_view_is_loading(view)) return;
            const char* uri = webkit_web_view_get_uri(view);
            window->committed_uri = uri ? uri : "";
            static_cast<SignalData*>(data)->backend->transport_->committed(view);
        }),
        data, nullptr, GConnectFlags(0));

    g_signal_connect_data(
        w.view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* d = static_cast<SignalData*>(data);
            d->backend->web_process_ended(*d->window, reason);
        }),
        data, nullptr, GConnectFlags(0));

    // The inspector closed by its own window's close button.
    g_signal_connect_data(
        webkit_web_view_get_inspector(w.view), "closed",
        G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
            static_cast<SignalData*>(data)->window->inspector_open = false;
        }),
        data, nullptr, GConnectFlags(0));

    // A centring waits for the size asked for and the window manager's frame.
    g_signal_connect_data(
        w.window, "configure-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
            auto* window = static_cast<SignalData*>(data)->window;
            if (window->asked_size && *window->asked_size == std::pair{event->width, event->height}) {
                window->asked_size.reset();
                if (window->centre_again) centre(*window);
            }
            return FALSE;
        }),
        data, nullptr, GConnectFlags(0));
    g_signal_connect_data(
        w.window, "property-notify-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer data) -> gboolean {
            auto* window = static_cast<SignalData*>(data)->window;
            if (window->centre_again && tells_frame(*event)) centre(*window);
            return FALSE;
        }),
        data, nullptr, GConnectFlags(0));

    // The window is destroyed by GTK once a close is not refused, or by release_windows().
    g_signal_connect_data(
        w.window, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* d = static_cast<SignalData*>(data);
            g_signal_handlers_disconnect_by_data(d->window->view, data);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(d->window->view), data);
            const std::string label = d->window->label;
            auto it = d->backend->windows_.find(label);
            if (it != d->backend->windows_.end() && it->second.get() == d->window) d->backend->windows_.erase(it);
            if (BackendDelegate* delegate = d->backend->delegate_) delegate->on_page_gone(label);
        }),
        data, free_data, GConnectFlags(0));
}

// The web process of the window's page has ended, and with it the page: the window would stay
// blank. A crash (or the system's memory limit) loads the page again, unless the page has just
// been loaded again after an earlier end: a page that keeps ending gets the error page, with a
// link to try once more, rather than a loop of loads.
void GtkBackend::web_process_ended(WebWindow& w, WebKitWebProcessTerminationReason reason) {
    w.provisional = false;
    if (delegate_) delegate_->on_page_gone(w.label);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::string uri = w.committed_uri;
    if (uri.empty()) {
        const char* shown = webkit_web_view_get_uri(w.view);
        uri = shown ? shown : "";
    }
    if (uri.empty()) return;
    const bool again = w.recovery == WebWindow::Recovery::reloading ||
                       (w.recovery == WebWindow::Recovery::reloaded &&
                        std::chrono::steady_clock::now() - w.reloaded_at < kCrashGrace);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    if (again) {
        w.recovery = WebWindow::Recovery::none;
        report("Tavrin: the web process of " + uri + " " + why + " again; showing the error page");
        const std::string html = crash_page(uri);
        webkit_web_view_load_alternate_html(w.view, html.c_str(), uri.c_str(), nullptr);
        return;
    }
    w.recovery = WebWindow::Recovery::reloading;
    report("Tavrin: the web process of " + uri + " " + why + "; loading the page again");
    load(w, uri);
}

}  // namespace

}  // namespace tavrin::platform::gtk

// The entry of the toolkit module: the program loads the module when it starts its toolkit
// (src/platform/toolkit/) and takes the backend from here.
extern "C" __attribute__((visibility("default"))) tavrin::platform::Backend* tavrin_gtk_backend_new() {
    return new tavrin::platform::gtk::GtkBackend();
}
