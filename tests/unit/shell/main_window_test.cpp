/*
 * Tests the shell's main-window helpers against the recording backend: link_to_route, fitting the
 * window into the monitor's work area, open_route, toggling, and what closing does. Window state
 * is set directly through main_window(), and failures are injected by operation name. Each check
 * compares the operations logged after take_operations() has cleared the earlier ones.
 */
#include "shell_test_support.h"

namespace tavrin::test {
namespace {

using platform::Monitor;
using platform::PhysicalSize;

// The table pins down the fallback to "/" for rejected input such as ".." segments, an inner "://"
// or a capitalised scheme. It also pins how a leading "open" is handled: "opener" keeps "/er" but
// "openopen" gives "/". Queries and fragments pass through unchanged, and a third slash after the
// scheme is not doubled.
TEST(LinkToRoute, MapsLinksToRoutes) {
    struct Case {
        std::string_view link, route;
    };
    const Case cases[] = {
        {"tavrin://new", "/new"},
        {"tavrin://open/p/3", "/p/3"},
        {"tavrin://?view=graph", "/?view=graph"},
        {"tavrin://", "/"},
        {"tavrin://openopen", "/"},
        {"tavrin://opener", "/er"},
        {"tavrin://a/../b", "/"},
        {"tavrin://x://y", "/"},
        {"tavrin://tavrin://new", "/new"},
        {"TAVRIN://new", "/"},
        {"new", "/new"},
        {"tavrin://p/1?q=a%20b#frag", "/p/1?q=a%20b#frag"},
        {"tavrin:///new", "/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(link_to_route(c.link), c.route);
    }
}

// Expected sizes are logical (physical divided by scale) and match a limit of the work area minus
// 16 in width and 48 in height. So 1366x728 gives height 680, and 800x600 gives 784x552. A window
// over by up to one pixel is left alone (993 against 992). At scale 2, however, height 947 is
// 473.5 logical, which is 1.5 over 1040/2 - 48 = 472, so the window shrinks.
TEST_F(ShellTest, FitShrinksOnlyWindowsThatExceedTheWorkArea) {
    struct Case {
        const char* name;
        PhysicalSize work_area;
        double scale;
        PhysicalSize window;
        std::vector<std::string> operations;
    };
    const Case cases[] = {
        {"fits at 1920x1040", {1920, 1040}, 1.0, {1180, 780}, {}},
        {"too tall for 1366x728", {1366, 728}, 1.0, {1180, 780}, {"set_size main 1180x680", "center main"}},
        {"exactly 1 pixel over", {1920, 1040}, 1.0, {1180, 993}, {}},
        {"1.5 pixels over", {1920, 1040}, 2.0, {1800, 947}, {"set_size main 900x472", "center main"}},
        {"both axes over", {800, 600}, 1.0, {1180, 780}, {"set_size main 784x552", "center main"}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend().set_monitor(Monitor{"m", c.work_area, c.scale});
        main_window().inner_size = c.window;
        take_operations();
        fit_main_window(*get_main_window(handle()));
        EXPECT_EQ(take_operations(), c.operations);
    }
}

// At scale 1.5 the height limit is 1040 / 1.5 - 48 = 645.33..., which is passed on unrounded,
// hence the prefix match; 1770x1170 physical is 1180x780 logical.
TEST_F(ShellTest, FitAtScaleOneAndAHalfKeepsTheFractionalLimit) {
    start();
    backend().set_monitor(Monitor{"m", {1920, 1040}, 1.5});
    main_window().inner_size = {1770, 1170};
    take_operations();
    fit_main_window(*get_main_window(handle()));
    const auto operations = take_operations();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_TRUE(operations[0].starts_with("set_size main 1180x645.3")) << operations[0];
    EXPECT_EQ(operations[1], "center main");
}

// With inner_size failing, and then again with no monitor, fitting logs nothing, not even
// centering.
TEST_F(ShellTest, FitLeavesTheWindowWithoutMonitorOrSize) {
    start();
    main_window().inner_size = {1180, 780};
    backend().set_monitor(Monitor{"m", {800, 600}, 1.0});
    backend().fail("inner_size", "gone");
    take_operations();
    fit_main_window(*get_main_window(handle()));
    backend().clear_failure("inner_size");
    backend().set_monitor(std::nullopt);
    fit_main_window(*get_main_window(handle()));
    EXPECT_TRUE(take_operations().empty());
}

// Show, unminimize and focus happen whatever the address; only the navigation depends on it.
// TAVRIN_URL replaces the built-in address and is joined to the route as plain text, so a trailing
// slash gives "//new"; an empty or unparsable value suppresses the navigation.
TEST_F(ShellTest, OpenRouteBringsTheWindowForwardThenNavigates) {
    struct Case {
        const char* name;
        std::optional<std::string> tavrin_url;
        std::string route;
        std::optional<std::string> navigated;   // nothing: no navigation
    };
    const Case cases[] = {
        {"built-in address", std::nullopt, "/new", service("/new")},
        {"TAVRIN_URL verbatim, trailing slash kept", "https://notes.example/", "/new", "https://notes.example//new"},
        {"TAVRIN_URL empty", "", "/new", std::nullopt},
        {"TAVRIN_URL not a URL", "not a url", "/p/2", std::nullopt},
        {"query route", std::nullopt, "/?view=graph", service("/?view=graph")},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tavrin_url) {
            setenv("TAVRIN_URL", c.tavrin_url->c_str(), 1);
        } else {
            unsetenv("TAVRIN_URL");
        }
        main_window().visible = false;
        main_window().minimized = true;
        take_operations();
        open_route(handle(), c.route);
        std::vector<std::string> expected = {"show main", "unminimize main", "set_focus main"};
        if (c.navigated) expected.push_back("navigate main " + *c.navigated);
        EXPECT_EQ(take_operations(), expected);
        EXPECT_TRUE(main_window().visible);
        EXPECT_FALSE(main_window().minimized);
    }
}

// A failing step does not stop the steps after it.
TEST_F(ShellTest, OpenRouteGoesOnPastFailingWindowOperations) {
    start();
    backend().fail("show", "no");
    backend().fail("unminimize", "no");
    take_operations();
    open_route(handle(), "/new");
    EXPECT_EQ(take_operations(),
              (std::vector<std::string>{"show main", "unminimize main", "set_focus main", "navigate main " + service("/new")}));
}

// With closable(), the close really removes the window, and request_close returns false.
// open_route then creates the window at the route's URL and fits it: 780 tall shrinks to 680 in a
// 1366x728 work area. The window's own center setting stays off, because centering comes from the
// fit step.
TEST_F(ShellTest, OpenRouteRecreatesAMissingWindowAndFitsIt) {
    start(closable());
    ASSERT_FALSE(backend().request_close("main"));
    ASSERT_EQ(backend().window("main"), nullptr);
    backend().set_monitor(Monitor{"m", {1366, 728}, 1.0});
    take_operations();

    open_route(handle(), "/p/4");
    EXPECT_EQ(take_operations(),
              (std::vector<std::string>{"create_window main", "set_size main 1180x680", "center main"}));
    const auto& window = main_window();
    EXPECT_EQ(window.url, service("/p/4"));
    EXPECT_EQ(window.settings.title, "Tavrin");
    EXPECT_EQ(window.settings.width, 1180);
    EXPECT_EQ(window.settings.height, 780);
    EXPECT_EQ(window.settings.userAgent, std::optional<std::string>(std::string(kUserAgent)));
    EXPECT_TRUE(window.settings.visible);
    EXPECT_FALSE(window.settings.center);
    EXPECT_FALSE(window.settings.minWidth);
    EXPECT_FALSE(window.settings.theme);
    EXPECT_FALSE(window.settings.backgroundColor);
}

// An empty TAVRIN_URL does not parse, so no window is created at all.
TEST_F(ShellTest, OpenRouteCreatesNothingForAnAddressThatDoesNotParse) {
    start(closable());
    ASSERT_FALSE(backend().request_close("main"));
    setenv("TAVRIN_URL", "", 1);
    take_operations();
    open_route(handle(), "/new");
    EXPECT_TRUE(take_operations().empty());
    EXPECT_EQ(backend().window("main"), nullptr);
}

// A minimised window counts as visible, and a failing is_visible is read as hidden, so toggling
// then shows the window. Showing goes through show, unminimize and focus but never navigates.
TEST_F(ShellTest, ToggleHidesAVisibleWindowAndShowsAHiddenOneWithoutNavigating) {
    start();
    main_window().visible = true;
    main_window().minimized = true;   // a minimised window counts as visible
    take_operations();
    toggle_main_window(handle());
    EXPECT_EQ(take_operations(), (std::vector<std::string>{"hide main"}));

    toggle_main_window(handle());
    EXPECT_EQ(take_operations(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));

    backend().fail("is_visible", "unknown");
    main_window().visible = true;
    toggle_main_window(handle());
    EXPECT_EQ(take_operations(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
}

TEST_F(ShellTest, ToggleWithoutAWindowCreatesItAtTheStartPage) {
    start(closable());
    ASSERT_FALSE(backend().request_close("main"));
    take_operations();
    toggle_main_window(handle());
    ASSERT_NE(backend().window("main"), nullptr);
    EXPECT_EQ(main_window().url, service("/"));
}

// The close is refused, with request_close returning true: the window is hidden, keeps its page,
// and no quit is requested.
TEST_F(ShellTest, ClosingTheMainWindowHidesItAndKeepsThePage) {
    start();
    main_window().visible = true;
    main_window().url = service("/p/3");
    take_operations();
    EXPECT_TRUE(backend().request_close("main"));
    ASSERT_NE(backend().window("main"), nullptr);
    EXPECT_FALSE(main_window().visible);
    EXPECT_EQ(main_window().url, service("/p/3"));
    EXPECT_FALSE(backend().quit_requested());

    // A failing hide keeps the close refused.
    main_window().visible = true;
    backend().fail("hide", "no");
    EXPECT_TRUE(backend().request_close("main"));
    EXPECT_NE(backend().window("main"), nullptr);
}

}  // namespace
}  // namespace tavrin::test
