// The files of the data folder: who may read them, what the store writes into and reads from,
// what a full disk leaves of a copy, and two processes saving into one folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "common/small_file_system.h"
#include "store/data_folder.h"
#include "store_fixture.h"

namespace tavrin::store_test {
namespace {

using test::SmallFileSystem;
using namespace std::chrono_literals;

using StoreFilesTest = StoreTest;

// Sets the process's umask for its life.
class UmaskGuard {
public:
    // umask returns the previous mask, which the destructor puts back; copying is deleted so the
    // mask is restored only once.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// The permission bits of what stands at `path` (not followed), or -1.
int mode_of(const fs::path& path) {
    struct stat st;
    // 07777 keeps the permission, setuid, setgid and sticky bits; lstat reports a symlink itself,
    // not its target.
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool is_regular(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The set of entry names in folder (directory_iterator skips . and ..), so folder contents can be
// compared whole.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
    return names;
}

// Runs `body` in a child process and answers the text it gives, or "(timed out)" when it has
// not ended within a few seconds: a call that blocks the loop thread fails the test rather
// than hanging it.
std::string in_child(const std::function<std::string()>& body) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // The child runs body and sends its whole text through the pipe, exiting 1 if the write
        // came up short.
        const std::string text = body();
        const bool sent = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    // Polls every 10 ms with WNOHANG until the child ends or 10 s pass.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(out[0]);
            // On a time-out the child is killed and reaped before returning, so no process is left
            // behind.
            return "(timed out)";
        }
        std::this_thread::sleep_for(10ms);
    }
    std::string text;
    char buffer[4096];
    // The output is read only after the child has exited, up to end of file.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    return text;
}

TEST_F(StoreFilesTest, FoldersAndFilesTheProgramMakesAreTheUsersAlone) {
    // Under umask 022, folders would default to 0755 and files to 0644, so the 0700 and 0600
    // checks show that the store sets the modes itself.
    UmaskGuard umask(022);
    const fs::path data = root() / "a" / "b" / "data";
    env_.set("TAVRIN_DIR", data.native());
    const std::string db = make_database(root() / "scratch", 50, 1);
    ASSERT_TRUE(save(to_base64(db)).ok());
    // Every folder the save created, parents included, is 0700.
    for (const fs::path& folder : {root() / "a", root() / "a" / "b", data}) EXPECT_EQ(mode_of(folder), 0700) << folder;
    EXPECT_EQ(mode_of(data / "tavrin.db"), 0600);
    ASSERT_TRUE(call("db_aside", {{"tag", "keep"}}).ok());
    EXPECT_EQ(mode_of(data / "tavrin-keep.db"), 0600);

    // A database left readable by others is the user's alone after the next save.
    ASSERT_EQ(::chmod((data / "tavrin.db").c_str(), 0644), 0);
    ASSERT_TRUE(save(to_base64(db)).ok());
    EXPECT_EQ(mode_of(data / "tavrin.db"), 0600);

    // A folder that is there keeps its mode; the part file a failed save leaves is the user's.
    const fs::path existing = root() / "existing";
    // A folder named tavrin.db makes the save fail at the rename, after the part file has been
    // written.
    fs::create_directories(existing / "tavrin.db");
    ASSERT_EQ(::chmod(existing.c_str(), 0751), 0);
    env_.set("TAVRIN_DIR", existing.native());
    EXPECT_EQ(save(to_base64(db)).text(),
              "не переименовать в " + (existing / "tavrin.db").native() + ": Is a directory (os error 21)");
    // An existing folder keeps its 0751; only folders the store creates get 0700.
    EXPECT_EQ(mode_of(existing), 0751);
    EXPECT_EQ(mode_of(existing / "tavrin.db.part"), 0600);
}

TEST_F(StoreFilesTest, WhateverStandsAtThePartPathIsReplacedNotWrittenThrough) {
    const fs::path part = part_file_path(database());
    const fs::path outside = root() / "outside";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Four things may stand at the part path: a symlink to a file, a symlink to nothing, a FIFO
    // and a read-only file. Each time the save must leave a new regular file in place of it, so
    // nothing outside the folder is written or created.
    const Case cases[] = {
        {"symlink to a file", [&] { write_file(outside, "not the notes"); fs::create_symlink(outside, part); }},
        {"symlink to nothing", [&] { fs::create_symlink(outside, part); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
        {"part file of another process, read-only", [&] {
             write_file(part, std::string(100000, 'x'));
             ASSERT_EQ(::chmod(part.c_str(), 0444), 0);
         }},
    };
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder and no outside file.
        fs::remove_all(data_dir());
        fs::remove(outside);
        fs::create_directories(data_dir());
        c.make();
        const bool had_outside = fs::exists(outside);
        const std::string db = make_database(root() / "scratch", 40, ++seed);
        EXPECT_EQ(in_child([&] { return save(to_base64(db)).text(); }), std::to_string(db.size()));
        EXPECT_TRUE(is_regular(database()));
        EXPECT_TRUE(read_file(database()) == db);
        EXPECT_EQ(mode_of(database()), 0600);
        // symlink_status is used so that a leftover dangling link would still count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        if (had_outside) {
            EXPECT_TRUE(read_file(outside) == "not the notes") << "the link's target was written";
        } else {
            EXPECT_FALSE(fs::exists(outside)) << "the link's target was created";
        }
    }
}

TEST_F(StoreFilesTest, OnlyARegularDatabaseFileIsReadOrCopied) {
    const std::string db = make_database(root() / "scratch", 40, 1);
    const fs::path elsewhere = root() / "elsewhere.db";
    write_file(elsewhere, db);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // A symlink, a FIFO or a socket at the database path is refused by db_load and db_aside with
    // "not a regular file", and no copy or part file appears. A save then puts a regular file
    // there.
    const Case cases[] = {
        {"symlink to a database", [&] { fs::create_symlink(elsewhere, database()); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(database().c_str(), 0600), 0); }},
        {"socket", [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path has a fixed size, so a longer path could not be bound.
             ASSERT_LT(database().native().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, database().c_str());
             // bind creates the socket file at the database path, and it stays there after the
             // descriptor is closed.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    const std::string db_text = database().native();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        c.make();
        // in_child keeps a blocked read of the FIFO from hanging the test.
        EXPECT_EQ(in_child([&] { return call("db_load").text(); }), "не прочитать " + db_text + ": not a regular file");
        EXPECT_EQ(in_child([&] { return call("db_aside", {{"tag", "x"}}).text(); }),
                  "не скопировать: not a regular file");
        EXPECT_FALSE(fs::exists(data_dir() / "tavrin-x.db"));
        EXPECT_FALSE(fs::exists(data_dir() / "tavrin-x.db.part"));
        // A save replaces it with a file.
        EXPECT_EQ(in_child([&] { return save(to_base64(db)).text(); }), std::to_string(db.size()));
        EXPECT_TRUE(is_regular(database()));
    }
    // The symlink's target still holds the database it was written with, so no save wrote through
    // the link.
    EXPECT_TRUE(read_file(elsewhere) == db);
}

TEST_F(StoreFilesTest, ACopyIsNeverWrittenThroughASymlink) {
    const std::string db = make_database(root() / "scratch", 40, 1);
    ASSERT_TRUE(save(to_base64(db)).ok());
    const fs::path outside = root() / "outside";
    write_file(outside, "not the notes");
    const fs::path copy = data_dir() / "tavrin-x.db";
    // One link points at an existing file and one at nothing; both stand at copy names.
    fs::create_symlink(outside, copy);
    fs::create_symlink(root() / "nothing", data_dir() / "tavrin-y.db");

    // db_aside answers the link's path but leaves a new regular file there: the target keeps its
    // text and the missing target is not created.
    EXPECT_EQ(call("db_aside", {{"tag", "x"}}).text(), json_string(copy.native()));
    EXPECT_EQ(call("db_aside", {{"tag", "y"}}).text(), json_string((data_dir() / "tavrin-y.db").native()));
    EXPECT_TRUE(read_file(outside) == "not the notes") << "the link's target was written";
    EXPECT_FALSE(fs::exists(root() / "nothing"));
    for (const char* name : {"tavrin-x.db", "tavrin-y.db"}) {
        EXPECT_TRUE(is_regular(data_dir() / name)) << name;
        EXPECT_TRUE(read_file(data_dir() / name) == db) << name;
    }
    // No part file or other leftover remains in the folder.
    EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"tavrin.db", "tavrin-x.db", "tavrin-y.db"}));
}

