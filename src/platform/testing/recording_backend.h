#pragma once

// A backend that runs in the test process without a display. It records every operation as a
// line of text, keeps the state of its windows, trays and shortcuts, runs posted tasks on the
// thread that created it, and lets a test fire the events a desktop would deliver.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.h"

namespace tavrin::platform::testing {

class RecordingBackend final : public Backend {
public:
    // until_idle: run() returns once no posted task is left (or on quit); tests then fire
    // events and drain themselves. until_quit: run() waits for tasks until quit(), as a real
    // loop does.
    enum class RunMode { until_idle, until_quit };

    struct WindowState {
        WindowSettings settings;
        WindowCreateOptions options;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        std::string url;           // the address the web view shows
        PhysicalSize inner_size;   // in physical pixels (logical × scale factor)
        bool centered = false;
        bool maximized = false;
        bool devtools_open = false;
        PhysicalPosition position;  // of the frame, in physical pixels
    };

    // A decorated window's frame: a title bar this many logical pixels high above the content.
    static constexpr uint32_t kTitleBarHeight = 30;

    struct PageEvent {
        std::string webview, event, payload;
        friend bool operator==(const PageEvent&, const PageEvent&) = default;
    };

    RecordingBackend();
    ~RecordingBackend() override;

    // ---- configuration ----
    void set_run_mode(RunMode mode) { run_mode_ = mode; }
    // The monitor every window is on; nothing means the window is on no monitor. Default:
    // 1920×1040 work area at scale 1.
    void set_monitor(std::optional<Monitor> monitor) { monitor_ = std::move(monitor); }
    // Makes every later call of `operation` ("init", "create_window", "show", "hide",
    // "unminimize", "set_focus", "is_visible", "inner_size", "current_monitor", "set_size",
    // "center", "navigate", "create_tray", "update_tray", "popup_menu", "register_shortcut") fail with `error` until
    // cleared. An operation with its subject fails only for that subject: "show main",
    // "create_tray main", "register_shortcut Ctrl+Shift+N". The failed call is still recorded.
    void fail(std::string operation, std::string error);
    void clear_failure(const std::string& operation);
    void set_documents_folder(std::optional<std::filesystem::path> folder) { documents_ = std::move(folder); }
    void set_home_folder(std::optional<std::filesystem::path> folder) { home_ = std::move(folder); }
    // The desktop's monitors; default: the one of set_monitor(), as the primary, its whole area
    // its work area.
    void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
    void set_cursor_position(std::optional<PhysicalPosition> position) { cursor_ = position; }
    // Nothing set up by default.
    void set_user_folder(UserFolder kind, std::optional<std::filesystem::path> folder);
    // Default "2.50.6".
    void set_web_view_version(std::string version) { web_view_version_ = std::move(version); }

    // ---- what happened ----
    // Lines such as "create_window main", "show main", "navigate main https://…",
    // "set_size main 1180x680", "center main", "create_tray main", "register_shortcut Ctrl+Shift+N",
    // "emit_to_page main deep-link://new-url [\"tavrin://new\"]", "update_tray ID", "remove_tray ID",
    // "popup_menu main MENU_ID", "commit_page main", "remove_all_trays",
    // "release_windows", "quit". Queries (is_visible, inner_size, current_monitor) are not
    // recorded.
    std::vector<std::string> operations() const;
    void clear_operations();
    const WindowState* window(std::string_view label) const;
    WindowState* window(std::string_view label);
    // The trays shown now, by id (a new tray of a taken id replaced the earlier one).
    const std::map<std::string, TrayDescription, std::less<>>& trays() const { return trays_; }
    const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
    // The description given with each accepted registration, by the combination's text.
    const std::map<std::string, std::string, std::less<>>& shortcut_descriptions() const {
        return shortcut_descriptions_;
    }
    const std::vector<PageEvent>& page_events() const { return page_events_; }
    // The menus popped up, last one last, with the window they popped up over.
    struct Popup {
        std::string window;
        Menu menu;
    };
    const std::vector<Popup>& popups() const { return popups_; }
    bool quit_requested() const;
    bool ran() const { return delegate_ != nullptr; }

    // ---- the loop ----
    // Runs posted tasks, on the calling thread, until none is left; returns how many ran.
    size_t drain();
    // Runs posted tasks, waiting for more, until `done` holds or `wait` has passed; returns
    // whether `done` held.
    bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds wait);

