/*
 * Runs the application. Builder collects components, handlers and a random bridge key, and build
 * moves them into App::State, starts the backend, creates the configured tray and sets up each
 * component. App::run runs the backend loop and then ends the process. State is the backend's
 * delegate: each page call is checked against the bridge key and the ACL, its arguments are
 * parsed, and it is routed to a built-in command set, a component or the program's page handler.
 * Answers go out through a Responder that hands them to the loop thread. State also serves assets,
 * relays tray, menu and shortcut events, and fans events out to program listeners and pages.
 */
#include "platform/core/app.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/codec/z85.h"
#include "platform/commands/command_set.h"
#include "platform/commands/command_state.h"
#include "platform/core/acl.h"
#include "platform/core/global_shortcut.h"
#include "platform/core/process.h"
#include "platform/core/task_runtime.h"

namespace tavrin::platform {

namespace {

// Fills 16 bytes from getrandom, looping because a call may return fewer bytes or be interrupted.
// EINTR is retried, and any other failure ends the process through fail_fast. Z85 turns the 16
// bytes into 20 characters.
std::string draw_bridge_key() {
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_fast("unable to draw the bridge key: " + os_error_text(errno));
        }
        filled += static_cast<size_t>(n);
    }
    return z85_encode(bytes);
}

// "Command {key} failed: out of memory".
std::string out_of_memory_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " failed: out of memory";
    return text;
}

// The first matching suffix in table order wins, and the match is case-sensitive. For example,
// "app.min.js" gives text/javascript, while "logo.PNG" and "data.bin" fall to
// application/octet-stream.
std::string_view mime_type_of(std::string_view path) {
    struct Entry {
        std::string_view extension, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},       {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},        {".json", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},       {".ico", "image/x-icon"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},      {".woff2", "font/woff2"},
    };
    for (const auto& entry : kTypes) {
        if (path.ends_with(entry.extension)) return entry.type;
    }
    return "application/octet-stream";
}

}  // namespace

// ---- Responder ----

Responder::Responder(ReplyFn reply, std::function<void(Task)> post_to_loop, std::function<bool()> on_loop_thread)
    : reply_(std::move(reply)), post_(std::move(post_to_loop)), on_loop_thread_(std::move(on_loop_thread)) {}

void Responder::resolve(std::string json_text) { answer(PageAnswer{true, std::move(json_text)}); }

// With the strict error handler, dump throws type_error for a string that is not valid UTF-8. That
// case becomes a rejection instead of escaping this call.
void Responder::resolve(const Json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error& error) {
        reject(std::string("the answer cannot be written as JSON: ") + error.what());
        return;
    }
    answer(PageAnswer{true, std::move(text)});
}

// The long text is kept behind a shared pointer and is not read here; json_text reads it only when
// asked.
void Responder::resolve_string(LongText text) {
    PageAnswer page_answer{true, {}, std::make_shared<const LongText>(std::move(text))};
    answer(std::move(page_answer));
}

// Failed answers and plain answers return their text unchanged. For a successful long-string
// answer, the text is read and wrapped in double quotes, and a read failure gives the operating
// system's error text in parentheses.
std::string PageAnswer::json_text() const {
    if (!ok || !long_string) return text;
    auto content = long_string->to_string();
    if (!content) return "(" + os_error_text(content.error()) + ")";
    return "\"" + *content + "\"";
}

// Returns the first long argument of that name, or null when there is none. The text is owned by
// the call's shared pointer, so the result lives only while the call keeps long_args, and
// read_long_arguments clears them.
const LongText* long_argument(const PageCall& call, std::string_view name) {
    for (const auto& [arg, text] : call.long_args) {
        if (arg == name) return text.get();
    }
    return nullptr;
}

void Responder::reject(std::string error_text) { answer(PageAnswer{false, std::move(error_text)}); }

