/*
 * Tests the path plugin's commands by sending `plugin:path|<command>` calls with JSON arguments
 * and comparing each answer with JSON text or an error message. `PathCommands` runs tables of such
 * calls through `expect` from `CommandsTest`. The `ResolveDirectory` fixture fixes the home folder
 * in both the backend and `HOME`, and clears the XDG variables and `TMPDIR`. Every folder
 * therefore starts from its fallback under home, and its `folder` helper flattens each answer into
 * one comparable string. The working-folder test changes the process's current folder and puts it
 * back at the end.
 */
#include <unistd.h>

#include "commands_test_support.h"
#include "common/long_args.h"

namespace tavrin::platform::test {
namespace {

using E = Expected;

// One call to check: the command name without its plugin prefix, its JSON arguments, and either
// the JSON text or the error text expected back.
struct Case {
    std::string command;
    Json args;
    Expected expected;
};

class PathCommands : public CommandsTest {
protected:
    void run(const std::vector<Case>& cases) {
        // All rows share one app and run in table order, each under the same `plugin:path|`
        // prefix.
        for (const auto& c : cases) expect("plugin:path|" + c.command, c.args, c.expected);
    }
};

// Worked cases: a trailing slash is dropped before taking the last part, and `ext` is removed only
// when something is left, so `/a/.db` keeps `.db`. `extname` answers without the dot and is empty
// for dotfiles, dots in folder names and a trailing dot. `..` above root stays at root, but
// leading `..` in a relative path is kept. An absolute segment in `join` restarts the path, and
// `a/`, ``, `./b`, `../c` joins to `a/b/../c`, which becomes `a/c`.
TEST_F(PathCommands, WorkOnPathsAsText) {
    run({
        {"basename", {{"path", "/home/anna/notes.db"}}, E::json("\"notes.db\"")},
        {"basename", {{"path", "/home/anna/"}}, E::json("\"anna\"")},
        {"basename", {{"path", "/"}}, E::json("\"/\"")},
        {"basename", {{"path", ""}}, E::json("\"\"")},
        {"basename", {{"path", "notes.db"}, {"ext", ".db"}}, E::json("\"notes\"")},
        {"basename", {{"path", "/a/.db"}, {"ext", ".db"}}, E::json("\".db\"")},
        {"basename", {{"path", "/a/notes.db"}, {"ext", ".txt"}}, E::json("\"notes.db\"")},
        {"dirname", {{"path", "/home/anna/notes.db"}}, E::json("\"/home/anna\"")},
        {"dirname", {{"path", "/home//anna//"}}, E::json("\"/home\"")},
        {"dirname", {{"path", "/home"}}, E::json("\"/\"")},
        {"dirname", {{"path", "/"}}, E::json("\"/\"")},
        {"dirname", {{"path", "notes.db"}}, E::json("\".\"")},
        {"dirname", {{"path", ""}}, E::json("\".\"")},
        {"extname", {{"path", "/a/notes.tar.gz"}}, E::json("\"gz\"")},
        {"extname", {{"path", "/a/.profile"}}, E::json("\"\"")},
        {"extname", {{"path", "/a.d/notes"}}, E::json("\"\"")},
        {"extname", {{"path", "notes."}}, E::json("\"\"")},
        {"is_absolute", {{"path", "/a"}}, E::json("true")},
        {"is_absolute", {{"path", "a/b"}}, E::json("false")},
        {"is_absolute", {{"path", ""}}, E::json("false")},
        {"normalize", {{"path", "/a/./b//c/../d/"}}, E::json("\"/a/b/d\"")},
        {"normalize", {{"path", "/../a"}}, E::json("\"/a\"")},
        {"normalize", {{"path", "../a/../../b"}}, E::json("\"../../b\"")},
        {"normalize", {{"path", "a/.."}}, E::json("\".\"")},
        {"normalize", {{"path", ""}}, E::json("\".\"")},
        {"normalize", {{"path", "/заметки/./день"}}, E::json("\"/заметки/день\"")},
        {"join", {{"paths", {"/home", "anna", "notes.db"}}}, E::json("\"/home/anna/notes.db\"")},
        {"join", {{"paths", {"a/", "", "./b", "../c"}}}, E::json("\"a/c\"")},
        {"join", {{"paths", {"a", "/etc", "hosts"}}}, E::json("\"/etc/hosts\"")},
        {"join", {{"paths", Json::array()}}, E::json("\".\"")},
    });
}

// Errors follow the form "invalid args `<field>` for command `<name>`: <reason>". A null value
// counts as a missing field, and an array in place of an object reports the field as missing.
// Folder names are matched case by case, so `Documents` is refused.
TEST_F(PathCommands, RefuseBadArgumentsInTheBridgesForm) {
    run({
        {"basename", Json::object(), E::error("invalid args `path` for command `basename`: missing field `path`")},
        {"basename", {{"path", nullptr}}, E::error("invalid args `path` for command `basename`: missing field `path`")},
        {"dirname", {{"path", 3}},
         E::error("invalid args `path` for command `dirname`: invalid type: a number, expected a string")},
        {"basename", {{"path", "a"}, {"ext", true}},
         E::error("invalid args `ext` for command `basename`: invalid type: a boolean, expected a string")},
        {"join", {{"paths", "a/b"}},
         E::error("invalid args `paths` for command `join`: invalid type: a string, expected a list of strings")},
        {"join", {{"paths", {"a", 1}}},
         E::error("invalid args `paths` for command `join`: invalid type: a number, expected a string in the list")},
        {"normalize", {{"path", std::string("a\0b", 3)}},
         E::error("invalid args `path` for command `normalize`: a path cannot hold NUL")},
        {"resolve", Json::array({"a"}), E::error("invalid args `paths` for command `resolve`: missing field `paths`")},
        {"resolve_directory", {{"directory", "Documents"}},
         E::error("invalid args `directory` for command `resolve_directory`: unknown folder `Documents`, expected "
                  "one of home, desktop, documents, downloads, music, pictures, public, templates, videos, config, "
                  "data, cache, state, runtime, temp, appConfig, appData, appCache, appLog")},
        {"resolve_directory", {{"directory", "home"}, {"path", "/etc"}},
         E::error("invalid args `path` for command `resolve_directory`: expected a relative path")},
    });
}

TEST_F(PathCommands, RefuseALongArgumentThatIsNotValidText) {
    // A page string with a lone surrogate reaches the program as these bytes.
    const std::string text = std::string(5000, 'a') + "\xED\xA0\x80";
    // The JSON `path` is null and the text travels as a sealed argument, so the sealed text is
    // what must be checked. Its bad bytes come after 5000 plain letters, so the check must read to
    // the end.
    auto answer = call("plugin:path|normalize", {{"path", nullptr}}, "main",
                       testing_support::sealed_argument("path", text));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "invalid args `path` for command `normalize`: the text is not valid UTF-8");
}

// Here `resolve` joins against the working folder. `notes`, then `../db`, then `tavrin.db` gives
// `<cwd>/db/tavrin.db`. An absolute first part ignores the working folder, and an empty list gives
// the working folder itself.
TEST_F(PathCommands, ResolveAgainstTheWorkingFolder) {
    TempDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The folder is read back from the process rather than taken from `dir.path()`, so the
    // expected text matches the form the process reports.
    const std::string cwd = std::filesystem::current_path().string();
    run({
        {"resolve", {{"paths", {"notes", "../db", "tavrin.db"}}}, E::json(Json(cwd + "/db/tavrin.db").dump())},
        {"resolve", {{"paths", {"/srv", "x"}}}, E::json("\"/srv/x\"")},
        {"resolve", {{"paths", Json::array()}}, E::json(Json(cwd).dump())},
    });
    // Failed `EXPECT` checks do not stop the test, so this line still runs and later tests see the
    // old working folder.
    std::filesystem::current_path(old);
}

class ResolveDirectory : public CommandsTest {
protected:
    // `HOME` and the backend's home folder are both set to the same path, so neither source can
    // supply a different home.
    void SetUp() override {
        CommandsTest::SetUp();
        home_ = home_dir_.path() / "anna";
        app_.backend->set_home_folder(home_);
        env_.set("HOME", home_.string());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR"}) {
            env_.unset(name);
        }
    }
    // With `path` given, the relative path is joined onto the resolved folder.
    std::string folder(const std::string& name, std::optional<std::string> path = std::nullopt) {
        Json args{{"directory", name}};
        if (path) args["path"] = *path;
        const PageAnswer answer = call("plugin:path|resolve_directory", args);
        // A success is a JSON string and is parsed to its plain text, while a failure keeps its
        // message behind an `error: ` prefix, so one `EXPECT_EQ` covers both.
        return (answer.ok ? "" : "error: ") + (answer.ok ? Json::parse(answer.text).get<std::string>() : answer.text);
    }
    TempDir home_dir_;
    std::filesystem::path home_;
    ScopedEnv env_;
};

