/*
 * Tests for the platform core's App, each run on a RecordingBackend. They cover the order in which
 * a Builder sets components up, how build failures come back as text, asset serving, the bridge
 * key, and how page calls are admitted, limited, dispatched and answered. They also cover page
 * event listeners, the Responder, window close, tray, menu and shortcut events, and shut-down.
 * Most tests build through build_test_app, then call run_loop once so the settings' windows exist,
 * then drive the backend's simulated input. Hooks record their order in g_log, which AppTest
 * clears before each test.
 */
#include "platform/core/app.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/long_args.h"
#include "core_test_support.h"
#include "platform/core/global_shortcut.h"

namespace tavrin::platform::test {
namespace {

using namespace std::chrono_literals;

// Shared record of set-up, step and exit calls in the order they ran; only AppTest and its
// subclasses clear it.
std::vector<std::string> g_log;

// A component that logs its set-up (with its entry and whether the settings' tray exists by
// then), its exit hook, and answers "echo" with its arguments.
class LoggingComponent final : public Component {
public:
    // A non-empty `fail` makes setup return that text as its error, which lets a test stop the
    // build at this component.
    explicit LoggingComponent(std::string name, std::string fail = {})
        : name_(std::move(name)), fail_(std::move(fail)) {}
    std::string_view name() const override { return name_; }
    // The entry is this component's value from settings.plugins, or null when the settings have
    // none under its name; the " tray" suffix shows whether the settings' tray was already created
    // when set-up ran.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override {
        auto& backend = static_cast<RecordingBackend&>(app.backend());
        g_log.push_back("setup " + name_ + (entry ? " " + entry->dump() : "") +
                        (backend.trays().contains("main") ? " tray" : ""));
        if (!fail_.empty()) return std::unexpected(fail_);
        return {};
    }
    // Returning false for other commands leaves the app to answer "Command … not found" for them.
    bool handle_command(PageCall& call) override {
        if (call.command != "echo") return false;
        // Echoes the arguments as the component received them, so a long string shows up here as
        // its text in place of the null that stood in for it.
        call.responder.resolve(call.args);
        return true;
    }
    void on_exit(AppHandle) override { g_log.push_back("exit " + name_); }

private:
    std::string name_, fail_;
};

// Logs " window" when the window "main" already exists, which shows whether the settings' windows
// come before the set-up step.
std::expected<void, std::string> logging_setup_step(AppHandle app) {
    g_log.push_back(std::string("setup step") + (app.get_webview_window("main") ? " window" : ""));
    return {};
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
};

// Components are set up during build, in registration order, and all after the tray. The set-up
// step runs only in run_loop, after the windows, even though it was registered between the second
// and third components.
TEST_F(AppTest, BuildsInOrderAndSetsComponentsUpWithTheirEntries) {
    AppSettings settings = test_settings();
    settings.tray.emplace();
    settings.tray->tooltip = "Tavrin: tip";
    settings.tray->showMenuOnLeftClick = false;
    settings.plugins["second"] = Json{{"x", 1}};
    Builder builder;
    builder.component(std::make_unique<LoggingComponent>("first"))
        .component(std::make_unique<LoggingComponent>("second"))
        .setup(logging_setup_step)
        .component(std::make_unique<LoggingComponent>("third"));
    auto app = build_test_app(std::move(builder), std::move(settings));
    ASSERT_TRUE(app) << app.error();

    EXPECT_EQ(g_log, (std::vector<std::string>{"setup first tray", "setup second {\"x\":1} tray", "setup third tray"}));
    // The settings' tray has no id of its own here, yet it is created as "main".
    EXPECT_EQ(app->backend->operations(), (std::vector<std::string>{"init", "create_tray main"}));
    const TrayDescription& tray = app->backend->trays().at("main");
    EXPECT_EQ(tray.tooltip, "Tavrin: tip");
    EXPECT_FALSE(tray.show_menu_on_left_click);
    EXPECT_FALSE(tray.menu);

    // When the loop is ready: the settings' windows, then the set-up step.
    g_log.clear();
    EXPECT_EQ(app->app->run_loop(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"setup step window"}));
    const auto* main = app->backend->window("main");
    ASSERT_NE(main, nullptr);
    // The key recorded from the builder before build is the one the window carries, which is what
    // lets page calls from it pass the key check.
    EXPECT_EQ(main->options.bridge_key, app->key);
    EXPECT_FALSE(main->visible);
}