    // ---- events from the desktop (each drains afterwards) ----
    // A close request; returns true when it was refused. An accepted close removes the window.
    bool request_close(std::string_view label);
    void click_tray(TrayIconEvent event);
    // An item chosen in the menu `menu_id` (the program's tray menu is "main").
    void click_menu(std::string id, std::string menu_id = "main");
    // A new document has committed in the web view (a navigation or a reload).
    void commit_page(std::string_view webview);
    void press_shortcut(const Shortcut& shortcut, ShortcutState state);
    // The system's late answer that a registered combination cannot be had after all.
    void refuse_shortcut_later(const Shortcut& shortcut, std::string error);
    // A page call from `webview` (its window of the same label) with the given key; returns the
    // answer once the loop has it (waiting up to `wait` for one posted from another thread),
    // or nothing when none came.
    std::optional<PageAnswer> call_page(std::string command, Json args, std::string key,
                                        std::string webview = "main", PageSource source = PageSource{true, ""},
                                        std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                                        LongArgs long_args = {});
    // The same with the arguments as JSON text, as a page may send any text.
    std::optional<PageAnswer> call_page_text(std::string command, ArgsText args, std::string key,
                                             std::string webview = "main", PageSource source = PageSource{true, ""},
                                             std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                                             LongArgs long_args = {});
    // Page answers that broke the contract: a second answer to one call, or an answer given
    // off the loop thread.
    size_t page_answer_faults() const { return page_answer_faults_; }
    ServedAsset request_asset(std::string_view path);

    // ---- Backend ----
    std::expected<void, std::string> init() override;
    void run(BackendDelegate& delegate) override;
    void quit() override;
    void post(Task task) override;
    bool on_loop_thread() const override;

    std::expected<void, std::string> create_window(const WindowSettings& settings,
                                                   const WindowCreateOptions& options) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    std::expected<void, std::string> show(std::string_view label) override;
    std::expected<void, std::string> hide(std::string_view label) override;
    std::expected<void, std::string> unminimize(std::string_view label) override;
    std::expected<void, std::string> set_focus(std::string_view label) override;
    std::expected<bool, std::string> is_visible(std::string_view label) override;
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
    std::expected<std::optional<Monitor>, std::string> current_monitor(std::string_view label) override;
    std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) override;
    std::expected<void, std::string> center(std::string_view label) override;
    std::expected<void, std::string> navigate(std::string_view label, const std::string& url) override;
    std::expected<WindowFacts, std::string> window_facts(std::string_view label) override;
    std::expected<void, std::string> toggle_maximize(std::string_view label) override;
    std::expected<void, std::string> toggle_devtools(std::string_view label) override;
    std::vector<Monitor> monitors() override;
    std::optional<PhysicalPosition> cursor_position() override { return cursor_; }
    void emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) override;
    void release_windows() override;

    std::expected<void, std::string> create_tray(const TrayDescription& tray) override;
    std::expected<void, std::string> update_tray(const TrayDescription& tray) override;
    void remove_tray(std::string_view id) override;
    void remove_all_trays() override;
    std::expected<void, std::string> popup_menu(std::string_view window_label, const Menu& menu) override;

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       const std::string& description) override;

    std::optional<std::filesystem::path> documents_folder() const override { return documents_; }
    std::optional<std::filesystem::path> home_folder() const override { return home_; }
    std::optional<std::filesystem::path> user_folder(UserFolder kind) const override;
    std::string web_view_version() const override { return web_view_version_; }

private:
    void record(std::string line);
    std::optional<std::string> failure(std::string_view operation, std::string_view detail = {}) const;
    std::expected<WindowState*, std::string> find(std::string_view operation, std::string_view label);
    double scale() const { return monitor_ ? monitor_->scale_factor : 1.0; }
    // Records "{operation} {label}[ {detail}]", then applies `change` to the window, or fails.
    std::expected<void, std::string> change_window(std::string_view operation, std::string_view label,
                                                   std::string_view detail,
                                                   const std::function<void(WindowState&)>& change);
    template <class T>
    std::expected<T, std::string> query_window(std::string_view operation, std::string_view label,
                                               T (*read)(const RecordingBackend&, const WindowState&));

    RunMode run_mode_ = RunMode::until_idle;
    std::thread::id loop_thread_;
    BackendDelegate* delegate_ = nullptr;

    mutable std::mutex mutex_;  // guards the queue, the quit flag and the operations
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool quit_ = false;
    std::vector<std::string> operations_;

    std::map<std::string, std::string, std::less<>> failures_;
    std::optional<Monitor> monitor_;
    std::optional<std::vector<Monitor>> monitors_;
    std::optional<PhysicalPosition> cursor_ = PhysicalPosition{0, 0};
    std::optional<std::filesystem::path> documents_, home_;
    std::map<UserFolder, std::filesystem::path> user_folders_;
    std::string web_view_version_ = "2.50.6";
    std::map<std::string, WindowState, std::less<>> windows_;
    std::vector<std::string> window_order_;
    std::map<std::string, TrayDescription, std::less<>> trays_;
    std::vector<Shortcut> shortcuts_;
    std::map<std::string, std::string, std::less<>> shortcut_descriptions_;
    std::vector<PageEvent> page_events_;
    std::vector<Popup> popups_;
    std::atomic<size_t> page_answer_faults_{0};
};

}  // namespace tavrin::platform::testing
