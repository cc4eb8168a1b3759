#pragma once

// Shared pieces of the platform core's tests: settings with a grant table, a temporary folder,
// environment variables set for one test and restored after it.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/testing/recording_backend.h"

namespace tavrin::platform::test {

using testing::RecordingBackend;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-core-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A grant of `key` to local pages in the window "main".
inline void grant_local(AppSettings& settings, const std::string& key) {
    CommandGrant grant;
    grant.context.value = GrantContext::Local{};
    grant.windowPatterns.push_back(*GlobPattern::compile("main"));
    settings.grants[key].push_back(std::move(grant));
}

// Settings with the window "main" (created hidden) and an identifier no other test uses.
inline AppSettings test_settings() {
    static std::atomic<int> counter{0};
    AppSettings settings;
    settings.productName = "Tavrin";
    settings.identifier = "test.tavrin." + std::to_string(getpid()) + "." + std::to_string(counter++);
    WindowSettings main;
    main.label = "main";
    main.visible = false;
    main.width = 1180;
    main.height = 780;
    main.url.kind = WindowUrl::Kind::app;
    main.url.app_path = "/index.html";
    settings.windows.push_back(std::move(main));
    settings.hasOwnManifest = true;
    return settings;
}

// An app on a recording backend; `backend` stays owned by the app.
struct TestApp {
    std::unique_ptr<App> app;
    RecordingBackend* backend = nullptr;
    std::string key;
    AppHandle handle() const { return app->handle(); }
};

inline std::expected<TestApp, std::string> build_test_app(Builder builder, AppSettings settings,
                                                          std::vector<std::string> args = {"/usr/bin/tavrin"}) {
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend* raw = backend.get();
    std::string key = builder.bridge_key();
    auto app = builder.build(std::move(settings), std::move(backend), std::move(args));
    if (!app) return std::unexpected(std::move(app.error()));
    return TestApp{std::move(*app), raw, std::move(key)};
}

// Runs an app with `step` as its set-up step in a child process, the way the program runs: the
// loop waits for an exit and the process ends inside run(). Returns the child's wait status.
inline int run_in_child(SetupStep step, std::vector<std::string> args) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        Builder builder;
        builder.setup(step);
        auto backend = std::make_unique<RecordingBackend>();
        backend->set_run_mode(RecordingBackend::RunMode::until_quit);
        auto app = builder.build(test_settings(), std::move(backend), std::move(args));
        if (!app) _exit(100);
        (*app)->run();
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
}

}  // namespace tavrin::platform::test