// The first failing component ends the build, and "second" is never set up. A backend whose init
// fails makes build return the backend's text unchanged.
TEST_F(AppTest, ReturnsTheFirstFailingStepAsText) {
    {
        Builder builder;
        builder.component(std::make_unique<LoggingComponent>("first", "first broke"))
            .component(std::make_unique<LoggingComponent>("second"));
        auto app = build_test_app(std::move(builder), test_settings());
        ASSERT_FALSE(app);
        EXPECT_EQ(app.error(), "first broke");
        EXPECT_EQ(g_log, (std::vector<std::string>{"setup first"}));
    }
    {
        auto backend = std::make_unique<RecordingBackend>();
        backend->fail("init", "cannot open display");
        auto app = Builder().build(test_settings(), std::move(backend), {});
        ASSERT_FALSE(app);
        EXPECT_EQ(app.error(), "cannot open display");
    }
}

// A window whose `create` is false is left for later, so only "main" exists after run_loop.
TEST_F(AppTest, CreatesOnlyTheSettingsWindowsMarkedForCreation) {
    AppSettings settings = test_settings();
    WindowSettings later;
    later.label = "later";
    later.create = false;
    settings.windows.push_back(later);
    auto app = build_test_app(Builder(), std::move(settings));
    ASSERT_TRUE(app);
    app->app->run_loop();
    EXPECT_EQ(app->backend->window_labels(), std::vector<std::string>{"main"});
}

// Assets are stored Brotli-compressed and served decompressed. "/" resolves to "/index.html", and
// every other lookup must match the path exactly, case included.
TEST_F(AppTest, ServesTheAssetTableOnTheLocalOrigin) {
    const std::string page = "<!doctype html><title>placeholder</title>";
    // BrotliEncoderMaxCompressedSize gives an upper bound for the buffer, and `size` comes back as
    // the real compressed length, hence the resize.
    std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(page.size()));
    size_t size = compressed.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                                      reinterpret_cast<const uint8_t*>(page.data()), &size, compressed.data()));
    compressed.resize(size);
    AppSettings settings = test_settings();
    settings.assets.files.emplace("/index.html", compressed);
    auto app = build_test_app(Builder(), std::move(settings));
    ASSERT_TRUE(app);
    app->app->run_loop();

    for (const char* path : {"/", "/index.html"}) {
        SCOPED_TRACE(path);
        const ServedAsset served = app->backend->request_asset(path);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.mime_type, "text/html");
        EXPECT_EQ(std::string(served.body.begin(), served.body.end()), page);
    }
    EXPECT_EQ(app->backend->request_asset("/index.htm").status, 404);
    EXPECT_EQ(app->backend->request_asset("/INDEX.html").status, 404);
}

// Eight builders give eight distinct 20-character keys; a repeat would shrink the set below 8.
TEST(BridgeKey, IsTwentyCharactersAndNewForEveryBuilder) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        Builder builder;
        EXPECT_EQ(builder.bridge_key().size(), 20u);
        keys.insert(builder.bridge_key());
    }
    EXPECT_EQ(keys.size(), 8u);
}

// ---- page calls ----

std::vector<std::string> g_handled;

// Records every command offered to it in g_handled, so tests can see which calls got past the key
// and grant checks. Returning false means not handled.
bool store_like_handler(PageCall& call) {
    g_handled.push_back(call.command);
    if (call.command == "db_save") {
        const LongText* data = long_argument(call, "data");
        // With a long argument "data" this answers its length, and without one it answers 42,
        // which tells the two paths apart.
        call.responder.resolve(Json(data ? data->size() : 42));
        return true;
    }
    // The app turns this exception into the answer "Command exhaust failed: out of memory" and
    // keeps running.
    if (call.command == "exhaust") throw std::bad_alloc();
    // Answers and then reports the call as unhandled. The test expects the answer "1" to stand,
    // because a responder answers only once.
    if (call.command == "answer_then_refuse") {
        call.responder.resolve(std::string("1"));
        return false;
    }
    if (call.command == "later") {
        // Answered from a worker thread: the answer has to hop to the loop.
        call.app_handle().spawn_task([responder = std::move(call.responder)]() mutable {
            std::this_thread::sleep_for(20ms);
            responder.resolve(Json("late"));
        });
        return true;
    }
    return false;
}

