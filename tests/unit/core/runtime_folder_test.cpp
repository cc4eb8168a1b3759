/*
 * Tests two things: choosing a per-user private runtime folder, and building a folder that holds
 * exactly one module file. user_runtime_folder is expected to try $XDG_RUNTIME_DIR first, then
 * tavrin-<euid> under $TMPDIR, then tavrin-runtime in the cache folder. It accepts only a real
 * directory owned by the user with mode 0700, and tightens the shared folder when that folder is
 * the user's own. folder_with_only must leave a private folder holding only the given file,
 * whatever stood there, without writing or removing anything through links. Cases that hand
 * entries to another uid run only as root.
 */
#include "platform/core/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core_test_support.h"

namespace tavrin::platform::test {
namespace {

namespace fs = std::filesystem;

// Used as owner and group of entries meant to belong to another user.
constexpr uid_t kOtherUser = 65534;

// Hands `path` itself (not what a link points to) to another user; only root can.
bool give_away(const fs::path& path) { return lchown(path.c_str(), kOtherUser, kOtherUser) == 0; }

bool runs_as_root() { return geteuid() == 0; }

// lstat reads the entry itself, so a link reports its own mode. Only permission bits are kept, and
// 0 means the path could not be read.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A temporary folder, a home with its cache folder, and $TMPDIR pointing into it.
class RuntimeFolderTest : public ::testing::Test {
protected:
    // Each test gets fresh TMPDIR, HOME and XDG_CACHE_HOME folders inside root_. XDG_RUNTIME_DIR
    // is cleared so the shared folder is the default answer.
    void SetUp() override {
        fs::create_directories(home_);
        env_.set("TMPDIR", tmp_.string());
        env_.set("HOME", home_.string());
        env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
        env_.unset("XDG_RUNTIME_DIR");
        fs::create_directories(tmp_);
    }

    TempDir root_;
    // Members initialize in declaration order, so root_ exists before these paths are built from
    // it.
    const fs::path tmp_ = root_.path() / "tmp";
    const fs::path home_ = root_.path() / "home";
    // The name carries the effective uid, for example tavrin-1000 for uid 1000.
    const fs::path shared_ = tmp_ / ("tavrin-" + std::to_string(geteuid()));
    const fs::path in_cache_ = home_ / ".cache" / "tavrin-runtime";
    ScopedEnv env_;
};

TEST_F(RuntimeFolderTest, UsesTheSessionFolderOnlyWhenItIsTheUsersOwnWithMode0700) {
    const fs::path session = root_.path() / "session";
    const fs::path link = root_.path() / "link";
    fs::create_directory(session);
    fs::create_directory_symlink(session, link);

    struct Case {
        std::string name;
        std::optional<std::string> runtime;
        mode_t mode;
        bool foreign;
        fs::path expected;
    };
    // Only an absolute path naming the user's own real directory with mode exactly 0700 is used.
    // Any group or other bit, another owner, an unset or relative value, a link to a private
    // folder, or a missing folder all fall back to the shared folder. Whatever is chosen must end
    // with mode 0700.
    const Case cases[] = {
        {"private", session.string(), 0700, false, session},
        {"0755", session.string(), 0755, false, shared_},
        {"0777", session.string(), 0777, false, shared_},
        {"0750", session.string(), 0750, false, shared_},
        {"another user's", session.string(), 0700, true, shared_},
        {"unset", std::nullopt, 0700, false, shared_},
        {"relative", "relative/folder", 0700, false, shared_},
        {"a link to a private folder", link.string(), 0700, false, shared_},
        {"missing", (session / "missing").string(), 0700, false, shared_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Making the folder another user's needs lchown to a foreign uid, which only root can do.
        if (c.foreign && !runs_as_root()) continue;
        chmod(session.c_str(), c.mode);
        // Ownership is reset on every round so a previous foreign case does not carry over.
        ASSERT_EQ(lchown(session.c_str(), c.foreign ? kOtherUser : geteuid(), -1), 0);
        if (c.runtime) {
            env_.set("XDG_RUNTIME_DIR", *c.runtime);
        } else {
            env_.unset("XDG_RUNTIME_DIR");
        }
        auto folder = user_runtime_folder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, c.expected);
        EXPECT_EQ(mode_of(*folder), 0700u);
    }
}

TEST_F(RuntimeFolderTest, MakesTheUsersOwnSharedFolderPrivate) {
    fs::create_directory(shared_);
    // The user's own shared folder at mode 0777 is kept at its path and tightened to 0700 rather
    // than replaced.
    chmod(shared_.c_str(), 0777);
    auto folder = user_runtime_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, shared_);
    EXPECT_EQ(mode_of(shared_), 0700u);
}

TEST_F(RuntimeFolderTest, TakesAFolderInTheCacheWhenAnotherUserHasTheSharedName) {
    const fs::path target = root_.path() / "target";
    fs::create_directory(target);
    chmod(target.c_str(), 0700);
    struct Case {
        std::string name;
        std::function<void()> take;
        bool needs_root;
    };
    // None of these is the user's own real directory at the shared name: another user's folder of
    // either mode, a link owned by anyone, a plain file or a FIFO. Each must send the answer to
    // the cache folder.
    const Case cases[] = {
        {"another user's folder", [&] { fs::create_directory(shared_); chmod(shared_.c_str(), 0700); give_away(shared_); }, true},
        {"another user's folder of mode 0777", [&] { fs::create_directory(shared_); chmod(shared_.c_str(), 0777); give_away(shared_); }, true},
        {"another user's link to a private folder", [&] { fs::create_directory_symlink(target, shared_); give_away(shared_); }, true},
        {"a link", [&] { fs::create_directory_symlink(target, shared_); }, false},
        {"a file", [&] { write_text(shared_, ""); give_away(shared_); }, false},
        {"a FIFO", [&] { mkfifo(shared_.c_str(), 0666); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !runs_as_root()) continue;
        std::error_code ignored;
        // Both candidates are cleared so each case starts from nothing.
        fs::remove_all(shared_, ignored);
        fs::remove_all(home_ / ".cache", ignored);
        c.take();

        auto folder = user_runtime_folder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, in_cache_);
        EXPECT_TRUE(is_private_folder(in_cache_, geteuid()));
        // The cache parent folder is also made 0700.
        EXPECT_EQ(mode_of(home_ / ".cache"), 0700u);
        // What the other user made is left as it was.
        EXPECT_TRUE(fs::symlink_status(shared_).type() != fs::file_type::not_found);
        // The link's target keeps its mode and owner, showing nothing was changed through the
        // link.
        EXPECT_TRUE(is_private_folder(target, geteuid()));
    }
}

TEST_F(RuntimeFolderTest, KeepsTheCacheFolderUnderHomeWithoutXdgCacheHome) {
    // With XDG_CACHE_HOME unset, the cache folder is $HOME/.cache. A file at the shared name
    // forces that fallback.
    env_.unset("XDG_CACHE_HOME");
    write_text(shared_, "");
    auto folder = user_runtime_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home_ / ".cache" / "tavrin-runtime");
}

