/*
 * Wraps a Backend that is built only on demand: the constructor starts `prepare` on its own
 * thread, and load() waits for it, builds the backend, inits and starts it, replays the held tray
 * icons, any quit and the posted tasks, then keeps it in real_. Until then calls either buffer
 * (trays, post, quit), answer as with no windows, or call real() and so force the load. load()
 * makes at most one full attempt, and its result, a backend or an error text, is kept and returned
 * to every later caller. started_ is the atomic copy of the backend that post() and quit() read.
 */
#include "platform/toolkit/deferred_backend.h"

#include <algorithm>
#include <utility>

namespace tavrin::platform {

// std::launch::async starts a new thread at once, so the module loads beside the program's own
// start-up rather than lazily on get().
DeferredBackend::DeferredBackend(Prepare prepare) : prepared_(std::async(std::launch::async, std::move(prepare))) {}

// Waits for the preparation when it is still under way: the module may not go while it loads.
DeferredBackend::~DeferredBackend() {
    if (prepared_.valid()) prepared_.wait();
}

// Only records the calling thread for on_loop_thread(); nothing is loaded here.
std::expected<void, std::string> DeferredBackend::init() {
    loop_thread_ = std::this_thread::get_id();
    return {};
}

std::expected<void, std::string> DeferredBackend::start_toolkit() { return load(); }

std::expected<void, std::string> DeferredBackend::load() const {
    // The future below can be read only once, so after the first attempt every call must return
    // from one of these two checks.
    if (real_) return {};
    if (!load_error_.empty()) return std::unexpected(load_error_);
    // Blocks until the preparation thread finishes; get() leaves prepared_ invalid, so the
    // destructor then skips its wait.
    auto factory = prepared_.get();
    if (!factory) {
        load_error_ = std::move(factory.error());
        return std::unexpected(load_error_);
    }
    // Each failure below is stored in load_error_ so the next call returns it at once; the
    // half-made backend is destroyed when this function returns.
    std::unique_ptr<Backend> backend = (*factory)();
    if (auto ready = backend->init(); !ready) {
        load_error_ = std::move(ready.error());
        return std::unexpected(load_error_);
    }
    if (auto started = backend->start_toolkit(); !started) {
        load_error_ = std::move(started.error());
        return std::unexpected(load_error_);
    }
    // Tray icons held by create_tray() are replayed in their recorded order; one failure stops the
    // load and the rest are not created.
    for (const TrayDescription& tray : trays_) {
        if (auto created = backend->create_tray(tray); !created) {
            load_error_ = std::move(created.error());
            return std::unexpected(load_error_);
        }
    }
    // Cleared only after every tray succeeded; from here on tray calls go straight to real_.
    trays_.clear();
    // A quit() made before any backend existed only set quit_requested_; it is passed on here so
    // it is not lost.
    if (quit_requested_) backend->quit();
    real_ = std::move(backend);
    // The lock is held through the flush and the store of started_: a post() that found started_
    // null under the lock queued its task before this block and has it flushed, and one that takes
    // the lock after sees the backend, so no task is lost or sent twice.
    std::lock_guard lock(posted_mutex_);
    for (Task& task : posted_) real_->post(std::move(task));
    posted_.clear();
    // Release pairs with the acquire loads in post() and quit(), so a thread that sees the pointer
    // also sees the fully started backend.
    started_.store(real_.get(), std::memory_order_release);
    return {};
}

// Every caller of real() may trigger the whole load, and gets null when it failed.
Backend* DeferredBackend::real() const { return load() ? real_.get() : nullptr; }

void DeferredBackend::run(BackendDelegate& delegate) {
    if (Backend* b = real()) b->run(delegate);
}

void DeferredBackend::quit() {
    // Before the backend is published the request is only remembered, for load() to forward.
    if (Backend* b = started_.load(std::memory_order_acquire)) {
        b->quit();
    } else {
        quit_requested_ = true;
    }
}

void DeferredBackend::post(Task task) {
    // Fast path without the lock once the backend is published.
    if (Backend* b = started_.load(std::memory_order_acquire)) return b->post(std::move(task));
    std::unique_lock lock(posted_mutex_);
    // Checked again under the lock, since load() may have published the backend between the first
    // check and taking the lock; the lock is dropped before calling the backend.
    if (Backend* b = started_.load(std::memory_order_acquire)) {
        lock.unlock();
        return b->post(std::move(task));
    }
    posted_.push_back(std::move(task));
}

bool DeferredBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

std::expected<void, std::string> DeferredBackend::create_window(const WindowSettings& settings,
                                                                const WindowCreateOptions& options) {
    // real() is null only when load() failed, and every failing path of load() stored its text in
    // load_error_.
    if (Backend* b = real()) return b->create_window(settings, options);
    return std::unexpected(load_error_);
}

// Before the toolkit is loaded there is no window: the window questions answer so without
// loading it (the exit clean-up of a launch that hands over asks them).
bool DeferredBackend::has_window(std::string_view label) const { return real_ && real_->has_window(label); }

std::vector<std::string> DeferredBackend::window_labels() const {
    return real_ ? real_->window_labels() : std::vector<std::string>();
}

void DeferredBackend::release_windows() {
    if (real_) real_->release_windows();
}

void DeferredBackend::emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) {
    if (real_) real_->emit_to_page(label, event, payload_json);
}

