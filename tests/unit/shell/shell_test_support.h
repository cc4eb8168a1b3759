/*
 * Builds the whole program over a RecordingBackend inside a throwaway folder tree, for gtest
 * tests. SetUp makes a temporary root and records six environment variables. It then points HOME,
 * the XDG folders, XDG_RUNTIME_DIR and TAVRIN_DIR under that root and clears TAVRIN_URL. TearDown
 * destroys the app first, then restores each recorded variable and deletes the tree. A test calls
 * start, optionally with options from closable or with_args, before handle, backend, main_window
 * or take_operations, since those dereference app_ and backend_, which only start sets.
 */
#pragma once

// The shell on the recording backend: the real settings record, the program's handlers, and a
// temporary HOME, XDG folders and runtime folder for each test.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/app.h"
#include "platform/core/deep_link.h"
#include "platform/core/global_shortcut.h"
#include "platform/testing/recording_backend.h"
#include "settings/app_settings.h"
#include "settings/assets.h"
#include "shell/desktop_shell.h"
#include "shell/links.h"
#include "shell/main_window.h"
#include "shell/set_up.h"
#include "store/page_commands.h"

namespace tavrin::test {

using platform::testing::RecordingBackend;

struct StartOptions {
    std::vector<std::string> args = {"/usr/bin/tavrin"};
    // Called with the backend before the program is built, so a test can seed backend state that
    // build and the first loop pass will see.
    std::function<void(RecordingBackend&)> prepare;
    bool close_to_tray = true;   // false: no window-event handler, so a close removes the window
};

// Options that leave the window closable, so a test can remove it.
inline StartOptions closable() {
    StartOptions options;
    options.close_to_tray = false;
    return options;
}

inline StartOptions with_args(std::vector<std::string> args) {
    StartOptions options;
    options.args = std::move(args);
    return options;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-shell-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder; a fatal
        // failure here makes gtest skip the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Each variable that is overwritten or removed below is recorded first, with nullopt for
        // one that was unset, so TearDown can put the environment back as it was.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TAVRIN_DIR", "TAVRIN_URL"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "run");
        // The runtime folder is made owner-only (0700), the mode XDG_RUNTIME_DIR is expected to
        // have.
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("TAVRIN_DIR", (root_ / "data").c_str(), 1);
        unsetenv("TAVRIN_URL");
    }

    void TearDown() override {
        // The app goes first, so its shutdown still runs with the test's environment and folders.
        app_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        // Removal errors are ignored, so a leftover file cannot fail the test in TearDown.
        std::filesystem::remove_all(root_, ignored);
    }

    // Builds the program as start-up does (without the single-instance guard and the updater),
    // runs the loop once: the window "main" is created hidden and the set-up step has run.
    void start() { start(StartOptions{}); }
    void start(StartOptions how) {
        std::vector<std::string> args = std::move(how.args);
        const auto& prepare = how.prepare;
        platform::Builder builder;
        builder.component(std::make_unique<platform::DeepLink>())
            .page_command_handler(handle_page_command)
            .component(std::make_unique<platform::GlobalShortcut>(handle_global_shortcut))
            .setup(set_up_shell);
        if (how.close_to_tray) builder.on_window_event(handle_window_event);
        auto backend = std::make_unique<RecordingBackend>();
        // The raw pointer is taken before the unique_ptr is moved into build, after which backend
        // is empty.
        backend_ = backend.get();
        if (prepare) prepare(*backend_);
        key_ = builder.bridge_key();
        auto app = builder.build(build_app_settings(make_asset_table()), std::move(backend), std::move(args));
        // A failed build stops start here with the builder's error text, leaving app_ null.
        ASSERT_TRUE(app) << app.error();
        app_ = std::move(*app);
        app_->run_loop();
    }

    platform::AppHandle handle() const { return app_->handle(); }
    RecordingBackend& backend() const { return *backend_; }
    RecordingBackend::WindowState& main_window() const {
        auto* window = backend_->window("main");
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning
        // void.
        EXPECT_NE(window, nullptr);
        return *window;
    }
    // The operations recorded since the last call.
    std::vector<std::string> take_operations() const {
        auto operations = backend_->operations();
        backend_->clear_operations();
        return operations;
    }

    static std::string service(std::string_view route) { return std::string(kServiceUrl) + std::string(route); }

    std::filesystem::path root_;
    std::unique_ptr<platform::App> app_;
    RecordingBackend* backend_ = nullptr;
    std::string key_;

private:
    // Variable name to its value before SetUp, nullopt meaning it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavrin::test
