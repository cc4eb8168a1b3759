/*
 * Tests set_up_shell and the handlers it installs: shortcut registration and descriptions, the
 * single tray icon and its menu, showing the window, desktop registration of the scheme, and what
 * shortcuts, tray clicks and menu items do afterwards. start() runs set-up on a fresh recording
 * backend, and StartOptions.prepare injects failures before it runs. Messages meant for the user
 * are read from captured standard error.
 */
#include "shell_test_support.h"

#include <fstream>

namespace tavrin::test {
namespace {

using platform::Key;
using platform::Modifiers;
using platform::MouseButton;
using platform::MouseButtonState;
using platform::Shortcut;
using platform::ShortcutState;
using platform::TrayIconEvent;

// Ctrl and Shift set, the other two flags clear; the "without Shift" and "extra Alt" cases vary
// the flags from here.
constexpr Modifiers kCtrlShift{true, true, false, false};

TEST_F(ShellTest, SetUpRegistersShortcutsBuildsOneTrayAndShowsTheWindow) {
    start();
    std::vector<std::string> shortcuts;
    for (const auto& s : backend().shortcuts()) shortcuts.push_back(s.text());
    // Eleven shortcuts in registration order: N, Space, then digits 1 to 9.
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"Ctrl+Shift+N", "Ctrl+Shift+Space", "Ctrl+Shift+1", "Ctrl+Shift+2",
                                                   "Ctrl+Shift+3", "Ctrl+Shift+4", "Ctrl+Shift+5", "Ctrl+Shift+6",
                                                   "Ctrl+Shift+7", "Ctrl+Shift+8", "Ctrl+Shift+9"}));
    // Desktops that list the shortcuts show what each does, in the menu's words.
    const auto& descriptions = backend().shortcut_descriptions();
    EXPECT_EQ(descriptions.at("Ctrl+Shift+N"), "Новый лист");
    EXPECT_EQ(descriptions.at("Ctrl+Shift+Space"), "Открыть Tavrin");
    EXPECT_EQ(descriptions.at("Ctrl+Shift+1"), "Лист 1");
    EXPECT_EQ(descriptions.at("Ctrl+Shift+9"), "Лист 9");

    // The settings' icon and the set-up icon share the id "main": one icon shows, the later one.
    ASSERT_EQ(backend().trays().size(), 1u);
    const auto& tray = backend().trays().at("main");
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->width, 32u);
    EXPECT_EQ(tray.icon->height, 32u);
    // 32 x 32 pixels at four bytes each is 4096 bytes.
    EXPECT_EQ(tray.icon->rgba.size(), 4096u);
    EXPECT_EQ(tray.tooltip, std::optional<std::string>("Tavrin: Ctrl+Shift+N новый лист"));
    EXPECT_FALSE(tray.show_menu_on_left_click);
    ASSERT_TRUE(tray.menu);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : tray.menu->items) {
        // Separators are recorded as "-", so their positions are part of the compared list. Labels
        // spell out the shortcut themselves, and no item has an accelerator.
        items.emplace_back(item.kind == platform::MenuItem::Kind::separator ? "-" : item.id, item.text);
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.accelerator);
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"new", "Новый лист  Ctrl+Shift+N"},
                         {"show", "Открыть Tavrin  Ctrl+Shift+Space"},
                         {"graph", "Граф связей"},
                         {"-", ""},
                         {"folder", "Папка с данными"},
                         {"update", "Обновления"},
                         {"-", ""},
                         {"quit", "Выйти"},
                     }));

    // The window was created hidden and set-up showed it (without unminimizing or focusing).
    const auto operations = backend().operations();
    // Returns the index of an operation in the log, or the log's length when the operation is
    // absent.
    const auto at = [&](std::string_view op) { return std::find(operations.begin(), operations.end(), op) - operations.begin(); };
    EXPECT_LT(at("create_window main"), at("show main"));
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "unminimize main"), 0);
    EXPECT_TRUE(main_window().visible);
    EXPECT_EQ(main_window().url, service("/"));

    // The scheme is registered with the desktop.
    std::ifstream entry(root_ / "home/.local/share/applications/tavrin.desktop");
    EXPECT_TRUE(entry.good());
}