// Answers at most once: reply_ is swapped out for null, so every later call returns at once. The
// reply runs directly when the responder has no post or thread-test function, or already runs on
// the loop thread; otherwise it is posted with the answer moved into the task.
void Responder::answer(PageAnswer page_answer) {
    if (!reply_) return;
    ReplyFn reply = std::exchange(reply_, nullptr);
    if (!post_ || !on_loop_thread_ || on_loop_thread_()) {
        reply(std::move(page_answer));
        return;
    }
    post_([reply = std::move(reply), page_answer = std::move(page_answer)]() mutable {
        reply(std::move(page_answer));
    });
}

// For example, command "save", key "path" and error "expected string" give "invalid args `path`
// for command `save`: expected string".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reader_error) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reader_error;
    return text;
}

// ---- Component ----

bool Component::handle_command(PageCall&) { return false; }
// The defaults do nothing, so a component overrides only the hooks it needs.
void Component::on_exit(AppHandle) {}
void Component::stop_background() {}

// ---- App state ----

struct App::State final : BackendDelegate {
    App* app = nullptr;
    AppSettings settings;
    std::unique_ptr<Backend> backend;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> executable;
    // Every page call must carry this key; it comes from the Builder.
    std::string bridge_key;

    std::vector<std::unique_ptr<Component>> components;
    PageCommandHandler page_command_handler = nullptr;
    SetupStep setup_step = nullptr;
    std::vector<WindowEventHandler> window_event_handlers;
    std::unique_ptr<TaskRuntime> tasks;

    // Loop thread only.
    std::map<std::string, TrayIconEventHandler, std::less<>> tray_icon_handlers;
    // A menu handler stays in the list once added; no removal is shown.
    std::vector<MenuEventHandler> menu_handlers;
    commands::CommandState command_state;
    bool shut_down = false;

    std::mutex listeners_mutex;
    // Both listen and emit_event reach this list from any thread, so it sits under
    // listeners_mutex. The shared pointers let a listener run after the lock is released.
    std::vector<std::pair<std::string, std::shared_ptr<EventListener>>> listeners;

    // Only the code of the first exit request is kept.
    std::atomic<bool> exit_asked{false};
    std::atomic<int> exit_code{0};
    std::atomic<bool> restart{false};

    AppHandle handle() { return AppHandle(app); }

    // The lambdas capture the raw Backend pointer, so the responder must not be used after the
    // backend is destroyed.
    Responder make_responder(ReplyFn reply) {
        Backend* b = backend.get();
        return Responder(
            std::move(reply), [b](Task task) { b->post(std::move(task)); }, [b] { return b->on_loop_thread(); });
    }

    Component* find_component(std::string_view name) {
        for (auto& c : components) {
            if (c->name() == name) return c.get();
        }
        return nullptr;
    }

    // Only the first request's code is stored, but every request posts a quit to the loop. The
    // function always answers true.
    bool ask_exit(int code) {
        bool expected = false;
        if (exit_asked.compare_exchange_strong(expected, true)) exit_code = code;
        Backend* b = backend.get();
        b->post([b] { b->quit(); });
        return true;
    }

    // Runs shut_down, which itself runs only once, relaunches the program when a restart was asked
    // for, flushes stdio and calls _exit. That skips static destructors and atexit handlers, so
    // anything that must happen before exit belongs in shut_down.
    [[noreturn]] void finish(int code) {
        app->shut_down();
        if (restart) {
            // A failure to start the new process is dropped: this one still ends with 0.
            if (executable) {
                std::vector<std::string> rest;
                // args[0] is the program name, so only the rest is passed on again.
                if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
                (void)spawn_process(executable->string(), executable->string(), rest, SearchPath::no);
            }
            code = 0;
        }
        std::fflush(nullptr);
        _exit(code);
    }

    // Program listeners at once, on the calling thread; the pages on the loop thread.
    void emit_event(std::string_view event, std::string_view payload_json, std::optional<std::string_view> target);

    void dispatch_plugin(std::string_view name, PageCall& call);