class PageCallTest : public AppTest {
protected:
    // Grants exactly these commands to local pages in "main". "db_load" and "DB_SAVE" stay
    // ungranted, which checks that grants match case-sensitively. Clearing g_handled after
    // run_loop keeps start-up calls out of the record.
    void build(PageCommandHandler handler) {
        AppSettings settings = test_settings();
        for (const char* key : {"db_save", "exhaust", "unknown_bare", "answer_then_refuse", "later", "plugin:missing|x",
                                "plugin:logging|echo", "plugin:logging|nope", "plugin:path|nope",
                                "plugin:event|listen", "plugin:event|unlisten"}) {
            grant_local(settings, key);
        }
        Builder builder;
        builder.component(std::make_unique<LoggingComponent>("logging"));
        if (handler) builder.page_command_handler(handler);
        auto built = build_test_app(std::move(builder), std::move(settings));
        ASSERT_TRUE(built) << built.error();
        app_ = std::move(*built);
        app_.app->run_loop();
        g_handled.clear();
    }
    // Defaults to the app's own key and the window "main". `wait` gives the backend time for
    // answers that arrive later, which only the "later" test uses.
    std::optional<PageAnswer> call(const std::string& command, Json args = Json::object(),
                                   std::optional<std::string> key = std::nullopt,
                                   std::chrono::milliseconds wait = 0ms) {
        return app_.backend->call_page(command, std::move(args), key.value_or(app_.key), "main",
                                       PageSource{true, ""}, wait);
    }
    TestApp app_;
};

// Ungranted commands are refused by the ACL before any handler runs. "plugin:missing" names no
// component. "plugin:path|nope" gets the same answer as a component that lacks the command. Only
// the three granted bare commands reach the program's handler; plugin calls never do.
TEST_F(PageCallTest, AnswersEveryCallOnceWithTheBridgesTexts) {
    build(store_like_handler);
    struct Case {
        std::string command;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"db_save", true, "42"},
        {"db_load", false, "Command db_load not allowed by ACL"},
        {"DB_SAVE", false, "Command DB_SAVE not allowed by ACL"},
        {"unknown_bare", false, "Command unknown_bare not found"},
        {"answer_then_refuse", true, "1"},
        {"plugin:missing|x", false, "plugin missing not found"},
        {"plugin:logging|echo", true, "{\"a\":\"b\"}"},
        {"plugin:logging|nope", false, "Command nope not found"},
        {"plugin:path|nope", false, "Command nope not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, Json{{"a", "b"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(answer->text, c.text);
    }
    EXPECT_EQ(g_handled, (std::vector<std::string>{"db_save", "unknown_bare", "answer_then_refuse"}));
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

using testing_support::sealed_argument;

// The program's handler gets long strings as they came; a component finds them in its args.
TEST_F(PageCallTest, LongStringsReachTheHandlerApartAndComponentsReadIn) {
    // The JSON holds null under "data", and the sealed file carries "12345". The handler sees a
    // LongText of size 5 and answers "5".
    build(store_like_handler);
    auto saved = app_.backend->call_page("db_save", Json{{"data", nullptr}}, app_.key, "main", PageSource{true, ""},
                                         0ms, sealed_argument("data", "12345"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text, "5");
    auto echoed = app_.backend->call_page("plugin:logging|echo", Json{{"a", nullptr}}, app_.key, "main",
                                          PageSource{true, ""}, 0ms, sealed_argument("a", "long text"));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->text, "{\"a\":\"long text\"}");
}

// Only a text nobody can change any more is taken from another process.
TEST(LongTextTest, IsTakenOverOnlyWhenSealedAndLongEnough) {
    // adopt_sealed refuses with EPERM until the text is sealed, and with EINVAL when the claimed
    // length, 7, exceeds the 6 bytes written. A claim of 4 keeps only "abcd". Each call gets its
    // own duplicated descriptor.
    auto text = LongText::create();
    ASSERT_TRUE(text);
    ASSERT_EQ(text->append("abcdef"), 0);
    EXPECT_EQ(LongText::adopt_sealed(dup(text->fd()), 6), std::unexpected(EPERM)) << "not sealed yet";
    ASSERT_EQ(text->seal(), 0);
    EXPECT_NE(text->append("g"), 0) << "a sealed text takes no more";
    EXPECT_EQ(LongText::adopt_sealed(dup(text->fd()), 7).error(), EINVAL) << "shorter than claimed";
    auto taken = LongText::adopt_sealed(dup(text->fd()), 4);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->to_string(), "abcd");
    std::array<char, 3> out{};
    // Reading 3 bytes from offset 1 gives "bcd", bytes 1–3 of the 4. From offset 2 the read would
    // need byte 4, which is past the end, so it fails.
    EXPECT_TRUE(taken->read(1, out));
    EXPECT_EQ(std::string_view(out.data(), 3), "bcd");
    EXPECT_FALSE(taken->read(2, out)) << "beyond the end";
}

