/*
 * Implements a display-free Backend for tests. Each operation appends a text line to a
 * mutex-guarded log, checks a table of injected failures, and edits in-memory window, tray and
 * shortcut state. Posted tasks go to a queue that run, drain and drain_until empty on the calling
 * thread. Event methods such as request_close call the delegate stored by run and then drain, so
 * tasks the delegate posts have run before they return. Sizes are kept in physical pixels using
 * the scale factor of the single configured monitor.
 */
#include "platform/testing/recording_backend.h"

#include <algorithm>
#include <cmath>

namespace tavrin::platform {

// The default backend factory returns a recording backend.
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<testing::RecordingBackend>(); }

}  // namespace tavrin::platform

namespace tavrin::platform::testing {

namespace {

// "1180" for whole numbers, else the shortest form printf gives ("1180.5").
std::string number_text(double value) {
    char buffer[64];
    // Whole values below 1e15 print without a decimal point, so 1180.0 gives "1180". Others use
    // %g, which keeps six significant digits: 1180.25 prints "1180.25", but 1234567.5 prints
    // "1.23457e+06".
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%g", value);
    }
    return buffer;
}

uint32_t physical(double logical, double scale) {
    // Rounds to the nearest pixel and clamps zero and negatives to 0: 640.4 logical at scale 1.5
    // is 960.6, which becomes 961.
    const double value = std::round(logical * scale);
    return value <= 0 ? 0 : static_cast<uint32_t>(value);
}

// Builds the "operation subject" form, used both for log lines and for subject-specific failure
// keys.
std::string with_label(std::string_view operation, std::string_view label) {
    std::string line(operation);
    line += ' ';
    line += label;
    return line;
}

}  // namespace

// The constructing thread counts as the loop thread until init or run claims another.
RecordingBackend::RecordingBackend()
    : loop_thread_(std::this_thread::get_id()), monitor_(Monitor{"monitor", {1920, 1040}, 1.0}) {}

RecordingBackend::~RecordingBackend() = default;

void RecordingBackend::fail(std::string operation, std::string error) {
    // A later fail for the same key replaces the earlier error.
    failures_[std::move(operation)] = std::move(error);
}

void RecordingBackend::clear_failure(const std::string& operation) { failures_.erase(operation); }

std::optional<std::string> RecordingBackend::failure(std::string_view operation, std::string_view detail) const {
    // The bare operation name is checked first, so it fails every subject. Only then is "operation
    // detail" tried, which fails just that subject. An empty detail skips the second lookup.
    if (const auto it = failures_.find(operation); it != failures_.end()) return it->second;
    if (detail.empty()) return std::nullopt;
    if (const auto it = failures_.find(with_label(operation, detail)); it != failures_.end()) return it->second;
    return std::nullopt;
}

// Only the operation log is locked; the window, tray and shortcut maps are used without the mutex.
void RecordingBackend::record(std::string line) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(line));
}

// Returns a copy, so the caller can read it while other threads keep recording.
std::vector<std::string> RecordingBackend::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void RecordingBackend::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

// The returned pointer dangles once the window is erased, for example by an accepted
// request_close.
const RecordingBackend::WindowState* RecordingBackend::window(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

RecordingBackend::WindowState* RecordingBackend::window(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

bool RecordingBackend::quit_requested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

std::expected<RecordingBackend::WindowState*, std::string> RecordingBackend::find(std::string_view operation,
                                                                                  std::string_view label) {
    // Failures are checked before existence, so an injected error wins even for an unknown label.
    // Otherwise a missing window gives "window X not found".
    if (auto error = failure(operation, label)) return std::unexpected(std::move(*error));
    WindowState* state = window(label);
    if (!state) return std::unexpected("window " + std::string(label) + " not found");
    return state;
}

// ---- loop ----

std::expected<void, std::string> RecordingBackend::init() {
    // Recorded before the failure check, so a failing init still shows in the log.
    record("init");
    if (auto error = failure("init")) return std::unexpected(std::move(*error));
    // Claims the calling thread as the loop thread for on_loop_thread.
    loop_thread_ = std::this_thread::get_id();
    return {};
}

void RecordingBackend::run(BackendDelegate& delegate) {
    record("run");
    loop_thread_ = std::this_thread::get_id();
    // The delegate is stored before on_loop_ready, so callbacks fired from it, and ran(), already
    // see it.
    delegate_ = &delegate;
    delegate.on_loop_ready();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            // In until_quit mode this blocks until a task or quit arrives. In until_idle mode it
            // never waits, so an empty queue ends the loop at once. Quit ends it even with tasks
            // still queued.
            if (run_mode_ == RunMode::until_quit) wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_ || queue_.empty()) return;
            // The task runs after the lock is released, so it can post more tasks or call quit
            // without deadlocking.
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void RecordingBackend::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        // Pushed directly rather than through record, which would lock the non-recursive mutex a
        // second time.
        operations_.push_back("quit");
    }
    // Wakes a run or drain_until that is waiting on wake_.
    wake_.notify_all();
}