TEST_F(StoreFilesTest, ACopyThatFailsOnAFullDiskKeepsTheEarlierCopyWhole) {
    const fs::path small = root() / "small";
    SmallFileSystem file_system(small, "1m");
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    env_.set("TAVRIN_DIR", small.native());

    const std::string old_db = make_database(root() / "scratch", 300, 1);
    const std::string new_db = make_database(root() / "scratch", 1200, 2);
    // The sizes are chosen so that the old database fits in the 128 KiB left free later, while the
    // new one does not.
    ASSERT_LT(old_db.size(), 128u * 1024);
    ASSERT_GT(new_db.size(), 256u * 1024);
    ASSERT_LT(new_db.size(), 448u * 1024);
    ASSERT_TRUE(save(to_base64(old_db)).ok());
    // tavrin-keep.db holds the old database, and tavrin.db then holds the new one.
    ASSERT_TRUE(call("db_aside", {{"tag", "keep"}}).ok());
    ASSERT_TRUE(save(to_base64(new_db)).ok());

    // Leave room for less than the new database.
    struct statvfs room;
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    // Free blocks for an unprivileged user times the fragment size gives the free bytes; the
    // filler takes all but 128 KiB, less than new_db needs.
    const uint64_t free_bytes = uint64_t(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free_bytes, 128u * 1024);
    write_file(small / "filler", std::string(free_bytes - 128 * 1024, 'f'));

    const std::string full = "не скопировать: No space left on device (os error 28)";
    // The failed copy leaves the earlier keep copy whole, as the integrity check shows. A failed
    // new tag leaves no file behind, as the name set shows.
    EXPECT_EQ(call("db_aside", {{"tag", "keep"}}).text(), full);
    EXPECT_TRUE(read_file(small / "tavrin-keep.db") == old_db) << "the earlier copy changed";
    EXPECT_EQ(integrity_of(small / "tavrin-keep.db"), "ok");
    EXPECT_EQ(call("db_aside", {{"tag", "fresh"}}).text(), full);
    EXPECT_EQ(names_in(small), (std::set<std::string>{"filler", "tavrin.db", "tavrin-keep.db"}));

    // With room again, the same tag copies the new database over the earlier copy.
    fs::remove(small / "filler");
    ASSERT_TRUE(call("db_aside", {{"tag", "keep"}}).ok());
    EXPECT_TRUE(read_file(small / "tavrin-keep.db") == new_db);
    EXPECT_EQ(names_in(small), (std::set<std::string>{"tavrin.db", "tavrin-keep.db"}));
}

