// The window set: what the program's windows and the desktop's monitors are like now, read
// from the toolkit on every call.

#include "platform/commands/command_set.h"

namespace tavrin::platform::commands {

namespace {

// Builds the JSON shape a page reads for one monitor: its name, position, size, work area as
// position and size, and scale factor. Every monitor command uses it, so all of them answer in one
// shape.
Json monitor_json(const Monitor& monitor) {
    return Json{
        {"name", monitor.name},
        {"position", position_json(monitor.position)},
        {"size", size_json(monitor.size)},
        {"workArea", Json{{"position", position_json(monitor.work_area_position)}, {"size", size_json(monitor.work_area)}}},
        {"scaleFactor", monitor.scale_factor},
    };
}

// An absent monitor becomes JSON null, as when the backend finds no monitor for a window.
Json monitor_or_null(const std::optional<Monitor>& monitor) {
    return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// The template parameter is a pointer to a bool member of WindowFacts, so one function serves
// every is_* query in the table. For example, flag<&WindowFacts::focused> gives Json(true) for a
// focused window.
template <bool WindowFacts::*member>
Json flag(const WindowFacts& facts) {
    return Json(facts.*member);
}

Json title(const WindowFacts& facts) { return Json(facts.title); }
Json scale_factor(const WindowFacts& facts) { return Json(facts.scale_factor); }
// Any theme other than Theme::dark reads as "light".
Json theme(const WindowFacts& facts) { return Json(facts.theme == Theme::dark ? "dark" : "light"); }
Json inner_position(const WindowFacts& facts) { return position_json(facts.inner_position); }
Json outer_position(const WindowFacts& facts) { return position_json(facts.outer_position); }
Json inner_size(const WindowFacts& facts) { return size_json(facts.inner_size); }
Json outer_size(const WindowFacts& facts) { return size_json(facts.outer_size); }

// The labels come in the order the backend gives them, and the array is empty when there are no
// windows.
Answer get_all_windows(CommandCall& call) {
    Json labels = Json::array();
    for (const std::string& label : call.app.backend().window_labels()) labels.push_back(label);
    return labels;
}

// Two failures are passed through unchanged: a missing or bad label argument, and the backend's
// error for that label. A window on no monitor answers null, not an error.
Answer current_monitor(CommandCall& call) {
    auto label = label_argument(call);
    if (!label) return std::unexpected(std::move(label.error()));
    auto monitor = call.app.backend().current_monitor(*label);
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    return monitor_or_null(*monitor);
}

// The first monitor flagged primary wins. The answer is null when no monitor is flagged, including
// when there are no monitors at all.
Answer primary_monitor(CommandCall& call) {
    for (const Monitor& monitor : call.app.backend().monitors()) {
        if (monitor.primary) return monitor_json(monitor);
    }
    return Json(nullptr);
}

Answer available_monitors(CommandCall& call) {
    Json monitors = Json::array();
    for (const Monitor& monitor : call.app.backend().monitors()) monitors.push_back(monitor_json(monitor));
    return monitors;
}

// {"x", "y"} in physical pixels: the monitor whose area holds the point, or null.
Answer monitor_from_point(CommandCall& call) {
    // Both coordinates are read before any monitor is examined, and the first reading error is
    // returned as it is.
    auto x = call.args.number("x");
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = call.args.number("y");
    if (!y) return std::unexpected(std::move(y.error()));
    for (const Monitor& monitor : call.app.backend().monitors()) {
        const double left = monitor.position.x, top = monitor.position.y;
        // The intervals are half-open: the left and top edges belong to the monitor, the right and
        // bottom edges do not. A point on a shared border therefore falls in one monitor only. For
        // example, a monitor at x 0 with width 1920 holds x 1919, while x 1920 goes to a neighbour
        // at x 1920. Where monitors overlap, the first in the backend's order is chosen.
        if (*x >= left && *x < left + monitor.size.width && *y >= top && *y < top + monitor.size.height) {
            return monitor_json(monitor);
        }
    }
    return Json(nullptr);
}

// When the backend gives no pointer position, the answer is an error with a fixed text, not null.
Answer cursor_position(CommandCall& call) {
    auto position = call.app.backend().cursor_position();
    if (!position) return std::unexpected(std::string("the desktop has no pointer to tell the position of"));
    return position_json(*position);
}

// Activities and scenes are the windows of mobile systems.
Answer activity_name(CommandCall&) { return not_on_linux("activity_name", "a window is no activity"); }

// Like activity_name, this always answers through not_on_linux.
Answer scene_identifier(CommandCall&) { return not_on_linux("scene_identifier", "a window belongs to no scene"); }

// The facts queries go through window_query with a function of WindowFacts, and the maximize
// toggle goes through window_operation with a Backend member. The entries are kept in name order,
// as in the webview set.
constexpr Command kCommands[] = {
    {"activity_name", activity_name},
    {"available_monitors", available_monitors},
    {"current_monitor", current_monitor},
    {"cursor_position", cursor_position},
    {"get_all_windows", get_all_windows},
    {"inner_position", window_query<inner_position>},
    {"inner_size", window_query<inner_size>},
    {"internal_toggle_maximize", window_operation<&Backend::toggle_maximize>},
    {"is_always_on_top", window_query<flag<&WindowFacts::always_on_top>>},
    {"is_closable", window_query<flag<&WindowFacts::closable>>},
    {"is_decorated", window_query<flag<&WindowFacts::decorated>>},
    {"is_enabled", window_query<flag<&WindowFacts::enabled>>},
    {"is_focused", window_query<flag<&WindowFacts::focused>>},
    {"is_fullscreen", window_query<flag<&WindowFacts::fullscreen>>},
    {"is_maximizable", window_query<flag<&WindowFacts::maximizable>>},
    {"is_maximized", window_query<flag<&WindowFacts::maximized>>},
    {"is_minimizable", window_query<flag<&WindowFacts::minimizable>>},
    {"is_minimized", window_query<flag<&WindowFacts::minimized>>},
    {"is_resizable", window_query<flag<&WindowFacts::resizable>>},
    {"is_visible", window_query<flag<&WindowFacts::visible>>},
    {"monitor_from_point", monitor_from_point},
    {"outer_position", window_query<outer_position>},
    {"outer_size", window_query<outer_size>},
    {"primary_monitor", primary_monitor},
    {"scale_factor", window_query<scale_factor>},
    {"scene_identifier", scene_identifier},
    {"theme", window_query<theme>},
    {"title", window_query<title>},
};

}  // namespace

// The set is published under the name "window", the plugin part of keys such as
// "plugin:window|title".
const CommandSet kWindowCommands{"window", kCommands};

}  // namespace tavrin::platform::commands