void RecordingBackend::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_all();
}

// Compares with the last thread that constructed, initialised or ran the backend.
bool RecordingBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

// Unlike run, this ignores quit and goes on until the queue is empty; tasks posted by a running
// task run in the same call.
size_t RecordingBackend::drain() {
    size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++ran;
    }
}

// ---- events ----

bool RecordingBackend::request_close(std::string_view label) {
    record(with_label("request_close", label));
    // A true answer from the delegate means refused. Without a delegate nothing refuses, so the
    // close goes through.
    const bool refused = delegate_ && delegate_->on_close_requested(label);
    // An unknown label is still logged as a request, but it produces no "close" line and no
    // on_page_gone.
    if (const auto it = windows_.find(label); !refused && it != windows_.end()) {
        windows_.erase(it);
        // The label must leave window_order_ as well, or window_labels would still list the closed
        // window.
        std::erase(window_order_, std::string(label));
        record(with_label("close", label));
        if (delegate_) delegate_->on_page_gone(label);
    }
    // Runs whatever the delegate posted while handling the request before returning.
    drain();
    return refused;
}

void RecordingBackend::click_tray(TrayIconEvent event) {
    if (delegate_) delegate_->on_tray_icon_event(event);
    drain();
}

void RecordingBackend::click_menu(std::string id, std::string menu_id) {
    if (delegate_) delegate_->on_menu_event(MenuEvent{std::move(id), std::move(menu_id)});
    drain();
}

void RecordingBackend::commit_page(std::string_view webview) {
    record(with_label("commit_page", webview));
    // Reported through on_page_gone, just as a closed window is.
    if (delegate_) delegate_->on_page_gone(webview);
    drain();
}

void RecordingBackend::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
    if (delegate_) delegate_->on_shortcut(shortcut, state);
    drain();
}

void RecordingBackend::refuse_shortcut_later(const Shortcut& shortcut, std::string error) {
    // Removes every matching entry from the registered list before telling the delegate.
    std::erase(shortcuts_, shortcut);
    if (delegate_) delegate_->on_shortcut_unavailable(shortcut, std::move(error));
    drain();
}

bool RecordingBackend::drain_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
    // Each round drains, tests done, then sleeps until a task is posted or the deadline passes.
    // With a wait of 0 that is one drain followed by a final check of done.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        drain();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // When the deadline passes with no new task, done is checked once more instead of
        // returning false outright.
        if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
}

std::optional<PageAnswer> RecordingBackend::call_page(std::string command, Json args, std::string key,
                                                      std::string webview, PageSource source,
                                                      std::chrono::milliseconds wait, LongArgs long_args) {
    // Serialises the JSON and forwards it, so both entry points reach the delegate the same way.
    return call_page_text(std::move(command), ArgsText::copy_of(args.dump()), std::move(key), std::move(webview),
                          std::move(source), wait, std::move(long_args));
}

