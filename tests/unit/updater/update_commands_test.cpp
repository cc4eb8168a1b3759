/*
 * Tests the update_check and update_install page commands end to end through the UpdaterTest
 * fixture and its FeedServer. Each test sets up feed and package replies on the server, starts the
 * app with an updater entry, and sends commands. It then compares the answer text and checks that
 * the program file is unchanged and that strays() is as expected. Small helpers render answers as
 * "ok"/"error" text and edit single lines of a minisign signature to build bad signatures. Later
 * tests check three further behaviours: stalled transfers hold no worker thread, a teardown drops
 * pending answers unsent, and a successful install replaces the executable and restarts it. The
 * restart test runs in a forked child that reruns this test binary, filtered to the probe test.
 */
#include "store/update_commands.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/codec/base64.h"
#include "platform/core/process.h"
#include "store/page_commands.h"
#include "updater_fixture.h"

#include "common/small_file_system.h"

namespace tavrin::updater_test {
namespace {

using test::SmallFileSystem;

using namespace std::chrono_literals;
using platform::Updater;

// A missing answer gets its own text, so a comparison against an expected answer fails with a
// readable message.
std::string answer_text(const std::optional<PageAnswer>& answer) {
    if (!answer) return "(no answer)";
    return (answer->ok ? "ok " : "error ") + answer->text;
}
std::string answer_text(const PageAnswer& answer) { return answer_text(std::optional<PageAnswer>(answer)); }

// Walks past index newlines to the start of the zero-based line, then cuts up to the next newline,
// e.g. line_of("a\nb\nc", 1) gives "b". For the last line without a trailing newline, find gives
// npos and substr takes the rest.
std::string line_of(const std::string& text, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Same walk as line_of; replaces only the line's characters and keeps its newline, so the other
// lines keep their indices.
std::string replace_line(std::string text, size_t index, const std::string& line) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.replace(start, text.find('\n', start) - start, line);
}

// The signature file with the key id in its signature line changed.
std::string with_other_key_id(const std::string& minisig) {
    auto bytes = platform::base64::decode(line_of(minisig, 1));
    (*bytes)[2] ^= 0x01;
    return replace_line(minisig, 1, platform::base64::encode(*bytes));
}

using UpdateCheckTest = UpdaterTest;

// Each case rewrites the feed and calls update_check against the running version 1.3.5. An offer
// answers with a JSON object giving the version with a leading "v" dropped, the current version,
// and the notes or null. The answer is null when the feed version is not above 1.3.5 by semver
// precedence: build metadata is ignored, and a pre-release is below its release. It is also null
// when the feed only has an entry for another target.
TEST_F(UpdateCheckTest, AnswersWhatTheFeedOffersAboveTheRunningVersion) {
    struct Case {
        const char* version;
        std::optional<std::string> notes;
        std::string_view target;
        const char* answer;
    };
    const Case cases[] = {
        {"1.4.0", "Исправления", Updater::kTarget, R"(ok {"version":"1.4.0","current":"1.3.5","notes":"Исправления"})"},
        {"1.4.0", std::nullopt, Updater::kTarget, R"(ok {"version":"1.4.0","current":"1.3.5","notes":null})"},
        {"v2.0.0-beta.1", "", Updater::kTarget, R"(ok {"version":"2.0.0-beta.1","current":"1.3.5","notes":""})"},
        {"1.3.6+build.7", std::nullopt, Updater::kTarget, R"(ok {"version":"1.3.6+build.7","current":"1.3.5","notes":null})"},
        {"1.3.5", "same", Updater::kTarget, "ok null"},
        {"1.3.5+other.build", "same by precedence", Updater::kTarget, "ok null"},
        {"1.3.5-rc.1", "a pre-release is below its release", Updater::kTarget, "ok null"},
        {"1.2.9", "older", Updater::kTarget, "ok null"},
        {"9.0.0", "only for another target", "windows-x86_64", "ok null"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        server_.set(std::string(kFeedPath),
                    feed(c.version, c.notes, server_.url(kPackagePath), "unused", c.target).dump());
        EXPECT_EQ(answer_text(call("update_check")), c.answer);
    }
    // A check never downloads the package.
    EXPECT_EQ(server_.count(kPackagePath), 0u);
    // No answer in any case went wrong at the backend's page-answer level.
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

// Each answer is matched only by its start, since the rest holds the address or a parser message.
// A 1 MiB + 1 byte body shows that the feed limit is 1 MiB.
TEST_F(UpdateCheckTest, FailsWhenTheFeedCannotBeRead) {
    struct Case {
        const char* name;
        FeedServer::Reply reply;
        const char* answer;
    };
    const std::string at = server_.url(kFeedPath);
    const Case cases[] = {
        {"404", {404, "no such file", {}, false},
         "не проверить обновления: the server answered HTTP 404 for the update feed at "},
        {"500", {500, "", {}, false}, "не проверить обновления: the server answered HTTP 500 for the update feed at "},
        {"not JSON", {200, "{\"version\": ", {}, false}, "не проверить обновления: update feed is not JSON: "},
        {"no version", {200, R"({"platforms": {}})", {}, false},
         "не проверить обновления: update feed has no \"version\""},
        {"bad version", {200, R"({"version": "1.4", "platforms": {}})", {}, false},
         "не проверить обновления: update feed's \"version\": "},
        {"entry without url", {200, R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"signature": "x"}}})", {}, false},
         "не проверить обновления: update feed's entry for \"linux-x86_64\" has no \"url\""},
        {"larger than 1 MiB", {200, std::string((1 << 20) + 1, ' '), {}, false},
         "не проверить обновления: the update feed at "},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set(std::string(kFeedPath), c.reply);
        const auto answer = call("update_check");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(answer->text.starts_with(c.answer)) << answer->text;
    }
    // The oversized feed from the last case is still set, so one more call checks that case's full
    // text, address included.
    const auto too_large = call("update_check");
    EXPECT_EQ(too_large->text, "не проверить обновления: the update feed at " + at + " is larger than 1 MiB");
}

// unused_port gives a port nothing listens on. Both commands then fail at the feed fetch, and
// update_install reports it with the same prefix as update_check because it fetches the feed
// first.
TEST_F(UpdateCheckTest, FailsWhenTheFeedIsUnreachable) {
    Json unreachable = entry();
    const std::string address = "http://127.0.0.1:" + std::to_string(unused_port()) + "/updates/latest.json";
    unreachable["endpoints"] = Json::array({address});
    start(unreachable);
    for (const char* command : {"update_check", "update_install"}) {
        SCOPED_TRACE(command);
        const auto answer = call(command);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(answer->text.starts_with("не проверить обновления: could not fetch the update feed from " + address +
                                             ": "))
            << answer->text;
    }
}

// The first endpoint answers 404. The exact request list shows it was tried once and the second
// endpoint after it, in that order.
TEST_F(UpdateCheckTest, TriesTheNextEndpointWhenOneFails) {
    Json two = entry();
    two["endpoints"] = Json::array({server_.url("/missing.json"), server_.url(kFeedPath)});
    publish("1.4.0", fake_executable("next"));
    start(two);
    EXPECT_EQ(answer_text(call("update_check")), R"(ok {"version":"1.4.0","current":"1.3.5","notes":"Исправления"})");
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/missing.json", std::string(kFeedPath)}));
}

// Both calls are in flight together. A feed count of 2 shows that neither call reuses the other's
// fetch; the answers are awaited in reverse order because no order between them is required.
TEST_F(UpdateCheckTest, EachCallFetchesTheFeedItself) {
    publish("1.4.0", fake_executable("next"));
    start();
    auto first = start_call("update_check");
    auto second = start_call("update_check");
    EXPECT_EQ(answer_text(second.get()), R"(ok {"version":"1.4.0","current":"1.3.5","notes":"Исправления"})");
    EXPECT_EQ(answer_text(first.get()), R"(ok {"version":"1.4.0","current":"1.3.5","notes":"Исправления"})");
    EXPECT_EQ(server_.count(kFeedPath), 2u);
}

// Every unusable entry is reported by both commands before any network use, as the empty request
// list shows. The Windows install mode is checked here too, even though the feed cases use the
// linux-x86_64 target.
TEST_F(UpdaterTest, BothCommandsReportAnUnusableUpdaterEntry) {
    struct Case {
        const char* name;
        std::optional<Json> entry;
        const char* error;
    };
    Json plain_http = entry();
    plain_http["endpoints"] = Json::array({"http://updates.example.com/latest.json"});
    Json bad_key = entry();
    bad_key["pubkey"] = "bm90IGEga2V5";
    Json bad_mode = entry();
    bad_mode["windows"]["installMode"] = "silent";
    const Case cases[] = {
        {"no entry", std::nullopt, "обновления недоступны: the settings have no updater entry"},
        {"plain http to another host", plain_http,
         "обновления недоступны: updater endpoint: plain http is allowed only to a loopback address: "
         "http://updates.example.com/latest.json"},
        {"unusable key", bad_key, "обновления недоступны: the updater public key is unusable: "},
        {"unknown install mode", bad_mode,
         "обновления недоступны: the updater install mode \"silent\" is not basicUi, passive or quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start with each case's entry; nullopt starts the app with no updater entry at
        // all.
        start(c.entry);
        for (const char* command : {"update_check", "update_install"}) {
            const auto answer = call(command);
            ASSERT_TRUE(answer);
            EXPECT_FALSE(answer->ok);
            EXPECT_TRUE(answer->text.starts_with(c.error)) << answer->text;
        }
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(read_file(executable()), old_program());
}

// Each stalled command would keep a worker thread for its whole 3 s time-out if transfers blocked
// threads. With twice the worker count stalled, a fast update_check must still answer while every
// slow call is still pending. Afterwards each slow call ends with the time-out error and its
// address.
TEST_F(UpdaterTest, StalledTransfersHoldNoWorkerThread) {
    struct Case {
        const char* command;
        std::string_view stalled;  // the path whose requests stall
        const char* error;         // then the address
    };
    const Case cases[] = {
        {"update_check", kFeedPath, "не проверить обновления: timed out fetching the update feed from "},
        {"update_install", kPackagePath, "не удалось поставить обновление: timed out fetching the update package from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        publish("1.4.0", fake_executable("next"));
        start();
        platform::FetchLimits limits;
        limits.total_timeout = 3s;
        updater().set_fetch_limits(limits, limits);

        // Twice as many as the runtime has threads: each would hold one for the whole time-out.
        const size_t stalled = 2 * app_.handle().task_worker_count();
        const size_t before = server_.count(c.stalled);
        // Only the next stalled requests of that path stall. In the update_check case the fast
        // check's own feed request comes after them and is answered normally.
        server_.stall_next(std::string(c.stalled), stalled);
        std::vector<std::future<PageAnswer>> slow;
        for (size_t i = 0; i < stalled; ++i) slow.push_back(start_call(c.command));
        // The count is added to before, since earlier iterations already requested these paths.
        ASSERT_TRUE(server_.wait_for_requests(c.stalled, before + stalled));

        auto fast = start_call("update_check");
        EXPECT_EQ(answer_text(fast.get()), R"(ok {"version":"1.4.0","current":"1.3.5","notes":"Исправления"})");
        for (auto& answer : slow) EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

        const std::string address = server_.url(c.stalled);
        for (auto& answer : slow) EXPECT_EQ(answer_text(answer.get()), std::string("error ") + c.error + address);
        EXPECT_EQ(read_file(executable()), old_program());
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

// Three commands stall on the feed under a 1 h time-out, "plugin:updater|check" being a third
// command that also reads the feed.
TEST_F(UpdaterTest, ATeardownDropsChecksUnderWayWithoutWaitingForThem) {
    publish("1.4.0", fake_executable("next"));
    start();
    platform::FetchLimits patient;
    patient.total_timeout = 1h;
    updater().set_fetch_limits(patient, patient);
    server_.stall_next(std::string(kFeedPath), 3);
    std::vector<std::future<PageAnswer>> pending;
    for (const char* command : {"update_check", "update_install", "plugin:updater|check"})
        pending.push_back(start_call(command));
    ASSERT_TRUE(server_.wait_for_requests(kFeedPath, 3));

    // Destroying the app must not wait out the hour. Each future being ready with future_error
    // means its promise was destroyed unset.
    app_ = {};
    for (auto& answer : pending) {
        // Dropped unanswered: the responder went without a word.
        ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
        EXPECT_THROW(answer.get(), std::future_error);
    }
    EXPECT_EQ(read_file(executable()), old_program());
}

using UpdateInstallTest = UpdaterTest;

// A same or older version, and a feed entry only for another target, all give the same error
// without downloading the package.
TEST_F(UpdateInstallTest, WithNothingNewerDownloadsNothing) {
    start();
    for (const char* version : {"1.3.5", "1.0.0"}) {
        SCOPED_TRACE(version);
        publish(version, fake_executable("same"));
        EXPECT_EQ(answer_text(call("update_install")), "error обновляться нечего");
    }
    server_.set(std::string(kFeedPath),
                feed("2.0.0", std::nullopt, server_.url(kPackagePath), "x", "darwin-aarch64").dump());
    EXPECT_EQ(answer_text(call("update_install")), "error обновляться нечего");
    EXPECT_EQ(server_.count(kPackagePath), 0u);
    EXPECT_EQ(read_file(executable()), old_program());
}

// Each case publishes 1.4.0 with its package and signature and expects a refusal naming its
// reason. After each case the program is unchanged and no stray file is left.
TEST_F(UpdateInstallTest, RefusesAPackageThatDoesNotVerifyAndKeepsTheProgram) {
    const std::string package = fake_executable("the next program");
    const std::string good = minisign_sign(key_a(), package);
    const std::string other_comment = minisign_sign(key_a(), package, SignatureForm::prehashed, "another comment");
    struct Case {
        const char* name;
        std::string served;     // the package the server gives
        std::string signature;  // the .minisig text, base64 in the feed
        const char* error;      // after "не удалось поставить обновление: "
    };
    // Same length as the package, with only its last byte changed to 'X'.
    const std::string tampered = package.substr(0, package.size() - 1) + "X";
    const Case cases[] = {
        {"tampered package", tampered, good, "does not carry a valid signature of the updater key: signature verification failed"},
        {"longer package", package + "\n", good, "signature verification failed"},
        {"signed by another key", package, minisign_sign(key_b(), package), "signature key id "},
        {"wrong key id", package, with_other_key_id(good), "signature key id "},
        {"legacy signature of other bytes", package, minisign_sign(key_a(), tampered, SignatureForm::legacy),
         "signature verification failed"},
        {"truncated signature", package, good.substr(0, good.size() / 2),
         "the update package's signature is unreadable: "},
        {"garbled signature", package,
         replace_line(good, 1, line_of(good, 1).replace(30, 4, line_of(good, 1)[30] == 'A' ? "BBBB" : "AAAA")),
         "signature verification failed"},
        {"trusted comment altered", package, replace_line(good, 2, "trusted comment: timestamp:0\tfile:other"),
         "trusted comment signature verification failed"},
        {"global signature of another comment", package, replace_line(good, 3, line_of(other_comment, 3)),
         "trusted comment signature verification failed"},
        {"empty signature", package, "", "the update package's signature is unreadable: "},
        {"signed, but not an executable", "#!/bin/sh\necho hi\n", minisign_sign(key_a(), "#!/bin/sh\necho hi\n"),
         "is not an executable"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.4.0", c.served, c.signature);
        const auto answer = call("update_install");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(answer->text.starts_with("не удалось поставить обновление: ")) << answer->text;
        EXPECT_NE(answer->text.find(c.error), std::string::npos) << answer->text;
        EXPECT_EQ(read_file(executable()), old_program());
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

// The feed's signature field itself fails base64 decoding, so the install fails with the
// unreadable-signature error before any download.
TEST_F(UpdateInstallTest, RefusesASignatureThatIsNotBase64) {
    start();
    const std::string package = fake_executable("next");
    server_.set(std::string(kPackagePath), package);
    Json f = feed("1.4.0", std::nullopt, server_.url(kPackagePath), "");
    f["platforms"]["linux-x86_64"]["signature"] = "not base64 at all!";
    server_.set(std::string(kFeedPath), f.dump());
    const auto answer = call("update_install");
    EXPECT_TRUE(answer_text(answer).starts_with("error не удалось поставить обновление: the update package's signature "
                                                "is unreadable: "))
        << answer_text(answer);
    // An unreadable signature is not worth the download.
    EXPECT_EQ(server_.count(kPackagePath), 0u);
    EXPECT_EQ(read_file(executable()), old_program());
}

// First the package path answers 404. Then the feed points at plain http on a non-loopback host,
// which the address rules refuse before any request.
TEST_F(UpdateInstallTest, ReportsAPackageThatCannotBeFetched) {
    start();
    publish("1.4.0", fake_executable("next"));
    server_.set(std::string(kPackagePath), FeedServer::Reply{404, "gone", {}, false});
    EXPECT_EQ(answer_text(call("update_install")),
              "error не удалось поставить обновление: the server answered HTTP 404 for the update package at " +
                  server_.url(kPackagePath));

    Json f = feed("1.4.0", std::nullopt, "http://downloads.example.com/tavrin", minisign_sign(key_a(), "x"));
    server_.set(std::string(kFeedPath), f.dump());
    EXPECT_EQ(answer_text(call("update_install")),
              "error не удалось поставить обновление: plain http is allowed only to a loopback address: "
              "http://downloads.example.com/tavrin");
    EXPECT_EQ(read_file(executable()), old_program());
}

// SmallFileSystem mounts a 256k tmpfs, and the test is skipped where that is not possible. A
// package of over 300 KiB cannot be written beside the program there. The error carries the system
// message and errno 28. Afterwards the directory holds only the program, so the partial temporary
// file was removed.
TEST_F(UpdateInstallTest, AFailedWriteLeavesTheProgramAndNoTemporaryFile) {
    const fs::path small = dir_.path() / "small";
    SmallFileSystem file_system(small, "256k");
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path program = small / "tavrin";
    write_file(program, old_program());
    start();
    updater().set_executable_path(program);

    const std::string big = fake_executable(std::string(300 * 1024, 'n'));
    publish("1.4.0", big);
    const auto answer = call("update_install");
    EXPECT_EQ(answer_text(answer), "error не удалось поставить обновление: could not write the update beside " +
                                       program.string() + ": No space left on device (os error 28)");
    EXPECT_EQ(read_file(program), old_program());
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
}

// The executable path names a directory with contents, so putting the update in its place fails.
// The directory and its contents stay, and strays() lists only the folder itself.
TEST_F(UpdateInstallTest, AFolderInThePlaceOfTheProgramIsLeftAsItWas) {
    const fs::path folder = dir_.path() / "bin" / "folder";
    fs::create_directories(folder / "inside");
    start();
    updater().set_executable_path(folder);
    publish("1.4.0", fake_executable("next"));
    const auto answer = call("update_install");
    EXPECT_TRUE(answer_text(answer).starts_with("error не удалось поставить обновление: could not put the update in "
                                                "place of " + folder.string() + ": "))
        << answer_text(answer);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(strays(), std::vector<std::string>{"folder"});
}

// ---- a successful install restarts ----

// Run only as the program that the restart starts: notes its arguments.
TEST(UpdateRestartProbe, NotesItsArguments) {
    // Runs only when the restart test sets the marker variable, and skips otherwise. It writes its
    // arguments to a .part file and then renames it, so the waiting parent never reads a
    // half-written marker.
    const char* marker = std::getenv("TAVRIN_UPDATE_RESTART_MARKER");
    if (!marker) GTEST_SKIP() << "started by the restart test only";
    std::string text;
    for (const auto& arg : platform::process_arguments()) text += arg + "\n";
    write_file(std::string(marker) + ".part", text);
    fs::rename(std::string(marker) + ".part", marker);
}

// A global, because the responder's answer callback captures nothing. The forked child sees the
// value the parent set before the fork.
std::string g_answered;  // where the child notes an answer, which must not come

// Setup callback of the child app: it sends update_install as if from the "main" webview. Any
// answer is written to g_answered, and the responder's tasks are posted to the app loop. It
// returns success so the build goes on.
std::expected<void, std::string> install_from_the_page(platform::AppHandle app) {
    platform::PageCall call;
    call.command = "update_install";
    call.webview_label = "main";
    call.app = app.app();
    call.responder = platform::Responder([](platform::PageAnswer answer) { write_file(g_answered, answer.text); },
                                         [app](platform::Task task) { app.post_to_loop(std::move(task)); },
                                         [] { return false; });
    handle_page_command(call);
    return {};
}

// Runs once for each signature form. Each run publishes a signed package and forks a child whose
// app has an Updater component and this setup, so the child installs at start. The child runs
// until quit with the arguments "/old/path/tavrin" and a filter that selects only the probe test.
TEST_F(UpdateInstallTest, ReplacesTheProgramThenRestartsItWithTheOldArguments) {
    for (SignatureForm form : {SignatureForm::prehashed, SignatureForm::legacy}) {
        SCOPED_TRACE(form == SignatureForm::legacy ? "legacy" : "prehashed");
        const std::string next = fake_executable(form == SignatureForm::legacy ? "next, legacy" : "next");
        publish("1.4.0", next, minisign_sign(key_a(), next, form));
        const size_t fetched = server_.count(kPackagePath);
        const fs::path marker = dir_.path() / "restarted";
        g_answered = (dir_.path() / "answered").string();
        fs::remove(marker);
        platform::test::ScopedEnv env;
        env.set("TAVRIN_UPDATE_RESTART_MARKER", marker.string());

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::AppSettings settings = platform::test::test_settings();
            settings.package.version = *platform::parse_semver("1.3.5");
            settings.plugins["updater"] = entry();
            platform::Builder builder;
            builder.component(std::make_unique<Updater>()).page_command_handler(handle_page_command);
            builder.setup(install_from_the_page);
            auto backend = std::make_unique<platform::test::RecordingBackend>();
            backend->set_run_mode(platform::test::RecordingBackend::RunMode::until_quit);
            auto app = builder.build(std::move(settings), std::move(backend),
                                     {"/old/path/tavrin", "--gtest_filter=UpdateRestartProbe.*"});
            // _exit with a distinct status, so a failed build shows in the exit code without the
            // child running the parent's test teardown.
            if (!app) _exit(100);
            (*app)->handle().component<Updater>()->set_executable_path(executable());
            (*app)->run();
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must end by exiting with status 0, not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        EXPECT_EQ(read_file(executable()), next);
        // The installed program is replaced in full and carries mode 0755, with no temporary file
        // left beside it.
        EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));
        EXPECT_EQ(strays(), std::vector<std::string>{});
        // Waits up to 200 × 50 ms = 10 s, because the restarted probe runs apart from the child
        // and may write the marker later.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
        // The noted first argument is this test binary's own path, not the "/old/path/tavrin"
        // given to the child, followed by the child's other argument unchanged.
        EXPECT_EQ(read_file(marker), platform::own_executable_path()->string() + "\n--gtest_filter=UpdateRestartProbe.*\n");
        // A successful install ends in the restart without sending any answer to the page.
        EXPECT_FALSE(fs::exists(g_answered)) << read_file(g_answered);
        // Exactly one package download for each form.
        EXPECT_EQ(server_.count(kPackagePath), fetched + 1);
    }
}

}  // namespace
}  // namespace tavrin::updater_test