    // BackendDelegate
    void on_loop_ready() override;
    void on_page_call(IncomingCall call) override;
    bool on_close_requested(std::string_view window_label) override;
    void on_tray_icon_event(const TrayIconEvent& event) override;
    void on_menu_event(const MenuEvent& event) override;
    void on_page_gone(std::string_view webview_label) override;
    void on_shortcut(const Shortcut& shortcut, ShortcutState state) override;
    void on_shortcut_unavailable(const Shortcut& shortcut, std::string error) override;
    ServedAsset on_asset_request(std::string_view path) override;
};

// Creates each window marked create, in settings order, with the window image and the bridge key;
// any failure ends the process. The setup step runs after that, so it can find those windows.
void App::State::on_loop_ready() {
    for (const WindowSettings& window : settings.windows) {
        if (!window.create) continue;
        auto created = backend->create_window(window, WindowCreateOptions{settings.windowImage, bridge_key});
        if (!created) fail_fast("Failed to setup app: " + created.error());
    }
    if (setup_step) {
        if (auto done = setup_step(handle()); !done) fail_fast("Failed to setup app: " + done.error());
    }
}

// Reads the call's long string arguments into `args`, for handlers that know only `args`;
// answers false, having rejected the call, when one cannot be read.
static bool read_long_arguments(PageCall& call) {
    // Each long argument is read whole into args under its name, replacing any entry of that name.
    // This relies on args being an object, which parse_arguments checks. The long arguments are
    // cleared afterwards, so long_argument finds nothing.
    for (auto& [name, text] : call.long_args) {
        auto content = text->to_string();
        if (!content) {
            call.responder.reject("cannot read the argument `" + name + "`: " + os_error_text(content.error()));
            return false;
        }
        call.args[name] = std::move(*content);
    }
    call.long_args.clear();
    return true;
}