TEST_F(RuntimeFolderTest, FailsNamingEveryPlaceWhenNoPrivateFolderCanBeHad) {
    // Plain files at both the shared and the cache names leave no candidate, and the error must
    // name both paths.
    write_text(shared_, "");
    fs::create_directories(home_ / ".cache");
    write_text(in_cache_, "");
    auto folder = user_runtime_folder();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("no private runtime folder"), std::string::npos) << folder.error();
    EXPECT_NE(folder.error().find(shared_.string()), std::string::npos) << folder.error();
    EXPECT_NE(folder.error().find(in_cache_.string()), std::string::npos) << folder.error();
}

// ---- a folder that holds one file of the program's ----

const std::string kModule = "the module's bytes";
// Views the characters of the global string as unsigned bytes; the global outlives every span
// taken from it.
std::span<const unsigned char> module_bytes() {
    return {reinterpret_cast<const unsigned char*>(kModule.data()), kModule.size()};
}

// The folder is private to this user and holds the module and nothing else.
void expect_only_the_module(const fs::path& folder) {
    EXPECT_TRUE(is_private_folder(folder, geteuid())) << folder << " mode " << std::oct << mode_of(folder);
    std::set<std::string> names;
    // Collects the top-level names only; any leftover file, subfolder or link shows up as an extra
    // name.
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"module.so"});
    const fs::path file = folder / "module.so";
    // symlink_status makes a link at the module's name fail even when it points to a regular file.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    EXPECT_EQ(read_text(file), kModule);
}

TEST(FolderWithOnly, LeavesOnlyTheProgramsModuleWhateverStoodThere) {
    TempDir runtime;
    const fs::path folder = runtime.path() / "modules";
    const fs::path outside = runtime.path() / "outside";
    auto make_folder = [&](mode_t mode) {
        fs::create_directory(folder);
        chmod(folder.c_str(), mode);
    };
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool needs_root;
    };
    // Each case leaves something different at or inside the folder's place: stray files, hidden
    // files, nested folders, links out to outside/kept.so, a wrong module, a folder at the
    // module's name, a loose mode, another user's folder, a link in place of the folder, or a
    // plain file.
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the module already", [&] {
             make_folder(0700);
             write_text(folder / "module.so", kModule);
         }, false},
        {"other modules and entries", [&] {
             make_folder(0700);
             write_text(folder / "evil.so", "evil");
             write_text(folder / ".hidden.so", "evil");
             fs::create_directories(folder / "sub" / "deeper");
             write_text(folder / "sub" / "deeper" / "x.so", "evil");
             fs::create_symlink(outside / "kept.so", folder / "link.so");
         }, false},
        {"another module at the program's name", [&] {
             make_folder(0700);
             write_text(folder / "module.so", "evil");
         }, false},
        {"a link at the program's name", [&] {
             make_folder(0700);
             fs::create_symlink(outside / "kept.so", folder / "module.so");
         }, false},
        {"a folder at the program's name", [&] {
             fs::create_directories(folder / "module.so" / "inner");
             chmod(folder.c_str(), 0700);
         }, false},
        {"a folder of mode 0777", [&] {
             make_folder(0777);
             write_text(folder / "evil.so", "evil");
         }, false},
        {"another user's folder", [&] {
             make_folder(0777);
             write_text(folder / "evil.so", "evil");
             write_text(folder / "module.so", kModule);
             give_away(folder / "module.so");
             give_away(folder);
         }, true},
        {"a link to a folder", [&] {
             fs::create_symlink(outside, folder);
         }, false},
        {"a file", [&] { write_text(folder, "x"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !runs_as_root()) continue;
        std::error_code ignored;
        // Everything under the runtime folder is removed between cases, then outside/kept.so is
        // written again so each case can check it was left untouched.
        for (const auto& entry : fs::directory_iterator(runtime.path())) fs::remove_all(entry.path(), ignored);
        fs::create_directory(outside);
        write_text(outside / "kept.so", "kept");
        c.prepare();

        // The arguments are the parent folder, the folder name, the file name and the bytes to
        // write; the result is the folder's path.
        auto made = folder_with_only(runtime.path(), "modules", "module.so", module_bytes());
        ASSERT_TRUE(made) << made.error();
        expect_only_the_module(*made);
        // Nothing was written or removed through a link.
        EXPECT_EQ(read_text(outside / "kept.so"), "kept");
    }
}

}  // namespace
}  // namespace tavrin::platform::test