// These window calls never load the toolkit: before it is loaded no window exists, so each answers
// with the no-window text for its label.
#define TAVRIN_WINDOW_CALL(call)                              \
    if (!real_) return std::unexpected(no_window_text(label)); \
    return real_->call

std::expected<void, std::string> DeferredBackend::show(std::string_view label) { TAVRIN_WINDOW_CALL(show(label)); }
std::expected<void, std::string> DeferredBackend::hide(std::string_view label) { TAVRIN_WINDOW_CALL(hide(label)); }
std::expected<void, std::string> DeferredBackend::unminimize(std::string_view label) {
    TAVRIN_WINDOW_CALL(unminimize(label));
}
std::expected<void, std::string> DeferredBackend::set_focus(std::string_view label) {
    TAVRIN_WINDOW_CALL(set_focus(label));
}
std::expected<bool, std::string> DeferredBackend::is_visible(std::string_view label) {
    TAVRIN_WINDOW_CALL(is_visible(label));
}
std::expected<PhysicalSize, std::string> DeferredBackend::inner_size(std::string_view label) {
    TAVRIN_WINDOW_CALL(inner_size(label));
}
std::expected<std::optional<Monitor>, std::string> DeferredBackend::current_monitor(std::string_view label) {
    TAVRIN_WINDOW_CALL(current_monitor(label));
}
std::expected<void, std::string> DeferredBackend::set_size(std::string_view label, LogicalSize size) {
    TAVRIN_WINDOW_CALL(set_size(label, size));
}
std::expected<void, std::string> DeferredBackend::center(std::string_view label) { TAVRIN_WINDOW_CALL(center(label)); }
std::expected<void, std::string> DeferredBackend::navigate(std::string_view label, const std::string& url) {
    TAVRIN_WINDOW_CALL(navigate(label, url));
}
std::expected<WindowFacts, std::string> DeferredBackend::window_facts(std::string_view label) {
    TAVRIN_WINDOW_CALL(window_facts(label));
}
std::expected<void, std::string> DeferredBackend::toggle_maximize(std::string_view label) {
    TAVRIN_WINDOW_CALL(toggle_maximize(label));
}
std::expected<void, std::string> DeferredBackend::toggle_devtools(std::string_view label) {
    TAVRIN_WINDOW_CALL(toggle_devtools(label));
}
std::expected<void, std::string> DeferredBackend::popup_menu(std::string_view label, const Menu& menu) {
    TAVRIN_WINDOW_CALL(popup_menu(label, menu));
}

#undef TAVRIN_WINDOW_CALL

// Monitors, cursor position and folders do load the toolkit, and answer empty or nothing when
// loading failed.
std::vector<Monitor> DeferredBackend::monitors() {
    Backend* b = real();
    return b ? b->monitors() : std::vector<Monitor>();
}

std::optional<PhysicalPosition> DeferredBackend::cursor_position() {
    Backend* b = real();
    return b ? b->cursor_position() : std::nullopt;
}

// The tray icons wait for the toolkit: a launch that hands over shows none.
std::expected<void, std::string> DeferredBackend::create_tray(const TrayDescription& tray) {
    if (real_) return real_->create_tray(tray);
    // A tray id given twice before loading keeps one entry with the later description, so the
    // replay creates each id once.
    auto same = std::find_if(trays_.begin(), trays_.end(), [&](const TrayDescription& t) { return t.id == tray.id; });
    if (same != trays_.end()) {
        *same = tray;
    } else {
        trays_.push_back(tray);
    }
    return {};
}

std::expected<void, std::string> DeferredBackend::update_tray(const TrayDescription& tray) {
    if (real_) return real_->update_tray(tray);
    auto same = std::find_if(trays_.begin(), trays_.end(), [&](const TrayDescription& t) { return t.id == tray.id; });
    // Only a tray already held can be updated; an id never given to create_tray() is an error.
    if (same == trays_.end()) return std::unexpected("no tray icon with the id \"" + tray.id + "\"");
    *same = tray;
    return {};
}

void DeferredBackend::remove_tray(std::string_view id) {
    if (real_) return real_->remove_tray(id);
    // Removes every held entry with that id; an unknown id does nothing.
    std::erase_if(trays_, [&](const TrayDescription& t) { return t.id == id; });
}

void DeferredBackend::remove_all_trays() {
    if (real_) return real_->remove_all_trays();
    trays_.clear();
}

std::expected<void, std::string> DeferredBackend::register_shortcut(const Shortcut& shortcut,
                                                                    const std::string& description) {
    // Registering a shortcut needs the toolkit, so this loads it.
    if (Backend* b = real()) return b->register_shortcut(shortcut, description);
    return std::unexpected(load_error_);
}

std::optional<std::filesystem::path> DeferredBackend::documents_folder() const {
    Backend* b = real();
    return b ? b->documents_folder() : std::nullopt;
}

std::optional<std::filesystem::path> DeferredBackend::home_folder() const {
    Backend* b = real();
    return b ? b->home_folder() : std::nullopt;
}

std::optional<std::filesystem::path> DeferredBackend::user_folder(UserFolder kind) const {
    Backend* b = real();
    return b ? b->user_folder(kind) : std::nullopt;
}

std::string DeferredBackend::web_view_version() const {
    Backend* b = real();
    return b ? b->web_view_version() : std::string();
}

}  // namespace tavrin::platform