std::optional<PageAnswer> RecordingBackend::call_page_text(std::string command, ArgsText args, std::string key,
                                                           std::string webview, PageSource source,
                                                           std::chrono::milliseconds wait, LongArgs long_args) {
    // The answer and the reply counter are shared pointers, so the reply callback can still write
    // to them if the delegate keeps it past this call.
    auto answer = std::make_shared<std::optional<PageAnswer>>();
    auto count = std::make_shared<int>(0);
    IncomingCall call;
    // The window label is set to the web view label: each test web view sits in a window of the
    // same name.
    call.window_label = webview;
    call.webview_label = std::move(webview);
    call.source = std::move(source);
    call.key = std::move(key);
    call.command = std::move(command);
    call.args = std::move(args);
    call.long_args = std::move(long_args);
    call.reply = [this, answer, count](PageAnswer a) {
        // A reply off the loop thread counts as a fault without bumping the counter. On the loop
        // thread, every reply after the first is a fault. The latest reply still overwrites the
        // stored answer.
        if (!on_loop_thread() || ++*count > 1) ++page_answer_faults_;
        *answer = std::move(a);
    };
    if (delegate_) delegate_->on_page_call(std::move(call));
    // Waits only as long as wait allows; a reply that comes later is still stored but is not
    // returned.
    drain_until([&] { return answer->has_value(); }, wait);
    return *answer;
}

ServedAsset RecordingBackend::request_asset(std::string_view path) {
    // Without a delegate (run never called), every asset is a 404 with an empty body.
    if (!delegate_) return ServedAsset{404, "text/plain", {}};
    return delegate_->on_asset_request(path);
}

// ---- windows ----

std::expected<void, std::string> RecordingBackend::create_window(const WindowSettings& settings,
                                                                 const WindowCreateOptions& options) {
    record(with_label("create_window", settings.label));
    // Logged before the failure and duplicate checks, so rejected creations appear in the log too.
    if (auto error = failure("create_window", settings.label)) return std::unexpected(std::move(*error));
    if (windows_.contains(settings.label)) {
        return std::unexpected("a window with label `" + settings.label + "` already exists");
    }
    WindowState state;
    state.settings = settings;
    state.options = options;
    state.visible = settings.visible;
    // A window created hidden is never focused, whatever focus says.
    state.focused = settings.visible && settings.focus;
    state.url = settings.url.text();
    // Stored in physical pixels at the current monitor scale: 800×600 at scale 1.25 gives
    // 1000×750.
    state.inner_size = PhysicalSize{physical(settings.width, scale()), physical(settings.height, scale())};
    state.centered = settings.center;
    windows_.emplace(settings.label, std::move(state));
    window_order_.push_back(settings.label);
    return {};
}

bool RecordingBackend::has_window(std::string_view label) const { return windows_.contains(label); }

// Labels in creation order, unlike the label-sorted window map.
std::vector<std::string> RecordingBackend::window_labels() const { return window_order_; }

std::expected<void, std::string> RecordingBackend::change_window(std::string_view operation, std::string_view label,
                                                                 std::string_view detail,
                                                                 const std::function<void(WindowState&)>& change) {
    // The line is written before the lookup, so calls on missing or failing windows are logged
    // too.
    std::string line = with_label(operation, label);
    if (!detail.empty()) line += ' ' + std::string(detail);
    record(std::move(line));
    auto state = find(operation, label);
    if (!state) return std::unexpected(std::move(state.error()));
    change(**state);
    return {};
}

template <class T>
std::expected<T, std::string> RecordingBackend::query_window(std::string_view operation, std::string_view label,
                                                             T (*read)(const RecordingBackend&, const WindowState&)) {
    // Queries look the window up but write no log line.
    auto state = find(operation, label);
    if (!state) return std::unexpected(std::move(state.error()));
    return read(*this, **state);
}

std::expected<void, std::string> RecordingBackend::show(std::string_view label) {
    return change_window("show", label, {}, [](WindowState& w) { w.visible = true; });
}

std::expected<void, std::string> RecordingBackend::hide(std::string_view label) {
    // Hiding also drops focus; showing does not restore it.
    return change_window("hide", label, {}, [](WindowState& w) { w.visible = w.focused = false; });
}

