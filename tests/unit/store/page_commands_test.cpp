/*
 * Tests the page commands db_save, db_load, db_where, db_aside and open_folder as the page reaches
 * them through call. db_save takes only strict, padded base64 of at least 16 bytes whose first 15
 * bytes are "SQLite format 3". It writes them to tavrin.db through the part file and answers the
 * byte count. db_load answers the file as a JSON string of base64, or null when there is none.
 * Arguments are checked before any command touches the disk, names must match exactly, and the two
 * update commands are answered from a task rather than on the caller's thread.
 */
#include "store/page_commands.h"

#include <gtest/gtest.h>

#include "common/long_args.h"
#include "store/data_folder.h"
#include "store_fixture.h"

namespace tavrin::store_test {
using testing_support::sealed_argument;

namespace {

using PageCommandsTest = StoreTest;

// "SQLite format 3" and a NUL: the shortest text that passes the header test.
constexpr const char* kHeader16 = "U1FMaXRlIGZvcm1hdCAzAA==";

TEST_F(PageCommandsTest, DbSaveRefusesTextThatIsNotCanonicalBase64OrNotADatabase) {
    const std::string parse = "не разобрать данные: ";
    const std::string refusal = "это не файл базы, запись отменена";
    struct Case {
        const char* name;
        std::string text, answer;
    };
    // Decoder errors give the byte as a decimal number and its offset: 10 is a line feed at offset
    // 8, and 61 is '=' at offset 4. Only canonical text passes: no white space, no URL-safe
    // symbols, exact padding, and no stray low bits in the last symbol. Text that decodes but
    // lacks the header is refused with the separate refusal text.
    const Case cases[] = {
        {"line break", "U1FMaXRl\nIGZvcm1hdCAzAA==", parse + "Invalid symbol 10, offset 8."},
        {"CR LF", "U1FMaXRl\r\nIGZvcm1hdCAzAA==", parse + "Invalid symbol 13, offset 8."},
        {"space", "U1FMaXRl IGZvcm1hdCAzAA==", parse + "Invalid symbol 32, offset 8."},
        {"URL-safe symbol", "U1FMaXRl-GZvcm1hdCAzAA==", parse + "Invalid symbol 45, offset 8."},
        {"\"=\" inside", "U1FM=XRlIGZvcm1hdCAzAA==", parse + "Invalid symbol 61, offset 4."},
        {"fill cut off", "U1FMaXRlIGZvcm1hdCAzAA", parse + "Invalid padding"},
        {"fill cut short", "U1FMaXRlIGZvcm1hdCAzAA=", parse + "Invalid padding"},
        {"too much fill", "U1FMaXRlIGZvcm1hdCAzAA===", parse + "Invalid padding"},
        {"one symbol too many", "U1FMaXRlIGZvcm1hdCAzA", parse + "Invalid input length: 21"},
        {"one symbol too many, filled", "U1FMaXRlIGZvcm1hdCAzA===", parse + "Invalid symbol 61, offset 21."},
        {"bad last symbol", "U1FMaXRlIGZvcm1hdCAzAB==", parse + "Invalid last symbol 66, offset 21."},
        {"empty", "", refusal},
        {"15 bytes: the header text alone", to_base64("SQLite format 3"), refusal},
        {"other header", to_base64(std::string("SQLite format 4\0", 16)), refusal},
        {"header in lower case", to_base64(std::string("sqlite format 3\0", 16)), refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = save(c.text);
        EXPECT_TRUE(result.handled);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text(), c.answer);
        EXPECT_FALSE(fs::exists(data_dir())) << "nothing is created";
    }
}

TEST_F(PageCommandsTest, HeaderTestLooksAtTheFirstFifteenOfSixteenBytes) {
    // The sixteenth byte is not looked at: NUL, 'x' and 0xff all pass, and each is stored and
    // loaded back unchanged.
    for (char last : {'\0', 'x', '\xff'}) {
        const std::string bytes = std::string("SQLite format 3") + last;
        auto saved = save(to_base64(bytes));
        ASSERT_TRUE(saved.ok()) << saved.text();
        EXPECT_EQ(saved.text(), "16");
        EXPECT_EQ(read_file(database()), bytes);
        EXPECT_EQ(call("db_load").text(), json_string(to_base64(bytes)));
    }
    EXPECT_EQ(save(kHeader16).text(), "16");

    // db_load applies a header test too: a 15-byte file, or 4096 bytes of 'x', is refused with a
    // message naming the file.
    write_file(database(), "SQLite format 3");
    auto loaded = call("db_load");
    EXPECT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.text(), "файл " + database().native() + " не похож на базу Tavrin");
    write_file(database(), std::string(4096, 'x'));
    EXPECT_EQ(call("db_load").text(), "файл " + database().native() + " не похож на базу Tavrin");
}

TEST_F(PageCommandsTest, SaveThenLoadGivesTheSameTextAndLeavesNoPartFile) {
    // With no database file, db_load answers the JSON null.
    EXPECT_EQ(call("db_load").text(), "null");
    EXPECT_TRUE(fs::is_directory(data_dir())) << "db_load creates the data folder";

    for (int seed : {1, 2}) {
        // Two different databases are saved in turn, the second replacing the first.
        const std::string db = make_database(root() / "scratch", 300 * seed, seed);
        const std::string text = to_base64(db);
        auto saved = save(text);
        ASSERT_TRUE(saved.ok()) << saved.text();
        // The answer is the decoded byte count as decimal text.
        EXPECT_EQ(saved.text(), std::to_string(db.size()));
        EXPECT_FALSE(fs::exists(part_file_path(database())));
        EXPECT_EQ(read_file(database()), db);
        auto loaded = call("db_load");
        ASSERT_TRUE(loaded.ok()) << loaded.text();
        EXPECT_TRUE(loaded.text() == json_string(text)) << "the answer differs from the saved text";
    }
}

// A database of many pieces, passed as the bridge passes long strings: saved, loaded back the
// same; broken text of that length writes nothing; a long tag is read like a short one.
TEST_F(PageCommandsTest, LongStringArgumentsAreReadInPieces) {
    const std::string db = make_database(root() / "scratch", 6000, 3);
    // Over 1 MiB, so the base64 text crosses many pieces when read through sealed_argument.
    ASSERT_GT(db.size(), size_t(1) << 20) << "the database should span many pieces";
    const std::string text = to_base64(db);

    std::string broken = text;
    // The line feed's offset is counted from the start of the whole text (size / 2), not from the
    // start of the piece it lies in.
    broken[broken.size() / 2] = '\n';
    // The JSON argument is null; the value comes from the sealed long argument of the same name.
    EXPECT_EQ(call("db_save", {{"data", nullptr}}, sealed_argument("data", broken)).text(),
              "не разобрать данные: Invalid symbol 10, offset " + std::to_string(broken.size() / 2) + ".");
    EXPECT_FALSE(fs::exists(part_file_path(database())));
    EXPECT_FALSE(fs::exists(database()));

    auto saved = call("db_save", {{"data", nullptr}}, sealed_argument("data", text));
    ASSERT_TRUE(saved.ok()) << saved.text();
    EXPECT_EQ(saved.text(), std::to_string(db.size()));
    EXPECT_TRUE(read_file(database()) == db);
    EXPECT_FALSE(fs::exists(part_file_path(database())));
    auto loaded = call("db_load");
    ASSERT_TRUE(loaded.ok()) << loaded.text();
    // long_string marks an answer that is sent back in pieces as well.
    ASSERT_TRUE(loaded.answer->long_string) << "a database is answered as a long string";
    EXPECT_TRUE(loaded.text() == json_string(text)) << "the answer differs from the saved text";

    const std::string tag(5000, 'a');
    auto aside = call("db_aside", {{"tag", nullptr}}, sealed_argument("tag", tag));
    ASSERT_TRUE(aside.ok()) << aside.text();
    // A 5000-character tag read in pieces is cut to 40 characters, as a short one would be.
    EXPECT_EQ(aside.text(), json_string((data_dir() / ("tavrin-" + tag.substr(0, 40) + ".db")).native()));
}

TEST_F(PageCommandsTest, DbWhereAnswersTheLocationInOrder) {
    auto where = call("db_where");
    ASSERT_TRUE(where.ok()) << where.text();
    // The text is compared whole, so the order of the keys folder, file, exists, size and version
    // is part of what db_where answers.
    EXPECT_EQ(where.text(), "{\"folder\":\"" + data_dir().native() + "\",\"file\":\"" + database().native() +
                                "\",\"exists\":false,\"size\":0,\"version\":\"1.3.5\"}");
    EXPECT_TRUE(fs::is_directory(data_dir()));

    ASSERT_TRUE(save(kHeader16).ok());
    // After the 16-byte header is saved, size is the file's length in bytes.
    EXPECT_EQ(Json::parse(call("db_where").text())["size"], 16);

    // Paths are escaped as JSON strings and shown with U+FFFD for bytes that are not UTF-8.
    env_.set("TAVRIN_DIR", (root() / "за\"мет\\ки\x01").native());
    EXPECT_EQ(call("db_where").text(), "{\"folder\":\"" + root().native() + "/за\\\"мет\\\\ки\\u0001\",\"file\":\"" +
                                           root().native() + "/за\\\"мет\\\\ки\\u0001/tavrin.db\"," +
                                           "\"exists\":false,\"size\":0,\"version\":\"1.3.5\"}");
    env_.unset("TAVRIN_DIR");
    // The invalid byte in the Documents path shows as U+FFFD in the answer.
    use_known_folders({root() / "Docs\xff", home()});
    EXPECT_EQ(Json::parse(call("db_where").text())["folder"], root().native() + "/Docs\uFFFD/Tavrin");
}

TEST_F(PageCommandsTest, DbAsideCopiesUnderTheTagAndReplacesAnEarlierCopy) {
    auto early = call("db_aside", {{"tag", "май 1"}});
    // Before any save, db_aside answers an error instead of copying.
    EXPECT_EQ(early.text(), "файла базы ещё нет");

    // The tag "май 1" yields tavrin-май-1.db: the space becomes '-'.
    const fs::path copy = data_dir() / "tavrin-май-1.db";
    // The second pass writes over the first pass's copy with the newer database.
    for (int seed : {1, 2}) {
        const std::string db = make_database(root() / "scratch", 200 * seed, seed);
        ASSERT_TRUE(save(to_base64(db)).ok());
        auto aside = call("db_aside", {{"tag", "май 1"}});
        ASSERT_TRUE(aside.ok()) << aside.text();
        EXPECT_EQ(aside.text(), json_string(copy.native()));
        EXPECT_EQ(read_file(copy), db);
    }

    // A copy that is the database under a second name is left as it is, and so is the database.
    const std::string db = read_file(database());
    // Through the hard link the copy and the database are one file; the check below shows it was
    // not emptied or changed.
    fs::create_hard_link(database(), data_dir() / "tavrin-link.db");
    EXPECT_EQ(call("db_aside", {{"tag", "link"}}).text(), json_string((data_dir() / "tavrin-link.db").native()));
    EXPECT_EQ(read_file(database()), db);

    fs::create_directory(data_dir() / "tavrin-folder.db");
    // A folder in the copy's place fails with EISDIR (21).
    EXPECT_EQ(call("db_aside", {{"tag", "folder"}}).text(), "не скопировать: Is a directory (os error 21)");
}

TEST_F(PageCommandsTest, FolderAtTheDatabasePath) {
    // A folder named tavrin.db makes db_where report exists as true, while load, aside and save
    // each fail with EISDIR; save fails only at the final rename.
    fs::create_directories(database());
    EXPECT_EQ(call("db_load").text(), "не прочитать " + database().native() + ": Is a directory (os error 21)");
    EXPECT_EQ(Json::parse(call("db_where").text())["exists"], true);
    EXPECT_EQ(call("db_aside", {{"tag", "x"}}).text(), "не скопировать: Is a directory (os error 21)");
    EXPECT_EQ(save(kHeader16).text(), "не переименовать в " + database().native() + ": Is a directory (os error 21)");
}

TEST_F(PageCommandsTest, MissingOrNonTextArgumentRunsNothing) {
    struct Case {
        const char* command;
        const char* key;
        Json args;
        const char* reader_error;
    };
    // Key names are case-sensitive ("Data" is not "data"). A number, null, boolean, array or a
    // missing args object is refused before any work, and the data folder stays absent.
    const Case cases[] = {
        {"db_save", "data", Json::object(), "missing field `data`"},
        {"db_save", "data", {{"Data", kHeader16}}, "missing field `data`"},
        {"db_save", "data", {{"data", 5}}, "invalid type: integer `5`, expected a string"},
        {"db_save", "data", {{"data", nullptr}}, "invalid type: null, expected a string"},
        {"db_save", "data", {{"data", Json::array({kHeader16})}}, "invalid type: sequence, expected a string"},
        {"db_save", "data", Json(nullptr), "missing field `data`"},
        {"db_aside", "tag", Json::object(), "missing field `tag`"},
        {"db_aside", "tag", {{"tag", true}}, "invalid type: boolean `true`, expected a string"},
        {"db_aside", "tag", {{"tag", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto result = call(c.command, c.args);
        EXPECT_TRUE(result.handled);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text(), platform::invalid_argument_text(c.command, c.key, c.reader_error));
        EXPECT_FALSE(fs::exists(data_dir()));
    }
}

TEST_F(PageCommandsTest, OnlyTheExactNamesAreHandled) {
    // Other case, a trailing space, a dash, a cut-off name, the empty name and a prefixed form are
    // all left unhandled.
    for (const char* name : {"DB_LOAD", "Db_load", "db_load ", "db_loa", "db-load", "", "plugin:store|db_load"}) {
        SCOPED_TRACE(name);
        auto result = call(name, {{"data", kHeader16}});
        // Unhandled means no answer at all; the check after the loop shows no folder was created
        // either.
        EXPECT_FALSE(result.handled);
        EXPECT_FALSE(result.answer);
    }
    EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(PageCommandsTest, UpdateCommandsAreAnsweredByATask) {
    for (const char* name : {"update_check", "update_install"}) {
        SCOPED_TRACE(name);
        auto result = call(name);
        EXPECT_TRUE(result.handled);
        ASSERT_TRUE(result.answer);
        // The answer is not produced while call runs on the caller's thread, but later.
        EXPECT_FALSE(result.answered_on_caller_thread);
    }
}

}  // namespace
}  // namespace tavrin::store_test