// An empty key, an unrelated key and the key without its first character are all refused with the
// same text, and the handler is never called.
TEST_F(PageCallTest, RefusesACallWithoutTheBridgeKeyBeforeAnythingRuns) {
    build(store_like_handler);
    for (const std::string& key : {std::string(), std::string("x"), app_.key.substr(1)}) {
        auto answer = call("db_save", Json::object(), key);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->text, "Command db_save refused: the call does not carry the bridge key");
    }
    EXPECT_TRUE(g_handled.empty());
}

// The key and the grants decide before the arguments are read, so a refused call gets its
// refusal whatever text it carries; only an admitted call has its text limited and parsed.
TEST_F(PageCallTest, AdmitsACallBeforeReadingItsArgumentsAndLimitsWhatItReads) {
    build(store_like_handler);
    // Brackets plus kMaxArgumentText spaces make kMaxArgumentText + 2 bytes, 4194306 against the
    // 4194304 limit in `too_long`.
    const std::string oversize = "[" + std::string(kMaxArgumentText, ' ') + "]";
    // The 6 bytes of `{"a":"`, kMaxArgumentText − 8 x's and the 2 bytes of `"}` add up to exactly
    // kMaxArgumentText bytes, which must still be accepted.
    const std::string at_limit = "{\"a\":\"" + std::string(kMaxArgumentText - 8, 'x') + "\"}";
    // One level deeper than kMaxArgumentDepth (512, as the expected refusal states) is refused,
    // and `deep_enough`, at exactly the limit, passes.
    const std::string deep = std::string(kMaxArgumentDepth + 1, '[') + std::string(kMaxArgumentDepth + 1, ']');
    const std::string deep_enough = std::string(kMaxArgumentDepth, '[') + std::string(kMaxArgumentDepth, ']');
    // An array holding one string that starts with an escaped quote and then holds 513 '['
    // characters. Brackets inside a string must not count as depth, even after an escaped quote.
    const std::string brackets_in_a_string = "[\"\\\"" + std::string(kMaxArgumentDepth + 1, '[') + "\"]";
    const std::string too_long = "invalid arguments: 4194306 bytes of JSON text, more than the 4194304 a call may carry";
    struct Case {
        std::string command;
        bool with_key;
        const std::string& text;
        bool ok;
        std::string answer;  // a prefix of the answer's text
    };
    const std::string not_json = "{\"a\": nope";
    // The order of checks: a wrong key is refused before the ACL, and both come before the size,
    // depth and JSON checks. The oversized text gets the key or ACL refusal when one applies, and
    // the size refusal only once admitted.
    const Case cases[] = {
        {"db_save", false, not_json, false, "Command db_save refused: the call does not carry the bridge key"},
        {"db_save", false, oversize, false, "Command db_save refused: the call does not carry the bridge key"},
        {"db_load", true, not_json, false, "Command db_load not allowed by ACL"},
        {"db_load", true, oversize, false, "Command db_load not allowed by ACL"},
        {"db_save", true, not_json, false, "invalid arguments: [json.exception.parse_error.101]"},
        {"db_save", true, oversize, false, too_long},
        {"plugin:logging|echo", true, oversize, false, too_long},
        {"db_save", true, deep, false, "invalid arguments: nested deeper than 512 levels"},
        {"db_save", true, at_limit, true, "42"},
        {"db_save", true, deep_enough, true, "42"},
        {"db_save", true, brackets_in_a_string, true, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.text.substr(0, 24));
        g_handled.clear();
        auto answer = app_.backend->call_page_text(c.command, ArgsText::copy_of(c.text),
                                                   c.with_key ? app_.key : "wrong key");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_TRUE(answer->text.starts_with(c.answer)) << answer->text.substr(0, 200);
        // The handler runs only for admitted calls whose text passed every check.
        EXPECT_EQ(g_handled.size(), c.ok ? 1u : 0u);
    }

    // Long strings must replace keys of an object, so an array argument carrying one is refused.
    auto outside = app_.backend->call_page_text("db_save", ArgsText::copy_of("[null]"), app_.key, "main",
                                                PageSource{true, ""}, 0ms, sealed_argument("data", "12345"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->text, "invalid arguments: long strings outside an object");
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

// Running out of memory ends the call, not the program.
TEST_F(PageCallTest, ACallThatRunsOutOfMemoryFailsAndTheNextOneRuns) {
    // The bad_alloc from "exhaust" fails only that call, and the next call is handled normally.
    build(store_like_handler);
    auto failed = call("exhaust");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->text, "Command exhaust failed: out of memory");
    auto next = call("db_save");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "42");
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

// Without a program handler every bare command is unknown, granted or not.
TEST_F(PageCallTest, WithoutAHandlerNoBareCommandIsKnown) {
    build(nullptr);
    auto answer = call("db_save");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, "Command db_save not found");
}