TEST_F(ResolveDirectory, FollowsTheXdgVariablesAndFallsBackUnderHome) {
    const std::string home = home_.string();
    const std::string identifier = app_.handle().settings().identifier;
    struct Row {
        std::string name, expected;
    };
    // Without variables: each base folder sits at its usual place under home and `temp` falls back
    // to `/tmp`. `runtime` has no fallback and is an error. User folders not set up in the backend
    // answer the home folder.
    const Row defaults[] = {
        {"home", home},
        {"config", home + "/.config"},
        {"data", home + "/.local/share"},
        {"cache", home + "/.cache"},
        {"state", home + "/.local/state"},
        {"temp", "/tmp"},
        {"runtime", "error: the runtime folder is not set up (XDG_RUNTIME_DIR)"},
        // Not set up in the user dirs: the home folder.
        {"documents", home},
        {"videos", home},
    };
    for (const auto& row : defaults) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(folder(row.name), row.expected);
    }
    // App folders append the settings' identifier to their base folder.
    EXPECT_EQ(folder("appConfig"), home + "/.config/" + identifier);

    env_.set("XDG_CONFIG_HOME", "/srv/config");
    // Only absolute XDG values are used, so this relative one leaves `data` at its home fallback.
    env_.set("XDG_DATA_HOME", "relative/is/ignored");
    env_.set("XDG_STATE_HOME", "/srv/state");
    env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
    env_.set("TMPDIR", "/var/tmp");
    app_.backend->set_user_folder(UserFolder::documents, home + "/Документы");
    app_.backend->set_user_folder(UserFolder::downloads, home + "/Downloads");
    const Row set_up[] = {
        {"config", "/srv/config"},
        {"data", home + "/.local/share"},
        {"runtime", "/run/user/1000"},
        {"temp", "/var/tmp"},
        {"documents", home + "/Документы"},
        {"downloads", home + "/Downloads"},
    };
    for (const auto& row : set_up) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(folder(row.name), row.expected);
    }
    // The app folders follow their base variables: `appConfig` under `XDG_CONFIG_HOME`, and
    // `appLog` as `<state>/<identifier>/logs`.
    EXPECT_EQ(folder("appConfig"), "/srv/config/" + identifier);
    EXPECT_EQ(folder("appData"), home + "/.local/share/" + identifier);
    EXPECT_EQ(folder("appCache"), home + "/.cache/" + identifier);
    EXPECT_EQ(folder("appLog"), "/srv/state/" + identifier + "/logs");
    // The relative part is normalized before joining, so `2026/./notes.db` ends up as
    // `<documents>/2026/notes.db`.
    EXPECT_EQ(folder("documents", "2026/./notes.db"), home + "/Документы/2026/notes.db");
}

// With no home from either the backend or `HOME`, any folder that falls back under home fails with
// the same message. A folder set by its own variable still resolves.
TEST_F(ResolveDirectory, SaysWhenAFolderCannotBeTold) {
    app_.backend->set_home_folder(std::nullopt);
    env_.unset("HOME");
    EXPECT_EQ(folder("home"), "error: cannot tell the home folder (HOME is not set)");
    EXPECT_EQ(folder("appData"), "error: cannot tell the home folder (HOME is not set)");
    // A base folder set on its own needs no home.
    env_.set("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(folder("cache"), "/srv/cache");

    // A folder whose name is not text cannot be answered as JSON.
    app_.backend->set_home_folder(std::filesystem::path("/home/\xFFnna"));
    // A home path whose bytes are not UTF-8 is refused, and the message shows the path with the
    // bad byte replaced so the message itself stays valid text.
    EXPECT_EQ(folder("home"), "error: the home folder is not valid text: /home/\xEF\xBF\xBDnna");
}

}  // namespace
}  // namespace tavrin::platform::test
