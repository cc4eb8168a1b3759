/*
 * Tests how data_folder picks the data folder, and how database_path, open_data_folder,
 * part_file_path, copy_file_path and display_form work from it. TAVRIN_DIR is used untrimmed when
 * it is valid UTF-8 holding something besides white space. Otherwise the known Documents folder is
 * used, then home, each with Tavrin appended. With neither folder known, every caller and the four
 * page commands answer the same error. data_folder only computes a path, while database_path and
 * open_folder create it with its parents and report a failure with the OS error.
 */
#include "store/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "store/page_commands.h"
#include "store_fixture.h"

namespace tavrin::store_test {
namespace {

using DataFolderTest = StoreTest;

TEST_F(DataFolderTest, TakesTavrinDirWhenUsableElseDocuments) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool used;   // the value itself, untrimmed; else Documents/Tavrin
    };
    // Values holding anything besides white space, such as "relative dir", are taken as they are,
    // even when relative or padded. Invalid or cut-off UTF-8, and text of white space alone
    // (Unicode spaces included), fall back to Documents.
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"spaces only", "   ", false},
        {"Unicode white space only", "\t\u00a0\u2003\u3000\u2029\n", false},
        {"invalid UTF-8", (root() / "bad\xff").native(), false},
        {"truncated sequence", (root() / "bad\xd0").native(), false},
        {"plain", (root() / "plain").native(), true},
        {"padded", "  " + (root() / "padded").native() + " \u00a0", true},
        {"relative", "relative dir", true},
        {"non-ASCII", (root() / "заметки").native(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            env_.set("TAVRIN_DIR", *c.value);
        } else {
            env_.unset("TAVRIN_DIR");
        }
        auto folder = data_folder(app());
        ASSERT_TRUE(folder) << folder.error();
        // For "padded" the expected path keeps its leading and trailing spaces, showing that the
        // value is not trimmed.
        EXPECT_EQ(*folder, c.used ? fs::path(*c.value) : documents() / "Tavrin");
    }
    // Six of the cases chose the Documents fallback, yet the folder was never created.
    EXPECT_FALSE(fs::exists(documents() / "Tavrin")) << "data_folder creates nothing";
}

TEST_F(DataFolderTest, FallsBackToHomeThenFails) {
    env_.unset("TAVRIN_DIR");
    // use_known_folders takes Documents then home; with Documents unknown the home folder is used.
    use_known_folders({std::nullopt, home()});
    auto folder = data_folder(app());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home() / "Tavrin");

    use_known_folders({std::nullopt, std::nullopt});
    const std::string expected = "не нашёл домашнюю папку: unknown path";
    EXPECT_EQ(data_folder(app()).error(), expected);
    EXPECT_EQ(database_path(app()).error(), expected);
    EXPECT_EQ(open_data_folder(app()).error(), expected);
    // Each command fails with that text, db_load included, even though it otherwise creates the
    // folder.
    for (const char* command : {"db_load", "db_where", "db_aside", "open_folder"}) {
        SCOPED_TRACE(command);
        auto result = call(command, {{"tag", "x"}});
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text(), expected);
    }
}

TEST_F(DataFolderTest, DatabasePathCreatesTheFolderWithItsParents) {
    env_.set("TAVRIN_DIR", (root() / "a" / "b" / "c").native());
    auto db = database_path(app());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(*db, root() / "a" / "b" / "c" / "tavrin.db");
    EXPECT_TRUE(fs::is_directory(root() / "a" / "b" / "c"));
    // database_path makes the folder but not the database file itself.
    EXPECT_FALSE(fs::exists(*db));
    // A folder that is there already is fine.
    EXPECT_TRUE(database_path(app()));
}

TEST_F(DataFolderTest, FileInPlaceOfTheFolderFailsButTheBrowserStillStarts) {
    // A fake browser on PATH records the argument it was started with.
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    const fs::path record = root() / "opened";
    // The script writes a .tmp file and renames it, so the polling below never reads a
    // half-written record.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > " + record.native() + ".tmp && mv " +
                                     record.native() + ".tmp " + record.native() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The fake folder comes first on PATH, so its xdg-open is found before any other.
    env_.set("PATH", bin.native() + ":/usr/bin:/bin");

    write_file(data_dir(), "not a folder");
    // data_dir() is now a file, so creating it fails with EEXIST (17).
    const std::string expected = "не создать папку " + data_dir().native() + ": File exists (os error 17)";
    EXPECT_EQ(database_path(app()).error(), expected);
    EXPECT_EQ(call("db_where").text(), expected);

    // A file standing where a parent folder should be.
    env_.set("TAVRIN_DIR", (data_dir() / "inner").native());
    // ENOTDIR (20), because a component of the path is a file.
    EXPECT_EQ(database_path(app()).error(),
              "не создать папку " + (data_dir() / "inner").native() + ": Not a directory (os error 20)");

    // Although the folder cannot be made, open_data_folder reports success and starts the browser
    // on the path.
    auto opened = open_data_folder(app());
    ASSERT_TRUE(opened) << opened.error();
    // Waits up to 500 × 10 ms = 5 s for the script, since the launch does not wait for it to
    // finish.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(record), (data_dir() / "inner").native());
}

