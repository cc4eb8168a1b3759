/*
 * Tests the window and webview plugin commands against the fake backend. The `WindowCommands`
 * fixture builds two windows from settings, `main` and a changed copy named `tool`. `place` then
 * puts monitors, window geometry and the cursor into the backend. Tests that check geometry or
 * monitors call `place` first, while the maximise test relies on the windows' starting state.
 * `kRight` and `kLeft` hold the exact JSON expected for each monitor.
 */
#include "commands_test_support.h"

namespace tavrin::platform::test {
namespace {

using E = Expected;

// The work area is the monitor less a 48-pixel strip at its top. For example, `HDMI-1` at (1920,
// 0), sized 2880 × 1620, gets a work area at (1920, 48) sized 2880 × 1572, as in `kRight`.
Monitor monitor(std::string name, PhysicalPosition position, PhysicalSize size, double scale, bool primary) {
    Monitor m;
    m.name = std::move(name);
    m.position = position;
    m.size = size;
    m.work_area_position = PhysicalPosition{position.x, position.y + 48};
    m.work_area = PhysicalSize{size.width, size.height - 48};
    m.scale_factor = scale;
    m.primary = primary;
    return m;
}

// "main" (decorated, 1180 × 780 logical) and "tool" (not decorated, not resizable, always on
// top, dark), both at scale 1.5, on the right of two monitors.
class WindowCommands : public CommandsTest {
protected:
    void SetUp() override {
        AppSettings settings = test_settings();
        settings.windows.front().title = "Tavrin";
        // `tool` starts as a copy of `main`'s settings, so only the fields set below differ
        // between the two windows.
        WindowSettings tool = settings.windows.front();
        tool.label = "tool";
        tool.title = "Инструменты";
        tool.width = 300;
        tool.height = 200;
        tool.decorations = false;
        tool.resizable = false;
        tool.closable = false;
        tool.alwaysOnTop = true;
        tool.theme = Theme::dark;
        tool.devtools = true;
        settings.windows.push_back(std::move(tool));
        left_ = monitor("DP-1", {0, 0}, {1920, 1080}, 1.0, false);
        right_ = monitor("HDMI-1", {1920, 0}, {2880, 1620}, 1.5, true);
        // The monitors are the desktop's from the start: window sizes are set in its scale.
        CommandsTest::build(std::move(settings));
    }
    // All values are physical pixels. `main`'s inner size of 1770 × 1170 is its 1180 × 780 logical
    // size at scale 1.5.
    void place() {
        app_.backend->set_monitor(right_);
        app_.backend->set_monitors({left_, right_});
        app_.backend->window("main")->position = PhysicalPosition{2000, 100};
        app_.backend->window("main")->inner_size = PhysicalSize{1770, 1170};
        app_.backend->window("tool")->position = PhysicalPosition{2100, 300};
        app_.backend->window("tool")->inner_size = PhysicalSize{450, 300};
        app_.backend->set_cursor_position(PhysicalPosition{2500, 640});
    }
    Monitor left_, right_;
};

// Keys are camelCase, the work area nests its position and size, and the `primary` flag is not
// part of the JSON.
const std::string kRight =
    R"({"name":"HDMI-1","position":{"x":1920,"y":0},"size":{"width":2880,"height":1620},)"
    R"("workArea":{"position":{"x":1920,"y":48},"size":{"width":2880,"height":1572}},"scaleFactor":1.5})";
const std::string kLeft =
    R"({"name":"DP-1","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},)"
    R"("workArea":{"position":{"x":0,"y":48},"size":{"width":1920,"height":1032}},"scaleFactor":1.0})";

// At scale 1.5, the 30-pixel title bar is 45 physical pixels. So `main`'s inner y is 100 + 45 =
// 145 and its outer height is 1170 + 45 = 1215, while the undecorated `tool` has equal inner and
// outer geometry. Monitors are half-open ranges: y 1079.5 is on `DP-1` but 1080 is on none, and x
// 1920 belongs to `HDMI-1`.
TEST_F(WindowCommands, AnswerWhatTheToolkitSaysOfAWindow) {
    place();
    struct Case {
        std::string command;
        Json args;
        Expected expected;
    };
    const Json tool{{"label", "tool"}};
    const Case cases[] = {
        {"title", Json::object(), E::json("\"Tavrin\"")},
        {"title", tool, E::json("\"Инструменты\"")},
        {"scale_factor", Json::object(), E::json("1.5")},
        // A title bar of 30 logical pixels, 45 physical, over the content.
        {"outer_position", Json::object(), E::json(R"({"x":2000,"y":100})")},
        {"inner_position", Json::object(), E::json(R"({"x":2000,"y":145})")},
        {"inner_size", Json::object(), E::json(R"({"width":1770,"height":1170})")},
        {"outer_size", Json::object(), E::json(R"({"width":1770,"height":1215})")},
        {"outer_size", tool, E::json(R"({"width":450,"height":300})")},
        {"inner_position", tool, E::json(R"({"x":2100,"y":300})")},
        {"is_visible", Json::object(), E::json("false")},
        {"is_decorated", Json::object(), E::json("true")},
        {"is_decorated", tool, E::json("false")},
        {"is_resizable", tool, E::json("false")},
        {"is_maximizable", Json::object(), E::json("true")},
        {"is_maximizable", tool, E::json("false")},
        {"is_minimizable", tool, E::json("true")},
        {"is_closable", tool, E::json("false")},
        {"is_always_on_top", Json::object(), E::json("false")},
        {"is_always_on_top", tool, E::json("true")},
        {"is_enabled", tool, E::json("true")},
        {"is_fullscreen", Json::object(), E::json("false")},
        {"is_minimized", Json::object(), E::json("false")},
        {"is_maximized", Json::object(), E::json("false")},
        {"is_focused", Json::object(), E::json("false")},
        {"theme", Json::object(), E::json("\"light\"")},
        {"theme", tool, E::json("\"dark\"")},
        {"get_all_windows", Json::object(), E::json(R"(["main","tool"])")},
        {"current_monitor", Json::object(), E::json(kRight)},
        {"primary_monitor", Json::object(), E::json(kRight)},
        {"available_monitors", Json::object(), E::json("[" + kLeft + "," + kRight + "]")},
        {"monitor_from_point", {{"x", 10}, {"y", 1079.5}}, E::json(kLeft)},
        {"monitor_from_point", {{"x", 1920}, {"y", 0}}, E::json(kRight)},
        {"monitor_from_point", {{"x", -1}, {"y", 0}}, E::json("null")},
        {"monitor_from_point", {{"x", 100}, {"y", 1080}}, E::json("null")},
        {"cursor_position", Json::object(), E::json(R"({"x":2500,"y":640})")},
    };
    for (const auto& c : cases) expect("plugin:window|" + c.command, c.args, c.expected);

    // With no monitors and no pointer, the monitor queries answer `null` or an empty list, but
    // `cursor_position` answers an error.
    app_.backend->set_monitor(std::nullopt);
    app_.backend->set_monitors({});
    app_.backend->set_cursor_position(std::nullopt);
    expect("plugin:window|current_monitor", Json::object(), E::json("null"));
    expect("plugin:window|primary_monitor", Json::object(), E::json("null"));
    expect("plugin:window|available_monitors", Json::object(), E::json("[]"));
    expect("plugin:window|cursor_position", Json::object(),
           E::error("the desktop has no pointer to tell the position of"));
}