// The 5 s wait lets the backend keep the loop running until the worker's answer, resolved 20 ms
// later, has been carried back to it.
TEST_F(PageCallTest, AnAnswerFromAWorkerThreadArrivesOnTheLoop) {
    build(store_like_handler);
    auto answer = call("later", Json::object(), std::nullopt, 5s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->text, "\"late\"");
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

TEST_F(PageCallTest, PageListenersReceiveEmittedEventsUntilTheyUnlisten) {
    build(nullptr);
    std::vector<std::string> program;
    // A listener registered by the program, beside the page listeners added through plugin:event.
    app_.handle().listen("deep-link://new-url", [&](const std::string& payload) { program.push_back(payload); });

    auto id = call("plugin:event|listen", Json{{"event", "deep-link://new-url"}});
    ASSERT_TRUE(id && id->ok) << (id ? id->text : "");
    auto other = call("plugin:event|listen", Json{{"event", "other"}});
    ASSERT_TRUE(other && other->ok);
    // An event name containing a space is refused as invalid args for "listen".
    auto bad = call("plugin:event|listen", Json{{"event", "white space"}});
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    EXPECT_TRUE(bad->text.starts_with("invalid args `event` for command `listen`: ")) << bad->text;

    // One emit reaches the program's listener and produces one page event for "main". The listener
    // for "other" is not matched.
    app_.handle().emit("deep-link://new-url", "[\"tavrin://new\"]");
    EXPECT_EQ(program, (std::vector<std::string>{"[\"tavrin://new\"]"}));
    EXPECT_EQ(app_.backend->page_events(),
              (std::vector<RecordingBackend::PageEvent>{{"main", "deep-link://new-url", "[\"tavrin://new\"]"}}));

    // The id returned by listen is parsed from its JSON text and passed back as eventId.
    auto removed = call("plugin:event|unlisten",
                        Json{{"event", "deep-link://new-url"}, {"eventId", Json::parse(id->text)}});
    ASSERT_TRUE(removed && removed->ok);
    EXPECT_EQ(removed->text, "null");
    // After unlisten the page gets nothing more, but the program's listener, which was never
    // removed, still receives "[]", so it holds 2 payloads.
    app_.handle().emit("deep-link://new-url", "[]");
    EXPECT_EQ(app_.backend->page_events().size(), 1u);
    EXPECT_EQ(program.size(), 2u);
}

// Listeners belong to the document that registered them: the next document of the web view
// gets no event until it listens itself.
TEST_F(PageCallTest, ADocumentsListenersGoWhenItsWebViewCommitsAnother) {
    // Committing a new page in "main" drops the old document's listener, so the emit reaches no
    // page until the new one listens again.
    build(nullptr);
    ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "deep-link://new-url"}})->ok);
    app_.backend->commit_page("main");
    app_.handle().emit("deep-link://new-url", "[\"tavrin://open/secret\"]");
    EXPECT_TRUE(app_.backend->page_events().empty());

    ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "deep-link://new-url"}})->ok);
    app_.handle().emit("deep-link://new-url", "[\"tavrin://new\"]");
    EXPECT_EQ(app_.backend->page_events(),
              (std::vector<RecordingBackend::PageEvent>{{"main", "deep-link://new-url", "[\"tavrin://new\"]"}}));
}