std::expected<void, std::string> RecordingBackend::unminimize(std::string_view label) {
    return change_window("unminimize", label, {}, [](WindowState& w) { w.minimized = false; });
}

std::expected<void, std::string> RecordingBackend::set_focus(std::string_view label) {
    return change_window("set_focus", label, {}, [](WindowState& w) { w.focused = true; });
}

std::expected<bool, std::string> RecordingBackend::is_visible(std::string_view label) {
    return query_window<bool>("is_visible", label,
                              [](const RecordingBackend&, const WindowState& w) { return w.visible; });
}

std::expected<PhysicalSize, std::string> RecordingBackend::inner_size(std::string_view label) {
    return query_window<PhysicalSize>("inner_size", label,
                                      [](const RecordingBackend&, const WindowState& w) { return w.inner_size; });
}

std::expected<std::optional<Monitor>, std::string> RecordingBackend::current_monitor(std::string_view label) {
    return query_window<std::optional<Monitor>>(
        "current_monitor", label, [](const RecordingBackend& b, const WindowState&) { return b.monitor_; });
}

std::expected<void, std::string> RecordingBackend::set_size(std::string_view label, LogicalSize size) {
    // Converted before the lookup. The log keeps the logical size, such as "1180x680", while the
    // window stores physical pixels.
    const PhysicalSize physical_size{physical(size.width, scale()), physical(size.height, scale())};
    return change_window("set_size", label, number_text(size.width) + 'x' + number_text(size.height),
                         [&](WindowState& w) { w.inner_size = physical_size; });
}

std::expected<void, std::string> RecordingBackend::center(std::string_view label) {
    // Only sets a flag; the position is left as it was.
    return change_window("center", label, {}, [](WindowState& w) { w.centered = true; });
}

std::expected<void, std::string> RecordingBackend::navigate(std::string_view label, const std::string& url) {
    return change_window("navigate", label, url, [&](WindowState& w) { w.url = url; });
}

std::expected<WindowFacts, std::string> RecordingBackend::window_facts(std::string_view label) {
    auto found = find("window_facts", label);
    if (!found) return std::unexpected(std::move(found.error()));
    const WindowState& w = **found;
    const WindowSettings& settings = w.settings;
    WindowFacts facts;
    facts.title = settings.title;
    facts.scale_factor = scale();
    // A decorated window gets a title bar of kTitleBarHeight logical pixels, scaled. At scale 2 it
    // adds 60 physical pixels to the outer height and moves the content down by 60.
    const uint32_t title_bar = settings.decorations ? physical(kTitleBarHeight, scale()) : 0;
    facts.outer_position = w.position;
    facts.outer_size = PhysicalSize{w.inner_size.width, w.inner_size.height + title_bar};
    facts.inner_position = PhysicalPosition{w.position.x, w.position.y + int32_t(title_bar)};
    facts.inner_size = w.inner_size;
    facts.visible = w.visible;
    facts.focused = w.focused;
    facts.minimized = w.minimized;
    facts.maximized = w.maximized;
    // Fullscreen comes from the creation settings alone; nothing here changes it afterwards.
    facts.fullscreen = settings.fullscreen;
    facts.decorated = settings.decorations;
    facts.resizable = settings.resizable;
    // Maximizable only when also resizable, in line with toggle_maximize, which leaves
    // non-resizable windows alone.
    facts.maximizable = settings.resizable && settings.maximizable;
    facts.minimizable = settings.minimizable;
    facts.closable = settings.closable;
    facts.always_on_top = settings.alwaysOnTop;
    // An unset theme reports as light.
    facts.theme = settings.theme.value_or(Theme::light);
    facts.webview_size = w.inner_size;
    facts.devtools_open = w.devtools_open;
    return facts;
}

std::expected<void, std::string> RecordingBackend::toggle_maximize(std::string_view label) {
    return change_window("toggle_maximize", label, {}, [](WindowState& w) {
        if (w.settings.resizable) w.maximized = !w.maximized;
    });
}

