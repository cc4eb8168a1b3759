/*
 * Tests the process helpers: the os_error_text format, spawn_detached starting a program without a
 * shell, process_arguments, the stack size of the settings thread, TaskRuntime's worker pool, and
 * restart. The restart test runs an app in a child process whose task calls restart. The program
 * started again is this test binary filtered to RestartProbe, which only acts when
 * TAVRIN_RESTART_MARKER is set. It then writes the arguments it received to that file for the
 * parent to compare.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "core_test_support.h"
#include "platform/core/app.h"
#include "platform/core/process.h"
#include "platform/core/task_runtime.h"

namespace tavrin::platform::test {
namespace {

using namespace std::chrono_literals;

TEST(OsErrorText, GivesTheSystemTextAndNumber) {
    // The system's message text is followed by the errno value in parentheses.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(SpawnDetached, StartsWithoutAShellAndReportsAMissingProgram) {
    TempDir dir;
    // A shell would split this name at the space or treat the semicolon as a command separator.
    // The file appearing under this exact name shows the argument reached touch unchanged.
    const auto made = dir.path() / "a b;c";
    ASSERT_TRUE(spawn_detached("touch", {made.string()}));
    // The child is never waited for, so this polls for up to 100 × 20 ms = 2 s.
    for (int i = 0; i < 100 && !std::filesystem::exists(made); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(made));

    auto missing = spawn_detached("/nonexistent/tool", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ProcessArguments, ReadsTheSystemsListWithTheProgramFirst) {
    const auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args.front().find("unit_core"), std::string::npos);
}

// Written by measure_stack on the settings thread and read only after build_on_settings_thread has
// returned.
size_t g_settings_stack = 0;

AppSettings measure_stack(AssetTable) {
    pthread_attr_t attr;
    // Asks for the real stack size of the calling thread. If the query fails, the global stays 0
    // and the check below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &g_settings_stack);
        pthread_attr_destroy(&attr);
    }
    AppSettings settings;
    settings.identifier = "built";
    return settings;
}

TEST(SettingsThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    AppSettings settings = build_on_settings_thread(AssetTable{}, measure_stack);
    EXPECT_EQ(settings.identifier, "built");
    // 8 × 1024 × 1024 = 8388608 bytes is the lower bound.
    EXPECT_GE(g_settings_stack, 8u * 1024 * 1024);
}

TEST(TaskRuntime, RunsTasksOffTheCallingThreadAndDrainsOnDestruction) {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        // Leaving this block destroys the runtime, which must finish all 200 queued tasks first,
        // so ran is exactly 200 afterwards.
        TaskRuntime runtime;
        EXPECT_GE(runtime.worker_count(), 2u);
        EXPECT_LE(runtime.worker_count(), 4u);
        for (int i = 0; i < 200; ++i) {
            runtime.spawn([&] {
                std::this_thread::sleep_for(100us);
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran, 200);
    // No task ran on the thread that spawned them.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// ---- restart ----

// Run only as the program a restart starts: notes the arguments it was started with.
TEST(RestartProbe, NotesItsArguments) {
    const char* marker = std::getenv("TAVRIN_RESTART_MARKER");
    // In an ordinary test run the variable is unset, so this probe skips and does nothing.
    if (!marker) GTEST_SKIP() << "started by the restart test only";
    std::string text;
    for (const auto& arg : process_arguments()) text += arg + "\n";
    const std::string part = std::string(marker) + ".part";
    // The file is written under a .part name and then renamed, so the waiting parent never reads
    // half of it.
    write_text(part, text);
    std::filesystem::rename(part, marker);
}

// restart is called from a worker task, not the loop thread; the function itself returns at once.
std::expected<void, std::string> restart_from_a_worker(AppHandle app) {
    app.spawn_task([app] { app.restart(); });
    return {};
}

TEST(Restart, StartsTheProgramAgainWithTheOldArgumentsAndEndsWithZero) {
    TempDir dir;
    const auto marker = dir.path() / "args";
    ScopedEnv env;
    env.set("TAVRIN_RESTART_MARKER", marker.string());

    // The child starts with a fake program path. The restarted process must run the real
    // executable with the remaining argument kept, and the child must still exit with 0.
    const int status =
        run_in_child(restart_from_a_worker, {"/old/program/path", "--gtest_filter=RestartProbe.*"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Polls for up to 200 × 50 ms = 10 s for the restarted process to write its marker.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_text(marker), own_executable_path()->string() + "\n--gtest_filter=RestartProbe.*\n");
}

}  // namespace
}  // namespace tavrin::platform::test
