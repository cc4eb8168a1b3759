// db_save and db_load of a real SQLite database whose base64 text is 64 MiB, through the page
// command handler (base64 and the JSON answer included), against copying the same file with
// cp's read/write loop and an fsync, in the same run. Each figure is the median of several
// rounds. The peak resident memory of one save is measured in a fresh process of its own.
//
//   bench_store [FOLDER]   FOLDER: where the files go (default: a new folder under the system's
//                          temporary folder); it should lie on the disk the data folder would.

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec/base64.h"
#include "platform/codec/semver.h"
#include "platform/core/app.h"
#include "platform/testing/recording_backend.h"
#include "store/page_commands.h"

namespace {

namespace fs = std::filesystem;
using tavrin::platform::Json;
using Clock = std::chrono::steady_clock;

constexpr size_t kTextSize = size_t(64) << 20;
constexpr size_t kFileSize = kTextSize / 4 * 3;   // 48 MiB: 12288 pages of 4 KiB
constexpr int kRounds = 7;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_store: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A database of random note bodies grown page by page to exactly kFileSize bytes.
void make_database(const fs::path& path) {
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot create " + path.native());
    const auto exec = [&](const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(error ? error : sql);
    };
    exec("PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;"
         "CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body BLOB); BEGIN;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* pages = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO notes(title, body) VALUES (printf('заметка %d', ?1), randomblob(?2))", -1,
                       &insert, nullptr);
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &pages, nullptr);
    const int64_t target = kFileSize / 4096;
    for (int64_t row = 0;; ++row) {
        sqlite3_step(pages);
        const int64_t count = sqlite3_column_int64(pages, 0);
        sqlite3_reset(pages);
        if (count >= target) break;
        // Large rows while far from the target, then small ones to land on it.
        sqlite3_bind_int64(insert, 1, row);
        sqlite3_bind_int(insert, 2, target - count > 64 ? 3500 : 16);
        if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(pages);
    exec("COMMIT;");
    sqlite3_close(db);
}

// The application the handler is called in: the recording backend, the version 1.3.5.
std::unique_ptr<tavrin::platform::App> make_app() {
    tavrin::platform::AppSettings settings;
    settings.package.version = *tavrin::platform::parse_semver("1.3.5");
    tavrin::platform::Builder builder;
    builder.page_command_handler(tavrin::handle_page_command);
    auto app = builder.build(std::move(settings), std::make_unique<tavrin::platform::testing::RecordingBackend>(), {});
    if (!app) die(app.error());
    return std::move(*app);
}

// Runs one store command through the handler and answers what it answered.
tavrin::platform::PageAnswer call(tavrin::platform::App& app, const char* command, Json args) {
    std::optional<tavrin::platform::PageAnswer> answer;
    tavrin::platform::PageCall page_call;
    page_call.command = command;
    page_call.args = std::move(args);
    page_call.webview_label = "main";
    page_call.app = &app;
    page_call.responder = tavrin::platform::Responder(
        [&](tavrin::platform::PageAnswer a) { answer = std::move(a); }, nullptr, nullptr);
    if (!tavrin::handle_page_command(page_call) || !answer) die(std::string(command) + " gave no answer");
    return std::move(*answer);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What cp does for a regular file (read and write through a 128 KiB buffer), then an fsync.
void copy_and_sync(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("cannot open the copy's files");
    std::vector<char> buffer(128 << 10);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) die("read failed");
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w <= 0) die("write failed");
            done += w;
        }
    }
    if (::fsync(out) != 0) die("fsync failed");
    ::close(in);
    ::close(out);
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// The child's part: one save of the database at `source`, holding only what a real call holds
// (the base64 text in the arguments); prints the peak resident set of the process in KiB.
int measure_one_save(const fs::path& source) {
    auto app = make_app();
    std::string text;
    {
        const std::string bytes = read_file(source);
        text = tavrin::platform::base64::encode(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    Json args = {{"data", std::move(text)}};
    // Start the peak count afresh: what the set-up above touched and freed does not count.
    if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
    const long before = status_kib("VmRSS");
    auto answer = call(*app, "db_save", std::move(args));
    if (!answer.ok) die("db_save: " + answer.text);
    std::printf("%ld %ld\n", before, status_kib("VmHWM"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--one-save") == 0) return measure_one_save(argv[2]);

    fs::path folder;
    if (argc > 1) {
        folder = argv[1];
        fs::create_directories(folder);
    } else {
        std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").native();
        if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
        folder = pattern;
    }
    const fs::path data = folder / "data";
    const fs::path source = folder / "source.db";
    ::setenv("TAVRIN_DIR", data.c_str(), 1);

    make_database(source);
    const std::string bytes = read_file(source);
    const std::string text = tavrin::platform::base64::encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    std::printf("database %zu bytes, base64 text %zu bytes, %d rounds each, files in %s\n", bytes.size(), text.size(),
                kRounds, folder.c_str());

    auto app = make_app();
    std::vector<double> save_times, load_times, copy_times;
    for (int round = 0; round < kRounds; ++round) {
        // The arguments are built before the clock starts: the bridge hands them over parsed.
        Json args = {{"data", text}};
        auto start = Clock::now();
        auto saved = call(*app, "db_save", std::move(args));
        save_times.push_back(seconds_since(start));
        if (!saved.ok || saved.text != std::to_string(bytes.size())) die("db_save: " + saved.text);

        start = Clock::now();
        auto loaded = call(*app, "db_load", Json::object());
        load_times.push_back(seconds_since(start));
        if (!loaded.ok || loaded.text.size() != text.size() + 2 || loaded.text.compare(1, text.size(), text) != 0) {
            die("db_load answered other text");
        }
        loaded = {};

        start = Clock::now();
        copy_and_sync(source, folder / "copy.db");
        copy_times.push_back(seconds_since(start));
    }

    const double save = median(save_times), load = median(load_times), copy = median(copy_times);
    const double mib = double(bytes.size()) / (1 << 20);
    std::printf("\n%-34s %9s %9s\n", "operation", "ms", "MiB/s");
    std::printf("%-34s %9.1f %9.1f\n", "db_save (decode, write, fsync)", save * 1e3, mib / save);
    std::printf("%-34s %9.1f %9.1f\n", "db_load (read, encode, JSON)", load * 1e3, mib / load);
    std::printf("%-34s %9.1f %9.1f\n", "cp + fsync of the same file", copy * 1e3, mib / copy);
    std::printf("\ntime against cp + fsync (1.0 = as fast, lower is faster; target for db_save: <= 2.0):\n");
    std::printf("  db_save  %.2f\n", save / copy);
    std::printf("  db_load  %.2f\n", load / copy);

    // The peak of one save, in a process that holds nothing else.
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").native() + "' --one-save '" +
                                source.native() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    long before = 0, peak = 0;
    if (!child || std::fscanf(child, "%ld %ld", &before, &peak) != 2) die("the one-save process failed");
    ::pclose(child);
    const double text_kib = double(text.size()) / 1024;
    std::printf("\npeak resident memory of one save: %.1f MiB, %.2f x the base64 text (target: under about 3)\n",
                double(peak) / 1024, double(peak) / text_kib);
    std::printf("  resident before the call (program, libraries, the text): %.1f MiB\n", double(before) / 1024);

    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