// The second answer ("again") is dropped. The object's keys keep their insertion order, b before
// a, and "ü" is written as UTF-8.
TEST(Responder, WritesStrictUtf8AndAnswersOnce) {
    std::vector<PageAnswer> answers;
    Responder responder([&](PageAnswer a) { answers.push_back(std::move(a)); }, nullptr, nullptr);
    responder.resolve(Json{{"b", 1}, {"a", "ü"}});
    responder.reject("again");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "{\"b\":1,\"a\":\"ü\"}");

    Responder bad([&](PageAnswer a) { answers.push_back(std::move(a)); }, nullptr, nullptr);
    // A lone 0xFF byte is not valid UTF-8, so resolve produces a failed answer instead of writing
    // it.
    bad.resolve(Json(std::string("\xff")));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].ok);
}

TEST(InvalidArgumentText, NamesTheKeyAndTheCommand) {
    EXPECT_EQ(invalid_argument_text("db_save", "data", "missing field `data`"),
              "invalid args `data` for command `db_save`: missing field `data`");
}

// ---- windows, trays, shortcuts ----

void refuse_close_and_hide(const Window& window, WindowEvent& event) {
    // Only a close request is refused; other window events pass unchanged.
    if (event.kind != WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    (void)window.hide();
}

TEST_F(AppTest, ARefusedCloseKeepsTheWindow) {
    Builder builder;
    builder.on_window_event(refuse_close_and_hide);
    auto app = build_test_app(std::move(builder), test_settings());
    ASSERT_TRUE(app);
    app->app->run_loop();
    // The window is shown first so that the handler's hide can be seen afterwards.
    ASSERT_TRUE(app->handle().get_webview_window("main")->show());

    // With the close refused, request_close returns true, the window stays known to the app and it
    // ends up hidden. In the next test, with nothing refusing, it returns false and the window is
    // gone.
    EXPECT_TRUE(app->backend->request_close("main"));
    ASSERT_TRUE(app->handle().get_webview_window("main"));
    EXPECT_FALSE(app->backend->window("main")->visible);
}

TEST_F(AppTest, AnUnrefusedCloseClosesTheWindow) {
    auto app = build_test_app(Builder(), test_settings());
    ASSERT_TRUE(app);
    app->app->run_loop();
    EXPECT_FALSE(app->backend->request_close("main"));
    EXPECT_FALSE(app->handle().get_webview_window("main"));
}

TrayIconEvent click_on(std::string id) {
    TrayIconEvent event;
    event.id = std::move(id);
    return event;
}

void log_tray_event(const TrayIcon& tray, const TrayIconEvent&) { g_log.push_back("icon " + tray.id()); }
void log_menu_event_a(AppHandle, const MenuEvent& event) { g_log.push_back("menu a " + event.id); }
void log_menu_event_b(AppHandle, const MenuEvent& event) { g_log.push_back("menu b " + event.id); }
void log_shortcut(AppHandle, const Shortcut& shortcut, ShortcutState state) {
    g_log.push_back(shortcut.text() + (state == ShortcutState::pressed ? " down" : " up"));
}

// The settings' tray starts without handlers. build_tray with the same id "main" takes it over
// (trays stay at 2), and the menu click reaches both menu handlers in the order their trays were
// built.
TEST_F(AppTest, DeliversTrayMenuAndShortcutEventsToTheirHandlers) {
    AppSettings settings = test_settings();
    settings.tray.emplace();
    settings.tray->id = "main";
    Builder builder;
    builder.component(std::make_unique<GlobalShortcut>(log_shortcut));
    auto app = build_test_app(std::move(builder), std::move(settings));
    ASSERT_TRUE(app);
    app->app->run_loop();

    // The settings' icon has no handler.
    app->backend->click_tray(click_on("main"));
    EXPECT_TRUE(g_log.empty());

    TrayBuilder tray;
    tray.id = "main";
    tray.menu_handler = log_menu_event_a;
    tray.icon_handler = log_tray_event;
    ASSERT_TRUE(app->handle().build_tray(tray));
    TrayBuilder other;
    other.id = "other";
    other.menu_handler = log_menu_event_b;
    ASSERT_TRUE(app->handle().build_tray(other));
    EXPECT_EQ(app->backend->trays().size(), 2u);
    app->backend->click_tray(click_on("main"));
    app->backend->click_tray(click_on("other"));
    app->backend->click_menu("quit");

    auto* shortcuts = app->handle().component<GlobalShortcut>();
    ASSERT_NE(shortcuts, nullptr);
    const Shortcut ctrl_shift_n{{.control = true, .shift = true}, Key::n};
    ASSERT_TRUE(shortcuts->register_shortcut(ctrl_shift_n));
    // Makes the backend fail the registration whose operation text is "register_shortcut
    // Ctrl+Shift+5", and the backend's text comes back as the error.
    app->backend->fail("register_shortcut Ctrl+Shift+5", "BadAccess");
    auto taken = shortcuts->register_shortcut(Shortcut{{.control = true, .shift = true}, Key::digit5});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "BadAccess");
    app->backend->press_shortcut(ctrl_shift_n, ShortcutState::pressed);
    app->backend->press_shortcut(ctrl_shift_n, ShortcutState::released);

    // The failed shortcut never logs. Ctrl+Shift+N logs its press and its release, in that order.
    EXPECT_EQ(g_log, (std::vector<std::string>{"icon main", "menu a quit", "menu b quit", "Ctrl+Shift+N down",
                                               "Ctrl+Shift+N up"}));
}

