#include "shell/links.h"

#include "platform/core/json.h"
#include "platform/url/url.h"
#include "shell/main_window.h"

namespace tavrin {

std::optional<std::string> find_link_argument(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (arg.starts_with("tavrin://")) return arg;
    }
    return std::nullopt;
}

void handle_link_event(const platform::AppHandle& app, const std::string& payload) {
    // Parsed without exceptions, so malformed text fails the array test below and is ignored.
    const auto links = platform::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!links.is_array() || links.empty()) return;
    for (const auto& link : links) {
        // One bad entry drops the whole payload, even when the first URL is valid.
        if (!link.is_string() || !platform::url::parse(link.get_ref<const std::string&>())) return;
    }
    open_route(app, link_to_route(links.front().get_ref<const std::string&>()));
}

void handle_second_launch(platform::AppHandle app, std::vector<std::string> args, std::string /*cwd*/) {
    const auto link = find_link_argument(args);
    // The working folder is unused; with no link, the window comes forward at "/".
    open_route(app, link ? link_to_route(*link) : "/");
}

}  // namespace tavrin