std::expected<void, std::string> RecordingBackend::toggle_devtools(std::string_view label) {
    // Devtools left unset count as off. The refusal writes the usual log line but leaves the
    // window state untouched. An unknown label skips this check and gets the not-found error from
    // change_window.
    if (const WindowState* w = window(label); w && !w->settings.devtools.value_or(false)) {
        record(with_label("toggle_devtools", label));
        return std::unexpected("the developer tools of the web view `" + std::string(label) + "` are off");
    }
    return change_window("toggle_devtools", label, {}, [](WindowState& w) { w.devtools_open = !w.devtools_open; });
}

std::vector<Monitor> RecordingBackend::monitors() {
    // An explicit list from set_monitors wins, even when it is empty.
    if (monitors_) return *monitors_;
    if (!monitor_) return {};
    Monitor only = *monitor_;
    // The derived primary monitor's full size equals its work area.
    only.size = only.work_area;
    only.primary = true;
    return {only};
}

void RecordingBackend::emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) {
    record(with_label("emit_to_page", label) + ' ' + std::string(event) + ' ' + std::string(payload_json));
    // Logged and stored in order whether or not a window with that label exists.
    page_events_.push_back(PageEvent{std::string(label), std::string(event), std::string(payload_json)});
}

void RecordingBackend::release_windows() {
    record("release_windows");
    // Windows stay in the map, only hidden; focus and the rest of their state are left as they
    // were.
    for (auto& [label, state] : windows_) state.visible = false;
}

// ---- trays and shortcuts ----

std::expected<void, std::string> RecordingBackend::create_tray(const TrayDescription& tray) {
    record(with_label("create_tray", tray.id));
    if (auto error = failure("create_tray", tray.id)) return std::unexpected(std::move(*error));
    trays_.insert_or_assign(tray.id, tray);
    return {};
}

std::expected<void, std::string> RecordingBackend::update_tray(const TrayDescription& tray) {
    record(with_label("update_tray", tray.id));
    if (auto error = failure("update_tray", tray.id)) return std::unexpected(std::move(*error));
    const auto it = trays_.find(tray.id);
    // Unlike create_tray, updating an unknown id fails rather than adding it.
    if (it == trays_.end()) return std::unexpected("no tray icon with the id \"" + tray.id + "\"");
    it->second = tray;
    return {};
}

void RecordingBackend::remove_tray(std::string_view id) {
    record(with_label("remove_tray", id));
    // An unknown id is ignored, though still logged.
    if (const auto it = trays_.find(id); it != trays_.end()) trays_.erase(it);
}

std::expected<void, std::string> RecordingBackend::popup_menu(std::string_view window_label, const Menu& menu) {
    record(with_label("popup_menu", window_label) + " " + menu.id);
    // The failure key uses the window label, not the menu id.
    if (auto error = failure("popup_menu", window_label)) return std::unexpected(std::move(*error));
    if (!windows_.contains(window_label)) return std::unexpected(no_window_text(window_label));
    popups_.push_back(Popup{std::string(window_label), menu});
    return {};
}

void RecordingBackend::remove_all_trays() {
    record("remove_all_trays");
    trays_.clear();
}

std::expected<void, std::string> RecordingBackend::register_shortcut(const Shortcut& shortcut,
                                                                     const std::string& description) {
    record("register_shortcut " + shortcut.text());
    if (auto error = failure("register_shortcut", shortcut.text())) return std::unexpected(std::move(*error));
    // A repeated combination is pushed again, while the description map keeps one entry per
    // combination text, the latest.
    shortcuts_.push_back(shortcut);
    shortcut_descriptions_.insert_or_assign(shortcut.text(), description);
    return {};
}

// ---- folders ----

void RecordingBackend::set_user_folder(UserFolder kind, std::optional<std::filesystem::path> folder) {
    // An empty optional removes the entry, so user_folder reports nothing for that kind again.
    if (folder) {
        user_folders_[kind] = std::move(*folder);
    } else {
        user_folders_.erase(kind);
    }
}

std::optional<std::filesystem::path> RecordingBackend::user_folder(UserFolder kind) const {
    const auto it = user_folders_.find(kind);
    if (it == user_folders_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavrin::platform::testing
