/*
 * Drives the app and event command sets through page calls on a recording backend. It checks the
 * answers of the app queries, that every admitted command in the built-in sets has a handler, and
 * how listen, unlisten, emit and emit_to route events. EventCommands adds a second web view,
 * "side", with the same grants as "main", and collects the events the backend records for pages.
 * The program's own listeners, registered through the app handle, are checked alongside. Bad
 * arguments must be refused with errors naming the argument and command, and exit cleanup must
 * drop page listeners.
 */
#include "commands_test_support.h"

namespace tavrin::platform::test {
namespace {

using E = Expected;

TEST_F(CommandsTest, AppAnswersWhatTheProgramIs) {
    // toolkit_version answers whatever the backend reports, so the version is set before any call.
    app_.backend->set_web_view_version("2.48.1");
    // The identifier comes from the test settings and is dumped as JSON so its quoting matches the
    // answer text.
    const std::string identifier = app_.handle().settings().identifier;
    struct Case {
        std::string command;
        Expected expected;
    };
    const Case cases[] = {
        {"name", E::json("\"Tavrin\"")},
        {"identifier", E::json(Json(identifier).dump())},
        {"bundle_type", E::json("null")},
        {"supports_multiple_windows", E::json("true")},
        {"toolkit_version", E::json("\"2.48.1\"")},
    };
    for (const auto& c : cases) expect("plugin:app|" + c.command, Json::object(), c.expected);
}

// Every command that the grant table admits of these sets has a handler.
TEST_F(CommandsTest, EveryAdmittedCommandIsAnswered) {
    // Counts the admitted keys in these sets; pinning the total at 92 makes any change to the
    // grant table show up here. An empty argument object is enough, since an argument error is
    // still an answer from a handler, while an answer beginning "Command " is taken to mean no
    // handler.
    size_t keys = 0;
    for (const auto& [key, grants] : app_.handle().settings().grants) {
        for (const char* set : {"plugin:app|", "plugin:event|", "plugin:path|", "plugin:window|", "plugin:webview|",
                                "plugin:image|", "plugin:menu|", "plugin:tray|", "plugin:resources|"}) {
            if (!key.starts_with(set)) continue;
            ++keys;
            const PageAnswer answer = call(key, Json::object());
            EXPECT_FALSE(answer.text.starts_with("Command ")) << key << ": " << answer.text;
        }
    }
    EXPECT_EQ(keys, 92u);
}

TEST(AppCommands, VersionIsTheSettingsVersion) {
    // Builds its own application instead of using the fixture, because the version has to be in
    // the settings before the app is built.
    AppSettings settings = test_settings();
    settings.version = "1.3.5";
    settings.grants = build_grants(build_manifests(), "https://notes.example");
    auto app = build_test_app(Builder(), std::move(settings));
    ASSERT_TRUE(app);
    app->app->run_loop();
    auto answer = app->backend->call_page("plugin:app|version", Json::object(), app->key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "\"1.3.5\"");
}

// Two web views whose pages may call the event and app sets: "main" and "side".
class EventCommands : public CommandsTest {
protected:
    void SetUp() override {
        AppSettings settings = test_settings();
        // The second window copies the first and takes a new label. Passing "side" to build gives
        // its page the main page's grants.
        WindowSettings side = settings.windows.front();
        side.label = "side";
        settings.windows.push_back(std::move(side));
        build(std::move(settings), {"side"});
    }
    // Returns the listener id the page is given, or 0 after recording the failure. key lets the
    // same helper register an application listener through the app set.
    uint64_t listen(const std::string& event, const std::string& webview, const char* key = "plugin:event|listen") {
        const PageAnswer answer = call(key, {{"event", event}}, webview);
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? Json::parse(answer.text).get<uint64_t>() : 0;
    }
    // Returns only the events recorded since the previous call and moves seen_ to the end, so each
    // check sees just the events of the steps before it.
    std::vector<RecordingBackend::PageEvent> take_events() {
        auto events = app_.backend->page_events();
        std::vector<RecordingBackend::PageEvent> fresh(events.begin() + seen_, events.end());
        seen_ = events.size();
        return fresh;
    }
    size_t seen_ = 0;
};

using PageEvents = std::vector<RecordingBackend::PageEvent>;

TEST_F(EventCommands, EmitReachesEveryListeningPageOnceAndTheProgram) {
    std::vector<std::string> program;
    app_.handle().listen("note-saved", [&](const std::string& payload) { program.push_back(payload); });
    listen("note-saved", "main");
    listen("note-saved", "main");  // a second listener of the same page: the page still gets it once
    listen("note-saved", "side");
    listen("other", "side");

    // Emitted from side, the event reaches side too. Two listeners in main still yield one event
    // for main, and the program's listener gets the payload as compact JSON text with the title's
    // characters unescaped.
    expect("plugin:event|emit", {{"event", "note-saved"}, {"payload", {{"id", 7}, {"title", "день"}}}},
           E::json("null"), "side");
    EXPECT_EQ(take_events(), (PageEvents{{"main", "note-saved", "{\"id\":7,\"title\":\"день\"}"},
                                         {"side", "note-saved", "{\"id\":7,\"title\":\"день\"}"}}));
    EXPECT_EQ(program, (std::vector<std::string>{"{\"id\":7,\"title\":\"день\"}"}));

    // No payload is null; an event nobody listens to reaches no page.
    expect("plugin:event|emit", {{"event", "other"}}, E::json("null"));
    expect("plugin:event|emit", {{"event", "unheard"}}, E::json("null"));
    EXPECT_EQ(take_events(), (PageEvents{{"side", "other", "null"}}));
}

TEST_F(EventCommands, EmitToReachesTheTargetAndTheApplicationListenersOnly) {
    std::vector<std::string> program;
    app_.handle().listen("ping", [&](const std::string& payload) { program.push_back(payload); });
    listen("ping", "main");
    const uint64_t side = listen("ping", "side");
    // This application listener for main hears the emit_to aimed at side, while main's plain
    // listener does not.
    listen("ping", "main", "plugin:app|register_listener");

    expect("plugin:event|emit_to", {{"target", "side"}, {"event", "ping"}, {"payload", 1}}, E::json("null"));
    EXPECT_EQ(take_events(), (PageEvents{{"main", "ping", "1"}, {"side", "ping", "1"}}));
    EXPECT_EQ(program, (std::vector<std::string>{"1"}));

    // Once the side page stops listening, only main's application listener hears it.
    expect("plugin:event|unlisten", {{"event", "ping"}, {"eventId", side}}, E::json("null"), "side");
    expect("plugin:event|emit_to", {{"target", "side"}, {"event", "ping"}, {"payload", 2}}, E::json("null"));
    EXPECT_EQ(take_events(), (PageEvents{{"main", "ping", "2"}}));
}

TEST_F(EventCommands, UnlistenAndRemoveListenerTakeOnlyTheCallersOwnListener) {
    const uint64_t main_id = listen("ping", "main");
    const uint64_t app_id = listen("ping", "side", "plugin:app|register_listener");
    // Another page's id removes nothing.
    expect("plugin:event|unlisten", {{"event", "ping"}, {"eventId", main_id}}, E::json("null"), "side");
    expect("plugin:event|emit", {{"event", "ping"}}, E::json("null"));
    // The foreign unlisten removed nothing: main's plain listener and side's application listener
    // give two events.
    EXPECT_EQ(take_events().size(), 2u);
    // remove_listener, called from side with side's own id, removes its application listener.
    expect("plugin:app|remove_listener", {{"event", "ping"}, {"eventId", app_id}}, E::json("null"), "side");
    expect("plugin:event|emit", {{"event", "ping"}}, E::json("null"));
    EXPECT_EQ(take_events(), (PageEvents{{"main", "ping", "null"}}));
}

TEST_F(EventCommands, RefuseBadArguments) {
    const std::string kName = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct Case {
        std::string key;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"plugin:event|listen", Json::object(), "invalid args `event` for command `listen`: missing field `event`"},
        {"plugin:event|listen", {{"event", "white space"}}, "invalid args `event` for command `listen`: " + kName},
        {"plugin:event|listen", {{"event", ""}}, "invalid args `event` for command `listen`: " + kName},
        {"plugin:app|register_listener", {{"event", 5}},
         "invalid args `event` for command `register_listener`: invalid type: a number, expected a string"},
        {"plugin:event|unlisten", {{"event", "a"}},
         "invalid args `eventId` for command `unlisten`: missing field `eventId`"},
        {"plugin:event|unlisten", {{"event", "a"}, {"eventId", -1}},
         "invalid args `eventId` for command `unlisten`: invalid type: a number, expected a whole number of 0 or "
         "more"},
        {"plugin:event|unlisten", {{"event", "a"}, {"eventId", "1"}},
         "invalid args `eventId` for command `unlisten`: invalid type: a string, expected a whole number of 0 or "
         "more"},
        {"plugin:event|emit", {{"payload", 1}}, "invalid args `event` for command `emit`: missing field `event`"},
        {"plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", {"tavrin://new"}}},
         "invalid args `event` for command `emit`: events beginning with `deep-link://` come from the platform "
         "only"},
        {"plugin:event|emit_to", {{"event", "ping"}},
         "invalid args `target` for command `emit_to`: missing field `target`"},
        {"plugin:event|emit_to", {{"target", "nowhere"}, {"event", "ping"}},
         "invalid args `target` for command `emit_to`: no web view is labelled `nowhere`"},
    };
    std::vector<std::string> program;
    // The program's deep-link listener and main's ping listener must stay silent, showing that no
    // refused call emitted anything.
    app_.handle().listen("deep-link://new-url", [&](const std::string& payload) { program.push_back(payload); });
    listen("ping", "main");
    for (const auto& c : cases) expect(c.key, c.args, E::error(c.error));
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(program.empty());
}

TEST_F(EventCommands, ListenersGoAtExit) {
    listen("ping", "main");
    // exit_cleanup removes the page's listeners, so an emit from the program afterwards records no
    // page event.
    app_.handle().exit_cleanup();
    app_.handle().emit("ping", "1");
    EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace tavrin::platform::test
