/*
 * Gives each store test its own temporary tree and points HOME, XDG_CONFIG_HOME, TAVRIN_DIR and
 * PATH into it through an EnvironmentGuard. It then builds an application on a RecordingBackend
 * with the store's page command handler. call wraps a command in a PageCall whose responder runs
 * tasks inline, then blocks until the reply arrives or ten seconds pass. Free helpers make real
 * SQLite databases as raw bytes, check a file's integrity, and convert bytes to base64, to files
 * and to JSON text. SetUp must run before call, and TearDown drops the app before deleting the
 * tree.
 */
#include "store_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/codec/base64.h"
#include "platform/codec/semver.h"
#include "platform/testing/recording_backend.h"
#include "store/page_commands.h"

namespace tavrin::store_test {

using platform::testing::RecordingBackend;

// Values are restored newest first. Because remember keeps only the first value seen for each
// name, every variable returns to what it was before the guard first touched it.
EnvironmentGuard::~EnvironmentGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// Only the first touch of a name is recorded. So set("X","a") followed by set("X","b") still
// restores the value X had before the test.
void EnvironmentGuard::remember(const std::string& name) {
    for (const auto& entry : saved_) {
        if (entry.first == name) return;
    }
    // A null getenv means the variable was absent. It is stored as nullopt so the destructor
    // unsets it rather than setting it to an empty string.
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void EnvironmentGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvironmentGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void StoreTest::SetUp() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable and afterwards
    // holds the created directory's name. A null return fails SetUp.
    std::string pattern = (fs::temp_directory_path() / "tavrin-store-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // home, config and Documents exist before the app is built; the data folder is left for the
    // store to create.
    fs::create_directories(home());
    fs::create_directories(root_ / "config");
    fs::create_directories(documents());
    env_.set("HOME", home().native());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").native());
    env_.set("TAVRIN_DIR", data_dir().native());
    // PATH is set to its own value so the guard records and restores it; when PATH is missing it
    // becomes "/usr/bin:/bin".
    env_.set("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // Builds the first application with Documents and home as known folders; a test can call
    // use_known_folders again to rebuild with others.
    use_known_folders({documents(), home()});
}

void StoreTest::TearDown() {
    // The app is released before the tree is removed, and removal errors are ignored. The guard
    // restores the environment later, when the fixture is destroyed.
    app_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void StoreTest::use_known_folders(KnownFolders folders) {
    auto backend = std::make_unique<RecordingBackend>();
    backend->set_documents_folder(folders.documents);
    backend->set_home_folder(folders.home);
    platform::AppSettings settings;
    // Every build reports the same package version.
    settings.package.version = *platform::parse_semver("1.3.5");
    platform::Builder builder;
    builder.page_command_handler(handle_page_command);
    auto app = builder.build(std::move(settings), std::move(backend), {});
    // On a failed build the assertion prints the builder's error and returns, leaving app_ as it
    // was.
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
}

platform::AppHandle StoreTest::app() const { return app_->handle(); }

CallResult StoreTest::call(std::string command, Json args, platform::LongArgs long_args) {
    // The shared state sits behind a shared_ptr. The reply callback, which may run on another
    // thread, then keeps it alive even after call has returned on a timeout.
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<platform::PageAnswer> answer;
        std::thread::id answered_on;
    };
    auto shared = std::make_shared<Shared>();
    const auto caller = std::this_thread::get_id();
    platform::ReplyFn reply = [shared](platform::PageAnswer answer) {
        std::lock_guard lock(shared->mutex);
        shared->answer = std::move(answer);
        shared->answered_on = std::this_thread::get_id();
        shared->answered.notify_all();
    };
    platform::PageCall page_call;
    page_call.command = std::move(command);
    page_call.args = std::move(args);
    page_call.long_args = std::move(long_args);
    page_call.webview_label = "main";
    // A raw pointer, so app_ must outlive the call.
    page_call.app = app_.get();
    // Answers from a task are taken where they are given: there is no loop running here.
    page_call.responder = platform::Responder(
        std::move(reply), [](platform::Task task) { task(); }, [caller] { return std::this_thread::get_id() == caller; });

    CallResult result;
    // handled tells whether the handler took the command; an unhandled call skips the wait and
    // leaves answer empty.
    result.handled = handle_page_command(page_call);
    std::unique_lock lock(shared->mutex);
    // The predicate also covers an answer given before the wait starts, since the reply sets it
    // under the same mutex. On timeout answer stays empty and text() gives "(no answer)".
    if (result.handled) shared->answered.wait_for(lock, std::chrono::seconds(10), [&] { return shared->answer.has_value(); });
    result.answer = shared->answer;
    // True only when an answer came from the calling thread, for example synchronously inside the
    // handler or from a task run inline here.
    result.answered_on_caller_thread = shared->answer && shared->answered_on == caller;
    return result;
}

CallResult StoreTest::save(const std::string& base64_text) { return call("db_save", {{"data", base64_text}}); }

std::string make_database(const fs::path& scratch, int rows, int seed) {
    fs::create_directories(scratch);
    // The name comes from seed and rows, so seed 7 with 100 rows gives made-7-100.db. Any leftover
    // with that name is removed so the database starts empty.
    const fs::path path = scratch / ("made-" + std::to_string(seed) + "-" + std::to_string(rows) + ".db");
    fs::remove(path);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // journal_mode=DELETE keeps everything in the single file that is read back. The CTE counts
    // from 1 to rows, giving one row per i; because the seed row always exists, rows of 0 or less
    // still yields one row. randomblob makes each call's bytes differ even with equal arguments.
    const std::string script =
        "PRAGMA journal_mode=DELETE;"
        "CREATE TABLE notes(id INTEGER PRIMARY KEY, seed INTEGER, body TEXT);"
        "CREATE INDEX notes_body ON notes(body);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") INSERT INTO notes(seed, body) SELECT " + std::to_string(seed) +
        ", printf('заметка %d: %s', i, hex(randomblob(48))) FROM n;";
    char* error = nullptr;
    // Failures are EXPECTs, so the test carries on and the SQLite message is printed.
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    // The database is closed before the file is read, then the file is deleted so only the
    // returned bytes remain.
    sqlite3_close(db);
    std::string bytes = read_file(path);
    fs::remove(path);
    return bytes;
}

std::string integrity_of(const fs::path& path) {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    // Read-only opening does not create a missing file; if opening fails, the verdict stays
    // "cannot open".
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // Only the first row is kept, though a damaged file may report several.
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        } else {
            // A failed prepare or step yields SQLite's own error message.
            verdict = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return verdict;
}

std::string to_base64(std::string_view bytes) {
    // Views the characters as bytes without copying them.
    return platform::base64::encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Binary mode keeps the bytes as they are; a missing or unreadable file gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    // trunc discards whatever the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The dump includes the quotes and escapes, so abc comes back as "abc" with its quotes.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }


}  // namespace tavrin::store_test
