#pragma once

// The seam between the backend-free platform and a desktop backend. No toolkit type appears
// here. Every method is called on the event loop's thread, except post(), which may be called
// from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/long_text.h"
#include "platform/core/settings_types.h"

namespace tavrin::platform {

// A unit of work handed to another thread; may own move-only state (a Responder, a file).
using Task = std::move_only_function<void()>;

struct PhysicalSize {
    uint32_t width = 0, height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
    double width = 0, height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
    int32_t x = 0, y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalRect {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

// A monitor as the window manager reports it: the part left to windows, in physical pixels,
// and the scale factor (dots per inch / 96); its whole area on the desktop, in physical pixels.
struct Monitor {
    std::string name;
    PhysicalSize work_area;
    double scale_factor = 1.0;
    PhysicalPosition work_area_position = {};
    PhysicalPosition position = {};
    PhysicalSize size = {};
    bool primary = false;
};

// What the window queries read of one window, taken at once. Positions are on the desktop,
// in physical pixels: inner of the content, outer of the frame the window manager adds.
struct WindowFacts {
    std::string title;
    PhysicalPosition inner_position, outer_position;
    PhysicalSize inner_size, outer_size;
    double scale_factor = 1.0;
    bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
    bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
    bool enabled = true, always_on_top = false;
    Theme theme = Theme::light;
    // The window's web view: its place in the window and its size, in physical pixels.
    PhysicalPosition webview_position;
    PhysicalSize webview_size;
    bool devtools_open = false;
};

// An image the platform owns (tray icons copy their pixels).
struct OwnedImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    static OwnedImage copy_of(const RgbaImage& image);
};

// One entry of a menu. A check item shows `checked`; a submenu shows `text` and opens `items`;
// a separator shows neither. `icon` is shown beside the text where the host shows icons.
struct MenuItem {
    enum class Kind { text, separator, check, submenu };
    Kind kind = Kind::text;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<OwnedImage> icon;
    std::vector<MenuItem> items;
};

struct Menu {
    std::string id;
    std::vector<MenuItem> items;
};

// One tray icon as the backend shows it. Ids are unique: creating an icon with an id that is
// taken replaces the earlier icon. An icon that is not `visible` is kept but not shown.
struct TrayDescription {
    std::string id;
    std::optional<OwnedImage> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<Menu> menu;
    bool show_menu_on_left_click = true;
    bool icon_as_template = false;
    bool visible = true;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    std::string id;
    MouseButton button = MouseButton::left;
    MouseButtonState button_state = MouseButtonState::up;
    double x = 0, y = 0;
    PhysicalRect rect;
};

// A menu item chosen: its id, and the id of the menu it was chosen in (the tray's menu or a
// popup menu).
struct MenuEvent {
    std::string id;
    std::string menu_id;
};

// Keys of global shortcuts. Digits are those of the main block, not the keypad.
enum class Key { n, space, digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9 };

struct Modifiers {
    bool control = false, shift = false, alt = false, super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Shortcut {
    Modifiers modifiers;
    Key key = Key::n;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
    // "Ctrl+Shift+N", "Ctrl+Shift+Space", "Ctrl+Shift+5".
    std::string text() const;
};

enum class ShortcutState { pressed, released };

// Where a page call comes from: a page of the program's own asset origin, or a remote page
// with the web view's current URL (never a URL the page claims).
struct PageSource {
    bool local = false;
    std::string url;
};

// One answer to a page call: JSON text on success, the error text otherwise. A long string
// answer comes as `long_string` instead of text: the answer is the JSON string of its
// characters, which are ASCII that needs no escaping.
struct PageAnswer {
    bool ok = false;
    std::string text;
    std::shared_ptr<const LongText> long_string = nullptr;

    // The JSON text of a successful answer, a long string read back and quoted; the error text
    // of a failed one.
    std::string json_text() const;
};
using ReplyFn = std::function<void(PageAnswer)>;

// String arguments too long to be copied into `args`, by name: their members in `args` are null.
using LongArgs = std::vector<std::pair<std::string, std::shared_ptr<const LongText>>>;

// The JSON text of a call's arguments as the transport received it, not yet parsed: `owner`
// keeps the bytes of `text` alive, so a transport hands on the text where it arrived instead
// of copying it. Nothing reads it before the call is admitted.
struct ArgsText {
    std::string_view text;
    std::shared_ptr<const void> owner;

