/*
 * Tests the deep-link component. It checks which launch arguments the component announces as an
 * opened link and how each link is normalized, and that the start link stays readable by the page
 * through a granted command. It also checks that settings of the wrong shape stop the build, and
 * that registration writes a desktop entry, edits mimeapps.list and runs the desktop database tool
 * under $HOME or the XDG folders. link_app builds an app holding only the DeepLink component with
 * link_settings, which configure the one scheme "tavrin". desktop_entry_text and
 * with_default_handlers are pure text helpers, each checked on its own against a table of inputs
 * and expected text.
 */
#include "platform/core/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core_test_support.h"
#include "platform/core/process.h"

namespace tavrin::platform::test {
namespace {

using namespace std::chrono_literals;

// The scheme list has to sit under desktop.schemes. The get_current grant lets the page call in
// KeepsTheStartLinkAsCurrentForThePage go through.
AppSettings link_settings() {
    AppSettings settings = test_settings();
    settings.plugins["deep-link"] = Json::parse(R"({"desktop": {"schemes": ["tavrin"]}})");
    grant_local(settings, "plugin:deep-link|get_current");
    return settings;
}

// The default arguments hold only a program path, so no start link exists. A failed build is
// reported with its error text.
TestApp link_app(std::vector<std::string> args = {"/usr/bin/tavrin"}) {
    Builder builder;
    builder.component(std::make_unique<DeepLink>());
    auto app = build_test_app(std::move(builder), link_settings(), std::move(args));
    if (!app) ADD_FAILURE() << app.error();
    return std::move(*app);
}

TEST(DeepLinkArguments, AnnouncesALaunchWhoseOnlyArgumentIsALinkOfTheScheme) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> announced;
    };
    // Only a lone argument after the program path counts: a flag before the link, or a second
    // link, cancels it. The scheme matches in any case and comes out lower-case, and a space in
    // the query comes out as %20. "tavrin:new" without slashes still counts, while text that is
    // not a URL or a link of another scheme gives nothing. Each payload is a JSON array of one
    // href.
    const Case cases[] = {
        {{"/usr/bin/tavrin"}, std::nullopt},
        {{"/usr/bin/tavrin", "tavrin://new"}, R"(["tavrin://new"])"},
        {{"/usr/bin/tavrin", "TAVRIN://new"}, R"(["tavrin://new"])"},
        {{"/usr/bin/tavrin", "tavrin://p/2?x=a b"}, R"(["tavrin://p/2?x=a%20b"])"},
        {{"/usr/bin/tavrin", "--flag", "tavrin://new"}, std::nullopt},
        {{"/usr/bin/tavrin", "tavrin://new", "tavrin://other"}, std::nullopt},
        {{"/usr/bin/tavrin", "not a url"}, std::nullopt},
        {{"/usr/bin/tavrin", "https://tavrin.morlet.ru/new"}, std::nullopt},
        {{"/usr/bin/tavrin", "tavrin:new"}, R"(["tavrin:new"])"},
    };
    TestApp app = link_app();
    std::vector<std::string> payloads;
    auto* links = app.handle().component<DeepLink>();
    ASSERT_NE(links, nullptr);
    // Every announced payload is collected here; the vector is cleared per case so each case sees
    // only its own announcements.
    links->on_open_url([&](const std::string& payload) { payloads.push_back(payload); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        payloads.clear();
        // Called on the already built app with the full argument list, so the first element is
        // taken as the program path: {"/usr/bin/tavrin"} alone announces nothing.
        links->handle_cli_args(c.args);
        if (c.announced) {
            EXPECT_EQ(payloads, std::vector<std::string>{*c.announced});
        } else {
            EXPECT_TRUE(payloads.empty());
        }
    }
}

TEST(DeepLinkArguments, KeepsTheStartLinkAsCurrentForThePage) {
    {
        TestApp app = link_app({"/usr/bin/tavrin", "tavrin://p/2"});
        // The loop runs before the page asks. The answer text is the JSON the page receives: an
        // array holding the start link.
        app.app->run_loop();
        auto answer = app.backend->call_page("plugin:deep-link|get_current", Json::object(), app.key);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->text, R"(["tavrin://p/2"])");
    }
    {
        TestApp app = link_app();
        app.app->run_loop();
        auto answer = app.backend->call_page("plugin:deep-link|get_current", Json::object(), app.key);
        ASSERT_TRUE(answer);
        // Without a start link get_current answers JSON null, not an empty array.
        EXPECT_EQ(answer->text, "null");
    }
}

TEST(DeepLinkSettings, RefusesAnEntryOfAnotherForm) {
    // The three shapes are an array as the whole entry, an array as desktop, and a number inside
    // schemes. Each must fail the build with the fixed error prefix.
    for (const char* entry : {R"([])", R"({"desktop": []})", R"({"desktop": {"schemes": [1]}})"}) {
        SCOPED_TRACE(entry);
        AppSettings settings = test_settings();
        settings.plugins["deep-link"] = Json::parse(entry);
        Builder builder;
        builder.component(std::make_unique<DeepLink>());
        auto app = build_test_app(std::move(builder), std::move(settings));
        ASSERT_FALSE(app);
        EXPECT_TRUE(app.error().starts_with("invalid deep-link settings")) << app.error();
    }
}

// ---- registration with the desktop ----

class DeepLinkRegistration : public ::testing::Test {
protected:
    // HOME points into a temporary folder and both XDG variables are removed, so registration
    // falls back to ~/.local/share and ~/.config under it. The script put first on PATH writes its
    // arguments to a .part file and then renames it, so the marker only ever appears complete.
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        env_.unset("XDG_DATA_HOME");
        env_.unset("XDG_CONFIG_HOME");
        // A stand-in for the desktop database tool that notes the folder it was given.
        const auto bin = home_.path() / "bin";
        std::filesystem::create_directory(bin);
        write_text(bin / "update-desktop-database", "#!/bin/sh\necho \"$@\" > \"$HOME/tool-ran.part\"\n"
                                                    "mv \"$HOME/tool-ran.part\" \"$HOME/tool-ran\"\n");
        chmod((bin / "update-desktop-database").c_str(), 0755);
        env_.set("PATH", bin.string() + ":/usr/bin:/bin");
    }

    // The tool can finish after register_all returns, so this polls for up to 100 × 50 ms = 5 s
    // before reading the marker.
    std::string tool_argument() const {
        const auto marker = home_.path() / "tool-ran";
        for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
        return read_text(marker);
    }

    TempDir home_;
    ScopedEnv env_;
};

TEST_F(DeepLinkRegistration, WritesTheEntryAndMakesItTheDefaultKeepingOtherEntries) {
    const auto config = home_.path() / ".config";
    std::filesystem::create_directories(config);
    // An old handler for the scheme sits between unrelated lines and sections, so the test shows
    // that only that one line changes.
    write_text(config / "mimeapps.list",
               "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/tavrin=old.desktop\n\n"
               "[Added Associations]\nimage/png=viewer.desktop\n");

    TestApp app = link_app();
    ASSERT_TRUE(app.handle().component<DeepLink>()->register_all());

    const auto applications = home_.path() / ".local/share/applications";
    const std::string program = own_executable_path()->string();
    // The entry runs the test binary's own path with %u and is hidden from menus; the text is
    // compared byte for byte.
    EXPECT_EQ(read_text(applications / "tavrin.desktop"),
              "[Desktop Entry]\nType=Application\nName=Tavrin\nExec=" + program +
                  " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/tavrin;\n");
    EXPECT_EQ(read_text(config / "mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/tavrin=tavrin.desktop\n\n"
              "[Added Associations]\nimage/png=viewer.desktop\n");
    // The tool gets the applications folder as its single argument; the trailing newline comes
    // from echo.
    EXPECT_EQ(tool_argument(), applications.string() + "\n");
}

TEST_F(DeepLinkRegistration, FollowsTheXdgFolders) {
    const auto data = home_.path() / "data";
    const auto config = home_.path() / "conf";
    // With both XDG variables set, the entry goes under $XDG_DATA_HOME/applications and a new
    // mimeapps.list holding only the defaults section is made in $XDG_CONFIG_HOME.
    env_.set("XDG_DATA_HOME", data.string());
    env_.set("XDG_CONFIG_HOME", config.string());
    TestApp app = link_app();
    ASSERT_TRUE(app.handle().component<DeepLink>()->register_all());
    EXPECT_TRUE(std::filesystem::exists(data / "applications/tavrin.desktop"));
    EXPECT_EQ(read_text(config / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/tavrin=tavrin.desktop\n");
    EXPECT_EQ(tool_argument(), (data / "applications").string() + "\n");
}

TEST_F(DeepLinkRegistration, ReportsAFileThatCannotBeWritten) {
    const auto blocked = home_.path() / ".local/share/applications/tavrin.desktop";
    // A non-empty folder at the entry's own path makes the write fail. The error must name that
    // path and carry the "(os error N)" suffix of os_error_text.
    std::filesystem::create_directories(blocked / "inside");
    TestApp app = link_app();
    auto registered = app.handle().component<DeepLink>()->register_all();
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().find(blocked.string()), std::string::npos) << registered.error();
    EXPECT_NE(registered.error().find("(os error "), std::string::npos) << registered.error();
}

TEST(DesktopEntryText, QuotesAProgramPathWithReservedCharacters) {
    struct Case {
        std::string program, exec;
    };
    // A path without reserved characters stays bare. A space makes it quoted, and inside the
    // quotes % is doubled, $ gets two backslashes in front and one backslash becomes four. The C++
    // literals write every backslash doubled.
    const Case cases[] = {
        {"/usr/bin/tavrin", "Exec=/usr/bin/tavrin %u"},
        {"/opt/My Apps/tavrin", "Exec=\"/opt/My Apps/tavrin\" %u"},
        {"/opt/$x/100%", "Exec=\"/opt/\\\\$x/100%%\" %u"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" %u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string text = desktop_entry_text(c.program, {"tavrin"}, std::nullopt);
        EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    }
    // When the third argument is given, an Icon line carries that path unchanged.
    EXPECT_NE(desktop_entry_text("/t", {"tavrin"}, "/icons/tavrin.png").find("\nIcon=/icons/tavrin.png\n"),
              std::string::npos);
}

TEST(MimeappsDefaults, SetsTheHandlerInTheDefaultsSectionOnly) {
    struct Case {
        std::string before, after;
    };
    // Empty input gets a new defaults section. A handler in another section is left alone, and a
    // defaults section is appended after a blank line. Spaced or repeated keys in the defaults
    // collapse into one line. The key is added after the section's last entry, before its blank
    // lines, and a missing final newline is supplied.
    const Case cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/tavrin=tavrin.desktop\n"},
        {"[Added Associations]\nx-scheme-handler/tavrin=a.desktop\n",
         "[Added Associations]\nx-scheme-handler/tavrin=a.desktop\n\n"
         "[Default Applications]\nx-scheme-handler/tavrin=tavrin.desktop\n"},
        {"[Default Applications]\nx-scheme-handler/tavrin = a.desktop\nx-scheme-handler/tavrin=b.desktop\n",
         "[Default Applications]\nx-scheme-handler/tavrin=tavrin.desktop\n"},
        {"[Default Applications]\ntext/html=b.desktop\n\n\n[Other]\nk=v",
         "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/tavrin=tavrin.desktop\n\n\n[Other]\nk=v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(with_default_handlers(c.before, {"tavrin"}, "tavrin.desktop"), c.after);
    }
}

}  // namespace
}  // namespace tavrin::platform::test