// Whether arrays and objects in the JSON text `text` nest deeper than `limit`; brackets in
// strings do not count. Whatever walks a value recursively (a copy, a comparison, writing it
// out) could otherwise run out of stack on a value that parses.
static bool nests_deeper(std::string_view text, size_t limit) {
    // For example, `{"a":"]]["}` reaches depth 1, because brackets inside the string are skipped,
    // and `[[[` reaches depth 3. `"\""` stays inside its string thanks to the escape. A closing
    // bracket at depth 0 is ignored.
    size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Parses the arguments of an admitted call into `call.args`; the error text when they are too
// long or too deep, are not JSON, or carry long strings without being an object.
static std::optional<std::string> parse_arguments(const IncomingCall& incoming, PageCall& call) {
    const std::string_view text = incoming.args.text;
    // The size test comes first, so oversized text is neither scanned for depth nor parsed.
    if (text.size() > kMaxArgumentText) {
        return "invalid arguments: " + std::to_string(text.size()) + " bytes of JSON text, more than the " +
               std::to_string(kMaxArgumentText) + " a call may carry";
    }
    if (nests_deeper(text, kMaxArgumentDepth)) {
        return "invalid arguments: nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
    }
    try {
        call.args = Json::parse(text);
    } catch (const Json::exception& e) {
        return std::string("invalid arguments: ") + e.what();
    }
    // Long strings are merged into args by name, which needs an object to merge into.
    if (!call.long_args.empty() && !call.args.is_object()) return "invalid arguments: long strings outside an object";
    return std::nullopt;
}

void App::State::on_page_call(IncomingCall call) {
    Responder responder = make_responder(std::move(call.reply));
    // The key and the grants decide before anything of the arguments is read: a call that is
    // refused costs a comparison and a lookup, whatever it carries.
    if (call.key != bridge_key) {
        responder.reject("Command " + call.command + " refused: the call does not carry the bridge key");
        return;
    }
    // Admission uses only the key and the labels; the arguments are still unread at this point.
    auto grants = admit_call(settings, call.command, call.window_label, call.webview_label, call.source);
    if (!grants) {
        responder.reject(std::move(grants.error()));
        return;
    }

    PageCall page_call;
    page_call.long_args = std::move(call.long_args);
    page_call.webview_label = std::move(call.webview_label);
    page_call.app = app;
    page_call.responder = std::move(responder);
    page_call.grants = std::move(*grants);
    // No page may end the program: a call that runs out of memory, in its arguments or in its
    // command, fails with a text, and what it had is freed on the way out.
    try {
        if (auto error = parse_arguments(call, page_call)) {
            page_call.responder.reject(std::move(*error));
            return;
        }
        // The incoming JSON text is no longer needed once args hold the parsed value, so it is
        // freed here.
        call.args = {};
        const CommandKey key = split_command_key(call.command);
        page_call.command = std::string(key.command);
        if (key.plugin) {
            // Command sets and components see only args, so long strings are read into args first.
            // The program's page handler gets long_args as they are.
            if (!read_long_arguments(page_call)) return;
            dispatch_plugin(*key.plugin, page_call);
            return;
        }
        // A "not found" reply is sent only when the handler neither took the call nor answered it.
        const bool handled = page_command_handler != nullptr && page_command_handler(page_call);
        if (!handled && !page_call.responder.answered()) {
            page_call.responder.reject(command_not_found_text(call.command));
        }
    } catch (const std::bad_alloc&) {
        // The parsed arguments are dropped first, to free memory before the error text is built.
        page_call.args = Json();
        if (!page_call.responder.answered()) page_call.responder.reject(out_of_memory_text(call.command));
    }
}

// A built-in command set takes precedence over a component of the same name.
void App::State::dispatch_plugin(std::string_view name, PageCall& call) {
    bool handled = false;
    if (const commands::CommandSet* set = commands::find_command_set(name)) {
        handled = commands::run_command(*set, call);
    } else if (Component* component = find_component(name)) {
        handled = component->handle_command(call);
    } else {
        call.responder.reject(plugin_not_found_text(name));
        return;
    }
    if (!handled && !call.responder.answered()) call.responder.reject(command_not_found_text(call.command));
}

// Every handler sees the same event object, and any of them may set close_prevented. The value
// left after the last handler decides whether the close is prevented.
bool App::State::on_close_requested(std::string_view window_label) {
    const Window window(app, std::string(window_label));
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    for (WindowEventHandler handler : window_event_handlers) handler(window, event);
    return event.close_prevented;
}

void App::State::on_tray_icon_event(const TrayIconEvent& event) {
    // A page's icon: its page hears of it, never the program's handlers.
    if (event.id.starts_with(commands::kPageObjectPrefix)) {
        if (auto out = command_state.resources.tray_event(event)) emit_event(out->event, out->payload.dump(), out->webview);
        return;
    }
    // An icon of the program's own that has no registered handler is ignored.
    const auto it = tray_icon_handlers.find(event.id);
    if (it == tray_icon_handlers.end()) return;
    it->second(TrayIcon(app, event.id), event);
}

void App::State::on_menu_event(const MenuEvent& event) {
    if (event.menu_id.starts_with(commands::kPageObjectPrefix)) {
        if (auto out = command_state.resources.menu_event(event, *backend)) {
            emit_event(out->event, out->payload.dump(), out->webview);
        }
        return;
    }
    // A handler may build a tray and so add handlers: walk a copy.
    const auto handlers = menu_handlers;
    for (MenuEventHandler handler : handlers) handler(handle(), event);
}

// What the page made goes with it, its event listeners too: the next document of the web view
// hears of no event until it listens itself.
void App::State::on_page_gone(std::string_view webview_label) {
    // The page's listeners are removed before its resources are released.
    command_state.listeners.remove_webview(webview_label);
    command_state.resources.release_page(webview_label, *backend);
}

void App::State::on_shortcut(const Shortcut& shortcut, ShortcutState state) {
    // Shortcuts are handled only when a GlobalShortcut component is registered; otherwise they are
    // ignored.
    if (auto* shortcuts = handle().component<GlobalShortcut>()) shortcuts->dispatch(handle(), shortcut, state);
}

void App::State::on_shortcut_unavailable(const Shortcut& shortcut, std::string error) {
    if (auto* shortcuts = handle().component<GlobalShortcut>()) shortcuts->refused(handle(), shortcut, error);
}

ServedAsset App::State::on_asset_request(std::string_view path) {
    std::string_view lookup = path;
    // An empty path or "/" is served as "/index.html".
    if (lookup.empty() || lookup == "/") lookup = "/index.html";
    if (auto bytes = settings.assets.find_asset(lookup)) {
        return ServedAsset{200, std::string(mime_type_of(lookup)), std::move(*bytes)};
    }
    // A missing asset gets a 404 whose body is plain text.
    const std::string_view body = "not found";
    return ServedAsset{404, "text/plain", std::vector<uint8_t>(body.begin(), body.end())};
}

// ---- App ----

App::App() : s_(std::make_unique<State>()) {}
App::~App() {
    // Nothing a component runs on its own may hand the runtime new work while it drains.
    for (auto& component : s_->components) component->stop_background();
}

// finish never returns, so run ends the process.
void App::run() { s_->finish(run_loop()); }

int App::run_loop() {
    s_->backend->run(*s_);
    // The loop ending without an exit request gives code 0.
    return s_->exit_asked ? s_->exit_code.load() : 0;
}

// Runs only once. Components hear on_exit in registration order, and then the page resources,
// trays and windows are released.
void App::shut_down() {
    if (s_->shut_down) return;
    s_->shut_down = true;
    for (auto& component : s_->components) component->on_exit(handle());
    handle().exit_cleanup();
}

std::optional<int> App::requested_exit() const {
    if (!s_->exit_asked) return std::nullopt;
    return s_->exit_code.load();
}

bool App::restart_requested() const { return s_->restart; }

// ---- Window, TrayIcon, PageCall ----

AppHandle Window::app_handle() const { return AppHandle(app_); }
// Each of these forwards the label to the backend, and the backend reports a window that no longer
// exists as an error.
std::expected<void, std::string> Window::show() const { return app_->s_->backend->show(label_); }
std::expected<void, std::string> Window::hide() const { return app_->s_->backend->hide(label_); }
std::expected<void, std::string> Window::unminimize() const { return app_->s_->backend->unminimize(label_); }
std::expected<void, std::string> Window::set_focus() const { return app_->s_->backend->set_focus(label_); }
std::expected<bool, std::string> Window::is_visible() const { return app_->s_->backend->is_visible(label_); }
std::expected<PhysicalSize, std::string> Window::inner_size() const { return app_->s_->backend->inner_size(label_); }
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
    return app_->s_->backend->current_monitor(label_);
}
std::expected<void, std::string> Window::set_size(LogicalSize size) const {
    return app_->s_->backend->set_size(label_, size);
}
std::expected<void, std::string> Window::center() const { return app_->s_->backend->center(label_); }
std::expected<void, std::string> Window::navigate(const url::Url& url) const {
    return app_->s_->backend->navigate(label_, url.href());
}

