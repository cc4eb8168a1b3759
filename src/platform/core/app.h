#pragma once

// The application: the builder that gathers components and handlers before anything exists,
// the running application, and the handle through which the program's handlers reach it.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/json.h"
#include "platform/core/settings_types.h"

namespace tavrin::platform {

class App;
class AppHandle;
namespace commands {
struct CommandState;
}

// Accepts exactly one answer to a page call; may be answered from any thread (the answer hops
// to the loop thread). An unanswered responder answers nothing.
class Responder {
public:
    Responder() = default;
    Responder(ReplyFn reply, std::function<void(Task)> post_to_loop, std::function<bool()> on_loop_thread);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // `json_text` is compact JSON text.
    void resolve(std::string json_text);
    // Writes `value` as compact JSON (strict UTF-8) and resolves with it.
    void resolve(const Json& value);
    // Resolves with the JSON string of the characters of `text`, which are ASCII that needs no
    // escaping; the text is handed on as it is, not copied.
    void resolve_string(LongText text);
    void reject(std::string error_text);
    // True once answered, and for a responder that was moved from.
    bool answered() const { return !reply_; }

private:
    void answer(PageAnswer answer);
    ReplyFn reply_;
    std::function<void(Task)> post_;
    std::function<bool()> on_loop_thread_;
};

// The rejection of a call whose argument is missing or ill-typed:
// "invalid args `{key}` for command `{command}`: {reader_error}", where the reader's error is
// the JSON library's type error text or "missing field `{key}`".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reader_error);

// The main window and friends: a window with its one web view, found afresh by label on every
// use. A window that has gone makes every operation fail.
class Window {
public:
    Window(App* app, std::string label) : app_(app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    AppHandle app_handle() const;

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<bool, std::string> is_visible() const;
    std::expected<PhysicalSize, std::string> inner_size() const;
    std::expected<std::optional<Monitor>, std::string> current_monitor() const;
    std::expected<void, std::string> set_size(LogicalSize size) const;
    std::expected<void, std::string> center() const;
    std::expected<void, std::string> navigate(const url::Url& url) const;

private:
    App* app_;
    std::string label_;
};

// A window with a web view built at run time; everything not named takes the toolkit's
// defaults (visible, focused, not centred).
struct WindowBuilder {
    std::string label;
    url::Url url;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<std::string> user_agent;
};

// A page call as handlers receive it.
struct PageCall {
    std::string command;          // bare name, or the component's command after "|"
    Json args;
    // Long string arguments as they came, for the program's page-command handler; components
    // and built-in commands find them read into `args`.
    LongArgs long_args;
    std::string webview_label;
    App* app = nullptr;
    Responder responder;
    std::vector<CommandGrant> grants;   // copies of the grants that admitted the call
    AppHandle app_handle() const;
};

// The longest JSON text of a call's arguments that the bridge reads: 4 MiB. A call with more
// is refused with "invalid arguments: …", unparsed. The long strings a transport carries apart
// from the text (a database to save) do not count and have no limit of their own.
inline constexpr size_t kMaxArgumentText = size_t(4) << 20;
// The deepest nesting of arrays and objects in a call's arguments that the bridge reads.
inline constexpr size_t kMaxArgumentDepth = 512;

// The long string argument `name` of the call, when it came apart from `args`.
const LongText* long_argument(const PageCall& call, std::string_view name);

struct WindowEvent {
    enum class Kind { close_requested, other };
    Kind kind = Kind::other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// Handlers capture nothing: what they need they find through the handle.
using PageCommandHandler = bool (*)(PageCall& call);
using SetupStep = std::expected<void, std::string> (*)(AppHandle app);
using WindowEventHandler = void (*)(const Window& window, WindowEvent& event);
using MenuEventHandler = void (*)(AppHandle app, const MenuEvent& event);
class TrayIcon;
using TrayIconEventHandler = void (*)(const TrayIcon& tray, const TrayIconEvent& event);
using ShortcutHandler = void (*)(AppHandle app, const Shortcut& shortcut, ShortcutState state);
using SecondLaunchHandler = void (*)(AppHandle app, std::vector<std::string> args, std::string cwd);
using EventListener = std::function<void(const std::string& payload)>;

class TrayIcon {
public:
    TrayIcon(App* app, std::string id) : app_(app), id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    AppHandle app_handle() const;

private:
    App* app_;
    std::string id_;
};

// A tray icon to build: what the backend shows, and the handlers of its events.
struct TrayBuilder : TrayDescription {
    MenuEventHandler menu_handler = nullptr;
    TrayIconEventHandler icon_handler = nullptr;
};

// A platform component: a named service with its own set-up, page commands and exit hook.
class Component {
public:
    virtual ~Component() = default;
    virtual std::string_view name() const = 0;
    // `entry` is the component's entry of the settings' "plugins" map, when it has one.
    virtual std::expected<void, std::string> setup(AppHandle app, const Json* entry) = 0;
    // `call.command` is the part of the key after "|". Returns false for unknown commands.
    virtual bool handle_command(PageCall& call);
    virtual void on_exit(AppHandle app);
    // Ends the component's own background work, dropping what it had under way, so that
    // nothing of it runs while the application is torn down. The application's destructor
    // calls it for every component before the task runtime drains its queue.
    virtual void stop_background();
};

// A cheap copyable handle to the running application.
class AppHandle {
public:
    explicit AppHandle(App* app) : app_(app) {}
    App* app() const { return app_; }

