// The webview set: the program's web views, one in each window and labelled as it is.

#include "platform/commands/command_set.h"

namespace tavrin::platform::commands {

namespace {

Answer get_all_webviews(CommandCall& call) {
    Json webviews = Json::array();
    for (const std::string& label : call.app.backend().window_labels()) {
        webviews.push_back(Json{{"label", label}, {"windowLabel", label}});
    }
    return webviews;
}

// The web view's place in its window, and its size.
Json webview_position(const WindowFacts& facts) { return position_json(facts.webview_position); }
Json webview_size(const WindowFacts& facts) { return size_json(facts.webview_size); }

constexpr Command kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"internal_toggle_devtools", window_operation<&Backend::toggle_devtools>},
    {"webview_position", window_query<webview_position>},
    {"webview_size", window_query<webview_size>},
};

}  // namespace

const CommandSet kWebviewCommands{"webview", kCommands};

}  // namespace tavrin::platform::commands