AppHandle TrayIcon::app_handle() const { return AppHandle(app_); }
AppHandle PageCall::app_handle() const { return AppHandle(app); }

// ---- AppHandle ----

const AppSettings& AppHandle::settings() const { return app_->s_->settings; }
const std::vector<std::string>& AppHandle::args() const { return app_->s_->args; }
Backend& AppHandle::backend() const { return *app_->s_->backend; }

// Returns null when the backend has no window with that label.
std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
    if (!app_->s_->backend->has_window(label)) return std::nullopt;
    return Window(app_, std::string(label));
}

// Only the builder's label, URL, title, inner size and user agent are set; every other window
// setting keeps its default. The URL is always of the external kind.
std::expected<Window, std::string> AppHandle::build_window(const WindowBuilder& builder) const {
    App::State& s = *app_->s_;
    WindowSettings settings;
    settings.label = builder.label;
    settings.url.kind = WindowUrl::Kind::external;
    settings.url.url = builder.url;
    settings.title = builder.title;
    settings.width = builder.inner_size.width;
    settings.height = builder.inner_size.height;
    settings.userAgent = builder.user_agent;
    auto created = s.backend->create_window(settings, WindowCreateOptions{s.settings.windowImage, s.bridge_key});
    if (!created) return std::unexpected(std::move(created.error()));
    return Window(app_, builder.label);
}