// Without `place`, `main` starts unmaximised, and each toggle flips it. For the non-resizable
// `tool` the toggle still answers `null` but leaves it unmaximised.
TEST_F(WindowCommands, ToggleMaximiseOnlyWhatCanBeResized) {
    expect("plugin:window|internal_toggle_maximize", Json::object(), E::json("null"));
    expect("plugin:window|is_maximized", Json::object(), E::json("true"));
    expect("plugin:window|internal_toggle_maximize", {{"label", "main"}}, E::json("null"));
    expect("plugin:window|is_maximized", Json::object(), E::json("false"));
    expect("plugin:window|internal_toggle_maximize", {{"label", "tool"}}, E::json("null"));
    expect("plugin:window|is_maximized", {{"label", "tool"}}, E::json("false"));
}

// Labels are matched case by case, so `Main` is unknown. A missing `y` is reported even when `x`
// is present. Commands with no Linux meaning answer a message outside the "invalid args" form.
TEST_F(WindowCommands, RefuseBadArgumentsAndWhatLinuxHasNot) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"title", {{"label", "Main"}}, "invalid args `label` for command `title`: no window is labelled `Main`"},
        {"inner_size", {{"label", 1}},
         "invalid args `label` for command `inner_size`: invalid type: a number, expected a string"},
        {"current_monitor", {{"label", "gone"}},
         "invalid args `label` for command `current_monitor`: no window is labelled `gone`"},
        {"internal_toggle_maximize", {{"label", "gone"}},
         "invalid args `label` for command `internal_toggle_maximize`: no window is labelled `gone`"},
        {"monitor_from_point", {{"x", 1}}, "invalid args `y` for command `monitor_from_point`: missing field `y`"},
        {"monitor_from_point", {{"x", "1"}, {"y", 1}},
         "invalid args `x` for command `monitor_from_point`: invalid type: a string, expected a number"},
        {"activity_name", Json::object(), "`activity_name` has no meaning on Linux: a window is no activity"},
        {"scene_identifier", Json::object(),
         "`scene_identifier` has no meaning on Linux: a window belongs to no scene"},
    };
    for (const auto& c : cases) expect("plugin:window|" + c.command, c.args, E::error(c.error));
}

// A webview's position is (0, 0) within its window, and its size is the window's inner size, e.g.
// 450 × 300 for `tool`.
TEST_F(WindowCommands, WebviewsAnswerForTheirWindows) {
    place();
    struct Case {
        std::string command;
        Json args;
        Expected expected;
    };
    const Case cases[] = {
        {"get_all_webviews", Json::object(),
         E::json(R"([{"label":"main","windowLabel":"main"},{"label":"tool","windowLabel":"tool"}])")},
        {"webview_position", Json::object(), E::json(R"({"x":0,"y":0})")},
        {"webview_size", {{"label", "tool"}}, E::json(R"({"width":450,"height":300})")},
        {"webview_size", {{"label", "nope"}},
         E::error("invalid args `label` for command `webview_size`: no window is labelled `nope`")},
        // Developer tools only where the window's settings turn them on.
        {"internal_toggle_devtools", Json::object(), E::error("the developer tools of the web view `main` are off")},
        {"internal_toggle_devtools", {{"label", "tool"}}, E::json("null")},
    };
    for (const auto& c : cases) expect("plugin:webview|" + c.command, c.args, c.expected);
    // Each `internal_toggle_devtools` call flips `devtools_open`: open after the first call,
    // closed after the second.
    EXPECT_TRUE(app_.backend->window("tool")->devtools_open);
    expect("plugin:webview|internal_toggle_devtools", {{"label", "tool"}}, E::json("null"));
    EXPECT_FALSE(app_.backend->window("tool")->devtools_open);
}

}  // namespace
}  // namespace tavrin::platform::test