// Registration of Ctrl+Shift+N fails. The message carries the backend's reason, the other ten
// shortcuts are registered, and the tray and window are set up as usual.
TEST_F(ShellTest, SetUpReportsATakenShortcutAndGoesOn) {
    testing::internal::CaptureStderr();
    StartOptions options;
    options.prepare = [](RecordingBackend& b) { b.fail("register_shortcut Ctrl+Shift+N", "BadAccess (attempt to access private resource denied)"); };
    start(options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("клавиша занята другой программой: BadAccess (attempt to access private resource denied)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(backend().shortcuts().size(), 10u);
    EXPECT_EQ(backend().trays().size(), 1u);
    EXPECT_TRUE(main_window().visible);
}

// Refusals that arrive after registration produce the same message. Eleven minus the two refused
// leaves nine, and Ctrl+Shift+3 still navigates.
TEST_F(ShellTest, ALaterRefusalIsReportedLikeATakenKeyAndTheOthersStillWork) {
    start();
    auto* shortcuts = handle().component<platform::GlobalShortcut>();
    ASSERT_NE(shortcuts, nullptr);
    testing::internal::CaptureStderr();
    for (Key key : {Key::digit5, Key::digit6}) {
        backend().refuse_shortcut_later(Shortcut{kCtrlShift, key}, Shortcut{kCtrlShift, key}.text() + ": not bound");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "клавиша занята другой программой: Ctrl+Shift+5: not bound\n"
              "клавиша занята другой программой: Ctrl+Shift+6: not bound\n");
    EXPECT_EQ(shortcuts->registered().size(), 9u);
    take_operations();
    backend().press_shortcut(Shortcut{kCtrlShift, Key::digit3}, ShortcutState::pressed);
    EXPECT_EQ(main_window().url, service("/p/3"));
}

// The raw pointer keeps access to the backend after ownership moves into the app. The tray failure
// is injected after building, then set_up_shell is called directly, and its error carries the
// backend's message unchanged.
TEST_F(ShellTest, SetUpFailsWhenTheTrayCannotBeBuilt) {
    auto backend = std::make_unique<RecordingBackend>();
    platform::Builder builder;
    builder.setup(set_up_shell);
    RecordingBackend* raw = backend.get();
    auto app = builder.build(build_app_settings(make_asset_table()), std::move(backend), {"/usr/bin/tavrin"});
    ASSERT_TRUE(app);
    raw->fail("create_tray main", "no session bus");
    EXPECT_EQ(set_up_shell((*app)->handle()).error(), "no session bus");
}

// A link among the arguments opens its route, and that navigation is logged exactly once.
TEST_F(ShellTest, SetUpFollowsALinkAmongTheArguments) {
    start(with_args({"/usr/bin/tavrin", "--flag", "tavrin://open/p/7"}));
    EXPECT_EQ(main_window().url, service("/p/7"));
    const auto operations = backend().operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "navigate main " + service("/p/7")), 1);
}