    // A text that holds its own copy of `text`.
    static ArgsText copy_of(std::string_view text) {
        auto held = std::make_shared<const std::string>(text);
        return ArgsText{*held, std::move(held)};
    }
};

// One call as the transport received it.
struct IncomingCall {
    std::string window_label;
    std::string webview_label;
    PageSource source;
    std::string key;        // the bridge key the call carried
    std::string command;    // the command key: "db_save", "plugin:deep-link|get_current"
    ArgsText args;          // the JSON text of the arguments
    LongArgs long_args;
    ReplyFn reply;          // called exactly once, on the loop thread
};

struct ServedAsset {
    int status = 200;
    std::string mime_type;
    std::vector<uint8_t> body;
};

// What the backend reports to the platform core. Called on the loop thread.
class BackendDelegate {
public:
    virtual ~BackendDelegate() = default;
    virtual void on_loop_ready() = 0;
    virtual void on_page_call(IncomingCall call) = 0;
    // Returns true when the close is refused.
    virtual bool on_close_requested(std::string_view window_label) = 0;
    virtual void on_tray_icon_event(const TrayIconEvent& event) = 0;
    virtual void on_menu_event(const MenuEvent& event) = 0;
    // The document of a web view has gone: a new one has committed (a navigation or a reload)
    // or the web view itself has gone.
    virtual void on_page_gone(std::string_view webview_label) = 0;
    virtual void on_shortcut(const Shortcut& shortcut, ShortcutState state) = 0;
    // A combination that register_shortcut accepted turned out not to be had after all (the
    // system's answer comes later than the registration); `error` says why.
    virtual void on_shortcut_unavailable(const Shortcut& shortcut, std::string error) = 0;
    // A request for the local asset origin; the path begins with "/".
    virtual ServedAsset on_asset_request(std::string_view path) = 0;
};

// The user's folders besides home and the data folders.
enum class UserFolder { desktop, documents, downloads, music, pictures, public_share, templates, videos };

struct WindowCreateOptions {
    RgbaImage icon;
    std::string bridge_key;
};

// The error of a call on a window that does not exist.
std::string no_window_text(std::string_view label);

class Backend {
public:
    virtual ~Backend() = default;

    // Creates the event loop on the calling (main) thread; fails without a usable display.
    virtual std::expected<void, std::string> init() = 0;
    // Called once the components are set up, before the loop runs: a backend that puts off
    // opening the display and starting the web engine does it here (a launch that hands over
    // to a running instance ends before).
    virtual std::expected<void, std::string> start_toolkit() { return {}; }
    // Runs the loop until quit(); calls delegate.on_loop_ready() once first.
    virtual void run(BackendDelegate& delegate) = 0;
    virtual void quit() = 0;
    // Thread-safe: runs `task` on the loop thread soon, in the order posted.
    virtual void post(Task task) = 0;
    virtual bool on_loop_thread() const = 0;

    // Windows, by label; each window has one web view of the same label.
    virtual std::expected<void, std::string> create_window(const WindowSettings& settings,
                                                           const WindowCreateOptions& options) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
    virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) = 0;
    virtual std::expected<void, std::string> center(std::string_view label) = 0;
    virtual std::expected<void, std::string> navigate(std::string_view label, const std::string& url) = 0;
    virtual std::expected<WindowFacts, std::string> window_facts(std::string_view label) = 0;
    // Maximises the window, or gives it its size back when it is maximised; a window that cannot
    // be resized stays as it is.
    virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
    // Opens the web view's inspector, or closes it when it is open; fails when the web view's
    // developer tools are off.
    virtual std::expected<void, std::string> toggle_devtools(std::string_view label) = 0;
    // Every monitor of the desktop; one of them is the primary.
    virtual std::vector<Monitor> monitors() = 0;
    // Where the pointer is on the desktop, in physical pixels; nothing without a pointer.
    virtual std::optional<PhysicalPosition> cursor_position() = 0;
    // Delivers an event to the page scripts of a web view (window.tavrin.listen).
    virtual void emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
    // Hides every window and releases what the windows hold (exit clean-up).
    virtual void release_windows() = 0;

    virtual std::expected<void, std::string> create_tray(const TrayDescription& tray) = 0;
    // Changes an icon in place: the host sees the same icon with new properties. Fails when no
    // icon has the id.
    virtual std::expected<void, std::string> update_tray(const TrayDescription& tray) = 0;
    // Takes one icon off; nothing when no icon has the id.
    virtual void remove_tray(std::string_view id) = 0;
    virtual void remove_all_trays() = 0;
    // Shows `menu` at the pointer over the window; a chosen item reaches the delegate as a
    // menu event of `menu.id`.
    virtual std::expected<void, std::string> popup_menu(std::string_view window_label, const Menu& menu) = 0;

    // Registers a system-wide combination; presses and releases go to the delegate.
    // `description` says what the combination does, for systems that show it to the user. A
    // system that answers later may accept the registration here and report a refusal through
    // the delegate's on_shortcut_unavailable.
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                               const std::string& description) = 0;

    // Known folders of the user; nothing when the system has none.
    virtual std::optional<std::filesystem::path> documents_folder() const = 0;
    virtual std::optional<std::filesystem::path> home_folder() const = 0;
    // The user's folder of `kind` as the user has set it up (XDG user dirs on Linux), whether or
    // not it exists; nothing when it is not set up.
    virtual std::optional<std::filesystem::path> user_folder(UserFolder kind) const = 0;

    // The run-time version of the web view's engine, "major.minor.micro".
    virtual std::string web_view_version() const = 0;
};

// The backend this build runs on; defined by the backend that the build links in.
std::unique_ptr<Backend> make_default_backend();

}  // namespace tavrin::platform
