#include "shell/desktop_shell.h"

#include <memory>

#include "platform/core/deep_link.h"
#include "platform/core/global_shortcut.h"
#include "platform/core/single_instance.h"
#include "platform/updater/updater.h"
#include "settings/app_settings.h"
#include "settings/assets.h"
#include "shell/links.h"
#include "shell/set_up.h"
#include "store/page_commands.h"

namespace tavrin {

void run_desktop_shell() {
    platform::Builder builder;
    builder.component(std::make_unique<platform::SingleInstance>(handle_second_launch))
        .component(std::make_unique<platform::Updater>())
        .component(std::make_unique<platform::DeepLink>())
        .page_command_handler(handle_page_command)
        .component(std::make_unique<platform::GlobalShortcut>(handle_global_shortcut))
        .setup(set_up_shell)
        .on_window_event(handle_window_event);

    // The backend is made while the settings are built: it may begin loading its toolkit then.
    // (Threads made while a toolkit loads wait for the dynamic linker, so this comes after the
    // settings thread is made, and a launch that hands over makes no thread after it.)
    std::unique_ptr<platform::Backend> backend;
    platform::AppSettings settings = platform::build_on_settings_thread(
        make_asset_table(), build_app_settings, [&backend] { backend = platform::make_default_backend(); });

    auto app = builder.build(std::move(settings), std::move(backend), platform::process_arguments());
    if (!app) platform::fail_fast("не удалось запустить Tavrin: " + app.error());
    (*app)->run();
}

void handle_window_event(const platform::Window& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    (void)window.hide();
}

}  // namespace tavrin