// ---- exit ----

TEST_F(AppTest, ShutDownRunsExitHooksInOrderThenTheCleanUp) {
    // exit(3) only asks the loop to quit; drain runs what is queued. shut_down then runs the exit
    // hooks in registration order, followed by quit, tray removal and window release. Operations
    // were cleared after run_loop so that only these remain.
    AppSettings settings = test_settings();
    settings.tray.emplace();
    Builder builder;
    builder.component(std::make_unique<LoggingComponent>("first"))
        .component(std::make_unique<LoggingComponent>("second"));
    auto app = build_test_app(std::move(builder), std::move(settings));
    ASSERT_TRUE(app);
    app->app->run_loop();
    g_log.clear();
    app->backend->clear_operations();

    EXPECT_TRUE(app->handle().exit(3));
    app->backend->drain();
    EXPECT_TRUE(app->backend->quit_requested());
    EXPECT_EQ(app->app->requested_exit(), 3);
    app->app->shut_down();
    EXPECT_EQ(g_log, (std::vector<std::string>{"exit first", "exit second"}));
    EXPECT_EQ(app->backend->operations(), (std::vector<std::string>{"quit", "remove_all_trays", "release_windows"}));
    EXPECT_TRUE(app->backend->trays().empty());
}

// Calls exit from the set-up step, which runs once the loop is ready.
std::expected<void, std::string> exit_with_seven(AppHandle app) {
    app.exit(7);
    return {};
}

// The whole run in a child process: the loop ends, and the process with the code asked for.
TEST_F(AppTest, RunEndsTheProcessWithTheRequestedCode) {
    // run_in_child forks, and the child's run() must end the process itself with the code passed
    // to exit. A build failure in the child would give 100 instead.
    const int status = run_in_child(exit_with_seven, {"/usr/bin/tavrin"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// fail_fast must write the message, non-ASCII text included, to stderr and then end the process
// with SIGABRT.
TEST(FailFast, WritesTheMessageAndAborts) {
    EXPECT_EXIT(fail_fast("не удалось запустить Tavrin: no display"), ::testing::KilledBySignal(SIGABRT),
                "не удалось запустить Tavrin: no display");
}

}  // namespace
}  // namespace tavrin::platform::test