std::expected<TrayIcon, std::string> AppHandle::build_tray(TrayBuilder builder) const {
    App::State& s = *app_->s_;
    // The tray is created first, so handlers are changed only when creation succeeds.
    if (auto created = s.backend->create_tray(builder); !created) return std::unexpected(std::move(created.error()));
    // The new icon replaces any earlier one of its id, handler included.
    if (builder.icon_handler) {
        s.tray_icon_handlers[builder.id] = builder.icon_handler;
    } else {
        s.tray_icon_handlers.erase(builder.id);
    }
    // Menu handlers only accumulate here, and each one hears every menu event that is not a page's
    // menu.
    if (builder.menu_handler) s.menu_handlers.push_back(builder.menu_handler);
    return TrayIcon(app_, builder.id);
}

bool AppHandle::exit(int code) const { return app_->s_->ask_exit(code); }

// Page resources go first, then trays, then windows, and finally the command state is reset to
// empty.
void AppHandle::exit_cleanup() const {
    Backend& b = *app_->s_->backend;
    app_->s_->command_state.resources.release_all(b);
    b.remove_all_trays();
    b.release_windows();
    app_->s_->command_state = commands::CommandState{};
}

// Ends the process at once, with no shut_down and no component on_exit.
void AppHandle::end_process(int code) const {
    std::fflush(nullptr);
    _exit(code);
}

