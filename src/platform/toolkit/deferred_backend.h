#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.h"

namespace tavrin::platform {

// A backend whose toolkit is loaded only when the program goes on past its components' set-up.
// Until start_toolkit() it keeps what it is given (the tray icons, tasks posted to the loop) and
// answers as a backend with no windows; a launch that hands over to a running instance ends
// before, and so never loads the display toolkit or the web engine. After start_toolkit() every
// call goes to the loaded backend; a call that needs the toolkit earlier loads it then.
//
// Loading a toolkit is mostly the dynamic linker's work and needs no display: `prepare` runs on a
// thread of its own from construction, beside the program's own start-up, and yields what
// `make` turns into the backend on the loop thread when the toolkit starts.
class DeferredBackend final : public Backend {
public:
    using Factory = std::function<std::unique_ptr<Backend>()>;
    using Prepare = std::function<std::expected<Factory, std::string>()>;

    explicit DeferredBackend(Prepare prepare);
    ~DeferredBackend() override;

    bool loaded() const { return real_ != nullptr; }

    std::expected<void, std::string> init() override;
    std::expected<void, std::string> start_toolkit() override;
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
    std::optional<PhysicalPosition> cursor_position() override;
    void emit_to_page(std::string_view label, std::string_view event, std::string_view payload_json) override;
    void release_windows() override;

    std::expected<void, std::string> create_tray(const TrayDescription& tray) override;
    std::expected<void, std::string> update_tray(const TrayDescription& tray) override;
    void remove_tray(std::string_view id) override;
    void remove_all_trays() override;
    std::expected<void, std::string> popup_menu(std::string_view window_label, const Menu& menu) override;

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       const std::string& description) override;

    std::optional<std::filesystem::path> documents_folder() const override;
    std::optional<std::filesystem::path> home_folder() const override;
    std::optional<std::filesystem::path> user_folder(UserFolder kind) const override;
    std::string web_view_version() const override;

private:
    // The loaded backend, loading and starting it first when needed; nothing when that failed.
    Backend* real() const;
    std::expected<void, std::string> load() const;

    mutable std::future<std::expected<Factory, std::string>> prepared_;
    mutable std::unique_ptr<Backend> real_;
    mutable std::string load_error_;
    std::thread::id loop_thread_;
    mutable bool quit_requested_ = false;
    // Kept until the toolkit starts.
    mutable std::vector<TrayDescription> trays_;
    // Tasks may be posted from any thread: they wait here until the loaded backend is published.
    mutable std::mutex posted_mutex_;
    mutable std::vector<Task> posted_;
    mutable std::atomic<Backend*> started_{nullptr};
};

}  // namespace tavrin::platform
