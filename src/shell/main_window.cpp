#include "shell/main_window.h"

#include <cstdlib>

#include "platform/text/utf8.h"
#include "platform/url/url.h"
#include "settings/app_settings.h"

namespace tavrin {

namespace {

constexpr std::string_view kLinkPrefix = "tavrin://";

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

// Show, unminimize, focus; each failure ignored.
void bring_forward(const Window& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

std::string base_address() {
    const char* value = std::getenv("TAVRIN_URL");
    // An unset or invalid TAVRIN_URL falls back to kServiceUrl rather than failing.
    if (value && platform::is_valid_utf8(value)) return value;
    return std::string(kServiceUrl);
}

}  // namespace

std::optional<Window> get_main_window(const AppHandle& app) {
    return app.get_webview_window(kMainLabel);
}

void open_route(const AppHandle& app, std::string_view route) {
    std::string address = base_address();
    address += route;

    if (auto window = get_main_window(app)) {
        bring_forward(*window);
        // The window comes forward even when the address does not parse; it then keeps its current
        // page.
        auto url = platform::url::parse(address);
        if (!url) return;
        (void)window->navigate(*url);
        return;
    }

    auto url = platform::url::parse(address);
    // A new window needs a valid address; without one nothing is built.
    if (!url) return;
    platform::WindowBuilder builder;
    builder.label = std::string(kMainLabel);
    builder.url = std::move(*url);
    builder.title = "Tavrin";
    builder.inner_size = {1180, 780};
    const auto& windows = app.settings().windows;
    // The user agent comes from the first configured window, when it sets one.
    if (!windows.empty() && windows.front().userAgent) builder.user_agent = windows.front().userAgent;
    auto window = app.build_window(builder);
    if (!window) return;
    fit_main_window(*window);
}

void toggle_main_window(const AppHandle& app) {
    auto window = get_main_window(app);
    if (!window) {
        open_route(app, "/");
        return;
    }
    // A failed visibility query counts as hidden, so the window is brought forward.
    auto visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
        return;
    }
    bring_forward(*window);
}

void fit_main_window(const Window& window) {
    auto monitor = window.current_monitor();
    if (!monitor || !*monitor) return;
    auto size = window.inner_size();
    if (!size) return;

    const double scale = (*monitor)->scale_factor;
    const double limit_width = (*monitor)->work_area.width / scale - 16;
    const double limit_height = (*monitor)->work_area.height / scale - 48;
    const double width = size->width / scale;
    const double height = size->height / scale;
    const double new_width = std::min(width, limit_width);
    const double new_height = std::min(height, limit_height);

    // The 1-pixel margin ignores rounding. On a 1366×728 work area at scale 1, the limits are
    // 1350×680; a 1180×780 window becomes 1180×680 and is centred.
    if (width - 1 > new_width || height - 1 > new_height) {
        (void)window.set_size({new_width, new_height});
        (void)window.center();
    }
}

std::string link_to_route(std::string_view link) {
    std::string_view rest = strip_repeated(link, kLinkPrefix);
    rest = strip_repeated(rest, "open");
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // An empty rest, a ".." or a nested "://" falls back to "/".
    if (rest.empty() || rest.find("..") != std::string_view::npos ||
        rest.find("://") != std::string_view::npos) {
        return "/";
    }
    std::string route = "/";
    route += rest;
    return route;
}

}  // namespace tavrin