// On the loop thread, the process finishes directly. From any other thread, the loop is asked to
// quit, and this thread sleeps until App::run's finish, which sees restart set, ends the process.
// The function never returns.
void AppHandle::restart() const {
    App::State& s = *app_->s_;
    s.restart = true;
    if (s.backend->on_loop_thread()) s.finish(0);
    s.ask_exit(0);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void AppHandle::post_to_loop(Task task) const { app_->s_->backend->post(std::move(task)); }
void AppHandle::spawn_task(Task task) const { app_->s_->tasks->spawn(std::move(task)); }
std::size_t AppHandle::task_worker_count() const { return app_->s_->tasks->worker_count(); }

std::optional<std::filesystem::path> AppHandle::documents_folder() const {
    return app_->s_->backend->documents_folder();
}
std::optional<std::filesystem::path> AppHandle::home_folder() const { return app_->s_->backend->home_folder(); }

void AppHandle::listen(std::string event, EventListener listener) const {
    App::State& s = *app_->s_;
    std::lock_guard lock(s.listeners_mutex);
    // Listening twice to one event keeps both listeners; nothing here removes one.
    s.listeners.emplace_back(std::move(event), std::make_shared<EventListener>(std::move(listener)));
}

void AppHandle::emit(std::string_view event, std::string_view payload_json) const {
    app_->s_->emit_event(event, payload_json, std::nullopt);
}

void AppHandle::emit_to(std::string_view webview, std::string_view event, std::string_view payload_json) const {
    app_->s_->emit_event(event, payload_json, webview);
}

void App::State::emit_event(std::string_view event, std::string_view payload_json,
                            std::optional<std::string_view> target) {
    // Matching listeners are copied under the lock and called after it is released. A listener
    // that calls listen or emit would otherwise try to take the same std::mutex again and
    // deadlock.
    std::vector<std::shared_ptr<EventListener>> targets;
    {
        std::lock_guard lock(listeners_mutex);
        for (const auto& [name, listener] : listeners) {
            if (name == event) targets.push_back(listener);
        }
    }
    std::string payload(payload_json);
    for (const auto& listener : targets) (*listener)(payload);

    // The lambda holds copies of the texts, because the caller's views may not outlive a posted
    // task.
    auto to_pages = [this, name = std::string(event), payload = std::move(payload),
                     to = target ? std::optional<std::string>(*target) : std::nullopt] {
        for (const std::string& webview : command_state.listeners.receivers(name, to)) {
            backend->emit_to_page(webview, name, payload);
        }
    };
    // Off the loop thread, delivery to pages is posted, so program listeners can hear an event
    // before pages do.
    if (backend->on_loop_thread()) {
        to_pages();
    } else {
        backend->post(std::move(to_pages));
    }
}

commands::CommandState& AppHandle::command_state() const { return app_->s_->command_state; }

Component* AppHandle::component(std::string_view name) const { return app_->s_->find_component(name); }

std::vector<Component*> AppHandle::components() const {
    std::vector<Component*> out;
    for (auto& c : app_->s_->components) out.push_back(c.get());
    return out;
}

// ---- Builder ----

struct Builder::Registrations {
    // A key is drawn whenever Registrations is made, so each builder, and each reset after build,
    // gets a fresh key.
    std::string bridge_key = draw_bridge_key();
    std::vector<std::unique_ptr<Component>> components;
    PageCommandHandler page_command_handler = nullptr;
    SetupStep setup_step = nullptr;
    std::vector<WindowEventHandler> window_event_handlers;
};

Builder::Builder() : r_(std::make_unique<Registrations>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::component(std::unique_ptr<Component> component) {
    r_->components.push_back(std::move(component));
    return *this;
}

Builder& Builder::page_command_handler(PageCommandHandler handler) {
    r_->page_command_handler = handler;
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    r_->setup_step = step;
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    r_->window_event_handlers.push_back(handler);
    return *this;
}

const std::string& Builder::bridge_key() const { return r_->bridge_key; }

// The registrations are moved into the app and r_ is replaced, so the builder can be reused with a
// new key. The backend is initialized before the tray is created and the components are set up,
// and the toolkit starts last. On any error the function returns early, and the half-built app is
// destroyed.
std::expected<std::unique_ptr<App>, std::string> Builder::build(AppSettings settings, std::unique_ptr<Backend> backend,
                                                                std::vector<std::string> args) {
    if (!backend) return std::unexpected(std::string("no desktop backend"));
    std::unique_ptr<App> app(new App());
    App::State& s = *app->s_;
    s.app = app.get();
    s.settings = std::move(settings);
    s.backend = std::move(backend);
    s.args = std::move(args);
    s.executable = own_executable_path();
    s.bridge_key = std::move(r_->bridge_key);
    s.components = std::move(r_->components);
    s.page_command_handler = r_->page_command_handler;
    s.setup_step = r_->setup_step;
    s.window_event_handlers = std::move(r_->window_event_handlers);
    r_ = std::make_unique<Registrations>();
    s.tasks = std::make_unique<TaskRuntime>();

    // The web-view runtime: the system's web view on Linux has no runtime folder to name.

    if (auto loop = s.backend->init(); !loop) return std::unexpected(std::move(loop.error()));

    // The built-in command sets are fixed tables (src/platform/commands/); their state starts
    // empty with the application.

    if (const auto& entry = s.settings.tray) {
        TrayDescription tray;
        // A tray entry with no id gets the id "main".
        tray.id = entry->id.value_or("main");
        tray.icon = OwnedImage::copy_of(s.settings.trayImage);
        tray.tooltip = entry->tooltip;
        tray.show_menu_on_left_click = entry->showMenuOnLeftClick;
        tray.icon_as_template = entry->iconAsTemplate;
        if (auto created = s.backend->create_tray(tray); !created) {
            return std::unexpected(std::move(created.error()));
        }
    }

    for (auto& component : s.components) {
        const auto entry = s.settings.plugins.find(std::string(component->name()));
        // A component with no entry in the plugin settings gets a null value.
        const Json* value = entry == s.settings.plugins.end() ? nullptr : &entry->second;
        if (auto done = component->setup(app->handle(), value); !done) return std::unexpected(std::move(done.error()));
    }
    if (auto started = s.backend->start_toolkit(); !started) return std::unexpected(std::move(started.error()));
    return app;
}

}  // namespace tavrin::platform