// Only presses act. Ctrl and Shift must both be held, but extra modifiers are allowed. Digits 1 to
// 9 open "/p/<digit>", while 0 does nothing. Space toggles, which here hides the window made
// visible.
TEST_F(ShellTest, ShortcutsActOnPressOnly) {
    struct Case {
        const char* name;
        Modifiers modifiers;
        Key key;
        ShortcutState state;
        std::vector<std::string> operations;
    };
    // The expected log for opening a route: the same show, unminimize, focus, navigate sequence
    // that open_route produces.
    const auto forward = [](std::string route) {
        return std::vector<std::string>{"show main", "unminimize main", "set_focus main", "navigate main " + service(route)};
    };
    const Case cases[] = {
        {"N opens a new note", kCtrlShift, Key::n, ShortcutState::pressed, forward("/new")},
        {"release does nothing", kCtrlShift, Key::n, ShortcutState::released, {}},
        {"without Shift", Modifiers{true, false, false, false}, Key::n, ShortcutState::pressed, {}},
        {"digit 1", kCtrlShift, Key::digit1, ShortcutState::pressed, forward("/p/1")},
        {"digit 5", kCtrlShift, Key::digit5, ShortcutState::pressed, forward("/p/5")},
        {"digit 9", kCtrlShift, Key::digit9, ShortcutState::pressed, forward("/p/9")},
        {"digit 0", kCtrlShift, Key::digit0, ShortcutState::pressed, {}},
        {"extra Alt still counts", Modifiers{true, true, true, false}, Key::digit2, ShortcutState::pressed, forward("/p/2")},
        {"space hides the visible window", kCtrlShift, Key::space, ShortcutState::pressed, {"hide main"}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main_window().visible = true;
        take_operations();
        handle_global_shortcut(handle(), Shortcut{c.modifiers, c.key}, c.state);
        EXPECT_EQ(take_operations(), c.operations);
    }
}

// Only a left-button release toggles; with the window visible, that shows up as a single "hide
// main".
TEST_F(ShellTest, TrayIconTogglesOnLeftButtonReleaseOnly) {
    struct Case {
        const char* name;
        TrayIconEvent::Kind kind;
        MouseButton button;
        MouseButtonState state;
        bool toggles;
    };
    const Case cases[] = {
        {"left up", TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::up, true},
        {"left down", TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::down, false},
        {"right up", TrayIconEvent::Kind::click, MouseButton::right, MouseButtonState::up, false},
        {"middle up", TrayIconEvent::Kind::click, MouseButton::middle, MouseButtonState::up, false},
        {"double click", TrayIconEvent::Kind::double_click, MouseButton::left, MouseButtonState::up, false},
        {"pointer enters", TrayIconEvent::Kind::enter, MouseButton::left, MouseButtonState::up, false},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main_window().visible = true;
        take_operations();
        TrayIconEvent event;
        event.kind = c.kind;
        event.id = "main";
        event.button = c.button;
        event.button_state = c.state;
        backend().click_tray(event);
        EXPECT_EQ(take_operations(), c.toggles ? std::vector<std::string>{"hide main"} : std::vector<std::string>{});
    }
}

// Menu ids are matched exactly, so "Quit", like the empty id, does nothing, and none of these
// clicks asks the loop to quit. For route items, only the final navigation is checked.
TEST_F(ShellTest, MenuItemsOpenTheirRoutes) {
    struct Case {
        std::string id;
        std::optional<std::string> route;
    };
    const Case cases[] = {
        {"new", "/new"}, {"show", "/"}, {"graph", "/?view=graph"}, {"update", "/?update=1"}, {"Quit", std::nullopt}, {"", std::nullopt},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        take_operations();
        backend().click_menu(c.id);
        const auto operations = take_operations();
        if (c.route) {
            ASSERT_FALSE(operations.empty());
            EXPECT_EQ(operations.back(), "navigate main " + service(*c.route));
        } else {
            EXPECT_TRUE(operations.empty());
        }
    }
    EXPECT_FALSE(backend().quit_requested());
}

// The "quit" item sets the app's requested exit code to 0.
TEST_F(ShellTest, QuitAsksTheLoopToExitWithZero) {
    start();
    backend().click_menu("quit");
    EXPECT_TRUE(backend().quit_requested());
    EXPECT_EQ(app_->requested_exit(), std::optional<int>(0));
}

// A script named xdg-open, placed first on PATH, writes its arguments to a log. The click may
// return before the script has run, so the test polls for the log for up to 200 × 10 ms = 2 s. It
// then restores PATH and expects the first argument to be the data folder under the test root.
TEST_F(ShellTest, FolderItemOpensTheDataFolderInTheFileBrowser) {
    // A stand-in file browser on PATH records its arguments.
    const auto bin = root_ / "bin";
    std::filesystem::create_directories(bin);
    const auto log = root_ / "xdg-open.log";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    start();
    backend().click_menu("folder");
    for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i) usleep(10'000);
    setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, (root_ / "data").string());
}

// With TAVRIN_DIR blank, HOME unset and no documents or home folder from the backend, no data
// folder can be found, and the click prints the chain of reasons instead.
TEST_F(ShellTest, FolderItemPrintsWhyTheFolderCannotBeOpened) {
    setenv("TAVRIN_DIR", " ", 1);
    unsetenv("HOME");
    StartOptions options;
    options.prepare = [](RecordingBackend& b) {
        b.set_documents_folder(std::nullopt);
        b.set_home_folder(std::nullopt);
    };
    start(options);
    testing::internal::CaptureStderr();
    backend().click_menu("folder");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "не открыть папку: не нашёл домашнюю папку: unknown path\n");
}

}  // namespace
}  // namespace tavrin::test
