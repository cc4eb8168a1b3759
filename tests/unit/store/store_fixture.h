#pragma once

// The store's tests run on a temporary folder of their own: HOME, XDG_CONFIG_HOME, TAVRIN_DIR
// and PATH point into it for the test's life and are put back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"

namespace tavrin::store_test {

namespace fs = std::filesystem;
using platform::Json;

// Sets environment variables for its life and restores the earlier values (or their absence).
class EnvironmentGuard {
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a call to the handler did: whether it took the call, and its answer once it came.
struct CallResult {
    bool handled = false;
    std::optional<platform::PageAnswer> answer;
    bool answered_on_caller_thread = false;
    bool ok() const { return answer && answer->ok; }
    // The answer's text, success (JSON) or error alike; "(no answer)" when none came.
    std::string text() const { return answer ? answer->json_text() : "(no answer)"; }
};

// Known folders the test backend reports.
struct KnownFolders {
    std::optional<fs::path> documents;
    std::optional<fs::path> home;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the application with other known folders.
    void use_known_folders(KnownFolders folders);
    platform::AppHandle app() const;

    // Calls the handler on this thread; waits up to a few seconds for an answer given by a task.
    CallResult call(std::string command, Json args = Json::object(), platform::LongArgs long_args = {});
    CallResult save(const std::string& base64_text);

    const fs::path& root() const { return root_; }
    // TAVRIN_DIR as the fixture sets it: a folder that does not exist yet.
    fs::path data_dir() const { return root_ / "data"; }
    fs::path database() const { return data_dir() / "tavrin.db"; }
    fs::path documents() const { return root_ / "Documents"; }
    fs::path home() const { return root_ / "home"; }

    EnvironmentGuard env_;

private:
    std::unique_ptr<platform::App> app_;
    fs::path root_;
};

// A real SQLite database file with `rows` rows of text derived from `seed`, as bytes.
std::string make_database(const fs::path& scratch, int rows, int seed);

// The first row of PRAGMA integrity_check on the file: "ok" for a sound database.
std::string integrity_of(const fs::path& path);

std::string to_base64(std::string_view bytes);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// JSON text of a string value, as the handler answers it.
std::string json_string(std::string_view text);


}  // namespace tavrin::store_test