TEST_F(DataFolderTest, OpenFolderCreatesTheFolderAndReportsAMissingBrowser) {
    const fs::path empty_bin = root() / "empty-bin";
    fs::create_directories(empty_bin);
    env_.set("PATH", empty_bin.native());
    auto result = call("open_folder");
    EXPECT_TRUE(result.handled);
    // With an empty PATH the browser is not found, ENOENT (2), yet the folder was created before
    // the launch failed.
    EXPECT_EQ(result.text(), "не открыть проводник: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(data_dir()));
}

TEST(PartFilePath, ReplacesTheExtension) {
    // The name always ends in .db.part: an existing .db is replaced, a name with no extension
    // gains .db, and a dot in the parent is ignored. A name that is only ".db" counts as a stem,
    // giving .db.db.part.
    EXPECT_EQ(part_file_path("/d/tavrin.db"), fs::path("/d/tavrin.db.part"));
    EXPECT_EQ(part_file_path("/d.x/tavrin"), fs::path("/d.x/tavrin.db.part"));
    EXPECT_EQ(part_file_path("/d/.db"), fs::path("/d/.db.db.part"));
}

TEST(CopyFilePath, CleansTheTag) {
    const std::string fifty(50, 'a');
    std::string cyrillic;
    // 45 two-byte letters make 90 bytes; the cut keeps 40 letters, which is 80 bytes.
    for (int i = 0; i < 45; ++i) cyrillic += "ж";
    struct Case {
        std::string tag, name;
    };
    // Letters (Alphabetic marks included) and numbers of any kind are kept. Each other code point,
    // including _, ., /, \, NUL, emoji and non-alphabetic marks, becomes '-', and at most 40 code
    // points are kept. For example "../x" gives "---x", and the empty tag leaves just
    // "tavrin-.db".
    const Case cases[] = {
        {"отчёт май 2024/1", "tavrin-отчёт-май-2024-1.db"},
        {"", "tavrin-.db"},
        {fifty, "tavrin-" + fifty.substr(0, 40) + ".db"},
        // Scalar values are counted, not bytes.
        {cyrillic, "tavrin-" + cyrillic.substr(0, 80) + ".db"},
        {"x\u00b2", "tavrin-x\u00b2.db"},     // superscript two: No
        {"\u216b", "tavrin-\u216b.db"},        // Roman numeral twelve: Nl
        {"\u0663\u00bd", "tavrin-\u0663\u00bd.db"},  // Arabic-Indic three (Nd), one half (No)
        {"\u0345", "tavrin-\u0345.db"},        // a combining mark that is Alphabetic
        {"\u0301", "tavrin--.db"},             // a combining mark that is not
        {"_", "tavrin--.db"},
        {".", "tavrin--.db"},
        {"\\", "tavrin--.db"},
        {"../x", "tavrin----x.db"},
        {"/", "tavrin--.db"},
        {std::string("a\0b", 3), "tavrin-a-b.db"},
        {"😀", "tavrin--.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const fs::path copy = copy_file_path("/data/Tavrin/tavrin.db", c.tag);
        EXPECT_EQ(copy.parent_path(), fs::path("/data/Tavrin"));
        EXPECT_EQ(copy.filename().native(), c.name);
    }
}

TEST(DisplayForm, ReplacesEachMaximalInvalidSequence) {
    EXPECT_EQ(display_form("/a/отчёт"), "/a/отчёт");
    // Each maximal invalid sequence becomes one U+FFFD: two stray bytes give two replacements,
    // while a cut-off three-byte sequence gives one.
    EXPECT_EQ(display_form("/a\xff\xfe/b"), "/a\uFFFD\uFFFD/b");
    EXPECT_EQ(display_form("/a\xe2\x82/b"), "/a\uFFFD/b");
}

}  // namespace
}  // namespace tavrin::store_test