    const AppSettings& settings() const;
    // The process's arguments, the program path first.
    const std::vector<std::string>& args() const;

    std::optional<Window> get_webview_window(std::string_view label) const;
    std::expected<Window, std::string> build_window(const WindowBuilder& builder) const;
    std::expected<TrayIcon, std::string> build_tray(TrayBuilder builder) const;

    // Thread-safe: asks the loop to exit with `code` (the first code asked for stands); false
    // when the request cannot be delivered.
    bool exit(int code) const;
    // Components' exit hooks are not run: tray icons removed, windows hidden, handles released.
    void exit_cleanup() const;
    [[noreturn]] void end_process(int code) const;
    // From any thread: exit marked as restart; the calling thread then waits for ever. On the
    // loop thread the exit sequence runs at once, inside the call.
    [[noreturn]] void restart() const;

    // Thread-safe.
    void post_to_loop(Task task) const;
    // Thread-safe: runs `task` on a worker thread of the task runtime.
    void spawn_task(Task task) const;
    // How many worker threads the task runtime has.
    std::size_t task_worker_count() const;

    std::optional<std::filesystem::path> documents_folder() const;
    std::optional<std::filesystem::path> home_folder() const;

    // Program listeners are called at once, on the calling thread, in the order they were
    // attached; every web view whose page listens to `event` gets it too (on the loop thread).
    void listen(std::string event, EventListener listener) const;
    void emit(std::string_view event, std::string_view payload_json) const;
    // The same for an event sent to one web view: the program's listeners hear it, and of the
    // pages only that web view's and those that listen to every web view's events.
    void emit_to(std::string_view webview, std::string_view event, std::string_view payload_json) const;

    // What the built-in command sets keep between calls. Loop thread only.
    commands::CommandState& command_state() const;

    // The backend itself, for platform components; the program's own code goes through the
    // operations above.
    Backend& backend() const;

    Component* component(std::string_view name) const;
    template <class T>
    T* component() const {
        for (Component* c : components()) {
            if (auto* t = dynamic_cast<T*>(c)) return t;
        }
        return nullptr;
    }

private:
    std::vector<Component*> components() const;
    App* app_;
};

// Gathers registrations in order; creating it draws the bridge key.
class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& component(std::unique_ptr<Component> component);
    Builder& page_command_handler(PageCommandHandler handler);
    Builder& setup(SetupStep step);
    Builder& on_window_event(WindowEventHandler handler);
    // The key the bridge admits calls with: 16 random bytes in Z85, 20 characters.
    const std::string& bridge_key() const;

    // Builds the platform: the web-view runtime, the event loop, the built-in command sets,
    // the settings' tray icon, then the components' set-up in registration order. The error is
    // the failing step's text. Takes the registrations: the builder is empty afterwards.
    std::expected<std::unique_ptr<App>, std::string> build(AppSettings settings, std::unique_ptr<Backend> backend,
                                                           std::vector<std::string> args);

private:
    struct Registrations;
    std::unique_ptr<Registrations> r_;
};

// The running application. Owns the settings, the backend, the components, the handlers, the
// task runtime and the event bus. Lives until the process ends.
//
// Page calls: the bridge key is checked first, then the admission; a "plugin:NAME|CMD" key goes
// to the built-in command set NAME (src/platform/commands/) or to the component NAME, a bare
// key to the page-command handler. Emitted events reach the listening web views through
// Backend::emit_to_page, once per web view.
class App {
public:
    ~App();
    AppHandle handle() { return AppHandle(this); }
    // Runs the event loop on the calling (main) thread; the process ends inside it: after the
    // loop the components' exit hooks run in order, then the exit clean-up, then (for a
    // restart) the own executable is started again, and the process ends with the exit code.
    [[noreturn]] void run();

    // The parts of run(), for tests that drive the loop themselves: runs the backend's loop
    // (windows of the settings, then the set-up step, once) and returns the exit code asked
    // for, 0 when none was.
    int run_loop();
    // Calls every component's exit hook in registration order, then the exit clean-up.
    void shut_down();
    // The code of the exit asked for, if one was; whether it is a restart.
    std::optional<int> requested_exit() const;
    bool restart_requested() const;

private:
    friend class Builder;
    friend class AppHandle;
    friend class Window;
    struct State;
    App();
    std::unique_ptr<State> s_;
};

// Runs `build` with `assets` on a thread of its own with an 8 MiB stack and joins it; `meanwhile`,
// when given, runs on the calling thread while the settings are built. A thread that cannot be
// created ends the process (fail_fast) with "unable to create thread with 8MiB stack: {error}".
AppSettings build_on_settings_thread(AssetTable assets, AppSettings (*build)(AssetTable),
                                     const std::function<void()>& meanwhile = {});

// The process's arguments, the program path first (read from the system, not from main()).
std::vector<std::string> process_arguments();

// Writes `message` and a line end to the standard error stream and aborts: no exit hooks, no
// clean-up.
[[noreturn]] void fail_fast(std::string_view message);

// Starts `program` (searched on PATH) with `args`, without a shell; does not wait; the child is
// reaped so no zombie stays. The error is the system error text.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The system's error text: "{message} (os error {errno})".
std::string os_error_text(int error_number);

}  // namespace tavrin::platform