TEST_F(StoreFilesTest, ASaveWaitsWhileAnotherProcessSavesIntoTheFolder) {
    fs::create_directories(data_dir());
    // What another instance's save holds while it writes: a lock on the folder.
    const int other = ::open(data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    const std::string db = make_database(root() / "scratch", 40, 1);
    auto saved = std::async(std::launch::async, [&] { return save(to_base64(db)).text(); });
    // A save that ends within 300 ms did not wait for the lock; the descriptor is closed before
    // FAIL ends the test.
    if (saved.wait_for(300ms) != std::future_status::timeout) {
        ::close(other);
        FAIL() << "the save went on while the folder was locked: " << saved.get();
    }
    // While waiting, the save has created neither the part file nor the database.
    EXPECT_FALSE(fs::exists(part_file_path(database())));
    EXPECT_FALSE(fs::exists(database()));
    ::close(other);
    // Releasing the lock lets the waiting save finish and answer its byte count.
    EXPECT_EQ(saved.get(), std::to_string(db.size()));
    EXPECT_TRUE(read_file(database()) == db);
}

TEST_F(StoreFilesTest, TwoProcessesSavingIntoOneFolderTakeTurnsAndAreToldTheTruth) {
    // Two savers, two versions each, big enough for their writes to overlap.
    std::vector<std::string> versions, texts;
    for (int seed = 1; seed <= 4; ++seed) {
        // Four distinct versions, two for each saver: saver 0 writes versions 0 and 1, saver 1
        // writes versions 2 and 3.
        versions.push_back(make_database(root() / "scratch", 2000 + 500 * seed, seed));
        texts.push_back(to_base64(versions.back()));
    }
    ASSERT_TRUE(save(texts[0]).ok());
    constexpr int kSaves = 12;

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t savers[2];
    for (int who = 0; who < 2; ++who) {
        savers[who] = ::fork();
        ASSERT_GE(savers[who], 0);
        if (savers[who] == 0) {
            ::close(go[1]);
            char start;
            // Both children block in read until the parent closes the write end, so they start
            // together when read returns 0; a byte read or an error exits with 100.
            if (::read(go[0], &start, 1) != 0) ::_exit(100);
            // Exit status: how many saves were not answered with their own length.
            int wrong = 0;
            for (int i = 0; i < kSaves; ++i) {
                // v alternates between 2*who and 2*who+1. The last save, i = 11, is odd, so saver
                // 0 ends with version 1 and saver 1 with version 3.
                const int v = 2 * who + i % 2;
                // Each save must be answered with its own version's length, never the other
                // saver's.
                if (save(texts[v]).text() != std::to_string(versions[v].size())) ++wrong;
            }
            ::_exit(wrong);
        }
    }
    ::close(go[0]);
    ::close(go[1]);  // both start now

    // Meanwhile the database is always one whole version.
    int torn = 0;
    // The parent reads the database over and over while any saver runs; each read must equal one
    // of the four versions.
    for (int running = 2; running > 0;) {
        const std::string now = read_file(database());
        if (std::find(versions.begin(), versions.end(), now) == versions.end()) ++torn;
        for (pid_t& saver : savers) {
            int status = 0;
            // A reaped saver is set to 0 so it is not waited for again.
            if (saver > 0 && ::waitpid(saver, &status, WNOHANG) == saver) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "saves answered wrongly: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                saver = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "reads of the database that were no saved version";
    // The last save of one of them is what stays.
    const std::string last = read_file(database());
    // Whichever saver finished last leaves its final version, 1 or 3.
    EXPECT_TRUE(last == versions[1] || last == versions[3]);
    EXPECT_FALSE(fs::exists(part_file_path(database())));
}

}  // namespace
}  // namespace tavrin::store_test
