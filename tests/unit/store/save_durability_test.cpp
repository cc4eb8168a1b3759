// A save replaces the database whole or not at all: a process killed in the middle of a save, or
// a save that cannot be written, leaves one complete database behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "store/data_folder.h"
#include "store_fixture.h"

#include "common/small_file_system.h"

namespace tavrin::store_test {
namespace {

using test::SmallFileSystem;

using SaveDurabilityTest = StoreTest;

TEST_F(SaveDurabilityTest, KilledSaverLeavesOneWholeVersion) {
    const std::string versions[] = {make_database(root() / "scratch", 200, 1),
                                    make_database(root() / "scratch", 800, 2)};
    const std::string texts[] = {to_base64(versions[0]), to_base64(versions[1])};
    ASSERT_NE(versions[0].size(), versions[1].size());
    ASSERT_TRUE(save(texts[0]).ok());

    // Kill moments spread over a few saves: measure how long one takes here.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(save(texts[i % 2]).ok());
    const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start) / 4;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int64_t> delay(0, 2 * one_save.count() + 1000);

    constexpr int kRounds = 300;
    int seen[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        // The child reports each finished save, so every round kills after its first one,
        // however slow the machine is: both versions then turn up across the rounds.
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saved[0]);
            for (int i = round;; ++i) {
                if (!save(texts[i % 2]).ok()) ::_exit(3);
                const char done = 1;
                if (::write(saved[1], &done, 1) != 1) ::_exit(4);
            }
        }
        ::close(saved[1]);
        char first = 0;
        ASSERT_EQ(::read(saved[0], &first, 1), 1) << "the saver ended before its first save";
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(saved[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own, status " << status;

        const std::string now = read_file(database());
        const int which = now == versions[0] ? 0 : now == versions[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "round " << round << ": tavrin.db is no saved version (" << now.size() << " bytes)";
        ++seen[which];
        ASSERT_EQ(integrity_of(database()), "ok") << "round " << round;
    }
    // Both versions turned up, so kills did land between saves of either kind.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST_F(SaveDurabilityTest, UnwritablePartFileKeepsTheOldDatabase) {
    const std::string old_db = make_database(root() / "scratch", 100, 1);
    ASSERT_TRUE(save(to_base64(old_db)).ok());
    const fs::path part = part_file_path(database());
    fs::create_directory(part);

    auto failed = save(to_base64(make_database(root() / "scratch", 200, 2)));
    EXPECT_EQ(failed.text(), "не записать " + part.native() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(database()), old_db);
}

TEST_F(SaveDurabilityTest, FullFileSystemKeepsTheOldDatabase) {
    const fs::path small = root() / "small";
    SmallFileSystem file_system(small, "1m");
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    env_.set("TAVRIN_DIR", small.native());

    const std::string old_db = make_database(root() / "scratch", 500, 1);
    const std::string big_db = make_database(root() / "scratch", 20000, 2);
    ASSERT_LT(old_db.size(), 256u * 1024);
    ASSERT_GT(big_db.size(), 1024u * 1024);
    ASSERT_TRUE(save(to_base64(old_db)).ok());

    auto failed = save(to_base64(big_db));
    EXPECT_EQ(failed.text(),
              "не записать " + (small / "tavrin.db.part").native() + ": No space left on device (os error 28)");
    EXPECT_EQ(read_file(small / "tavrin.db"), old_db);
    EXPECT_EQ(integrity_of(small / "tavrin.db"), "ok");

    // The part file left behind is emptied and rewritten by the next save.
    const std::string next_db = make_database(root() / "scratch", 400, 3);
    ASSERT_TRUE(save(to_base64(next_db)).ok());
    EXPECT_EQ(read_file(small / "tavrin.db"), next_db);
    EXPECT_FALSE(fs::exists(small / "tavrin.db.part"));
}

}  // namespace
}  // namespace tavrin::store_test
