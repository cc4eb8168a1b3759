/*
 * Checks platform::admit_call, which takes the settings, a command key, window and webview labels
 * and the calling page, and returns either the matching grants or an ACL error text. Most tests
 * use the shared test_settings table and build page addresses from kServiceUrl through Service, so
 * the same expectations hold whatever scheme, host and port that URL carries. Later tests build
 * small tables of their own with table_with and local_grant to reach the manifest, webview-pattern
 * and denial rules. The last test checks the dispatch error texts and the splitting of command
 * keys.
 */
#include "platform/core/acl.h"

#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "settings/permissions.h"
#include "settings_fixture.h"

namespace tavrin {
namespace {

using platform::PageSource;

// The configured service origin, and texts derived from it, so the table holds for the
// production address and for a loopback build alike.
struct Service {
    std::string scheme, host;
    std::optional<uint16_t> port;

    // Parses kServiceUrl once. If parsing fails it records a test failure and leaves the fields
    // empty, so the later expectations fail instead of reading a missing value.
    Service() {
        auto url = platform::url::parse(kServiceUrl);
        EXPECT_TRUE(url) << kServiceUrl;
        if (!url) return;
        scheme = url->scheme;
        host = url->host.value_or("");
        port = url->port;
    }
    // Empty when the URL has no explicit port, so origin() then has no port part; port 8765 gives
    // ':8765'.
    std::string port_text() const { return port ? ":" + std::to_string(*port) : ""; }
    std::string origin() const { return scheme + "://" + host + port_text(); }
    std::string other_scheme() const { return scheme == "https" ? "http" : "https"; }
    // Takes the effective port, which is the explicit one or else 443 or 80 by scheme, and returns
    // a different one: 8443, or 8444 when 8443 is already the effective port. An https URL with no
    // port gives ':8443'.
    std::string other_port() const {
        const uint16_t effective = port.value_or(scheme == "https" ? 443 : 80);
        return ":" + std::to_string(effective == 8443 ? 8444 : 8443);
    }
};

// The first member is false for a remote page, which carries its URL, and true for kLocal, which
// carries none.
PageSource remote(std::string url) { return PageSource{false, std::move(url)}; }
const PageSource kLocal{true, ""};

TEST(Admission, AdmitsTheServiceOriginAtAnyRoute) {
    const Service svc;
    const std::string o = svc.origin();
    // The addresses cover the bare origin, paths, queries, fragments and a percent-escaped path,
    // so a match must depend on the origin alone and ignore everything after it.
    for (const std::string& url : {o, o + "/", o + "/new", o + "/p/3", o + "/?view=graph", o + "/?update=1",
                                   o + "/#notes", o + "/a/b/c?x=1&y=2#frag", o + "/%D0%B7"}) {
        SCOPED_TRACE(url);
        const auto admitted = platform::admit_call(test_settings(), "db_save", "main", "main", remote(url));
        ASSERT_TRUE(admitted) << admitted.error();
        // Both remote grants match; the local one does not.
        ASSERT_EQ(admitted->size(), 2u);
        for (const auto& g : *admitted) EXPECT_FALSE(g.context.is_local());
    }
}

TEST(Admission, RefusesPagesOfOtherOrigins) {
    const Service svc;
    const std::string tail = svc.port_text() + "/";
    // Each address differs from the service origin in one respect: another host, a suffix or
    // subdomain of the host, the other scheme, another port, the service host placed before '@' as
    // userinfo, a ws scheme, or not a URL at all. All are refused with the same text.
    const std::string cases[] = {
        svc.scheme + "://other.example" + tail,
        svc.scheme + "://" + svc.host + ".evil.example" + tail,
        svc.scheme + "://x." + svc.host + tail,
        svc.other_scheme() + "://" + svc.host + tail,
        svc.scheme + "://" + svc.host + svc.other_port() + "/",
        svc.scheme + "://" + svc.host + "@evil.example/",
        svc.scheme + "://" + svc.host + svc.port_text() + "@evil.example/",
        "ws://" + svc.host + tail,
        "data:text/html,<p>hi</p>",
        "about:blank",
        "not a url",
        "",
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        const auto refused = platform::admit_call(test_settings(), "db_save", "main", "main", remote(url));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Command db_save not allowed by ACL");
    }
}

TEST(Admission, AdmitsMainOnlyAndTheGrantedKeysOnly) {
    const std::string page = Service().origin() + "/";
    struct Case {
        std::string_view key, window;
        bool admitted;
    };
    // Window labels must match exactly, with no case folding and no prefix match, and keys
    // likewise. Only the listed granted keys pass from 'main'.
    const Case cases[] = {
        {"db_save", "main", true},
        {"db_load", "Main", false},
        {"db_load", "main2", false},
        {"db_load", "", false},
        {"db_load", "MAIN", false},
        {"plugin:global-shortcut|register", "main", false},
        {"plugin:global-shortcut|unregister_all", "main", false},
        {"plugin:app|app_show", "main", false},
        {"plugin:window|set_title", "main", false},
        {"DB_SAVE", "main", false},
        {"db_drop", "main", false},
        {"", "main", false},
        {"plugin:deep-link|get_current", "main", true},
        {"plugin:updater|check", "main", true},
        {"plugin:app|toolkit_version", "main", true},
        {"plugin:window|title", "main", true},
        {"update_install", "main", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + std::string(c.window));
        // The webview label is 'main' in every row, yet windows such as 'Main' or 'main2' are
        // still refused.
        const auto result = platform::admit_call(test_settings(), c.key, c.window, "main", remote(page));
        ASSERT_EQ(result.has_value(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

TEST(Admission, AdmitsALocalPageThroughTheLocalGrantInMainOnly) {
    const platform::AppSettings& s = test_settings();
    const auto admitted = platform::admit_call(s, "db_load", "main", "main", kLocal);
    ASSERT_TRUE(admitted) << admitted.error();
    // A local page matches exactly one grant, the local one, and none of the remote ones.
    ASSERT_EQ(admitted->size(), 1u);
    EXPECT_TRUE((*admitted)[0].context.is_local());

    // The same local page in a window and webview both labelled 'other' matches no grant.
    const auto elsewhere = platform::admit_call(s, "db_load", "other", "other", kLocal);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), "Command db_load not allowed by ACL");
}

TEST(Admission, HandsOnCopiesThatShareTheCompiledPatterns) {
    const platform::AppSettings& s = test_settings();
    const auto admitted = platform::admit_call(s, "db_save", "main", "main", remote(Service().origin() + "/"));
    ASSERT_TRUE(admitted);
    const auto& table = s.grants.at("db_save");
    ASSERT_EQ(admitted->size(), 2u);
    // The admitted copies correspond, in order, to table entries 1 and 2. Pointer equality shows
    // they share the compiled pattern and the pattern text with the held table, and that each
    // copy's first window pattern is at the same address as the table's.
    for (size_t i = 0; i < admitted->size(); ++i) {
        const auto& copy = std::get<platform::GrantContext::Remote>((*admitted)[i].context.value);
        const auto& held = std::get<platform::GrantContext::Remote>(table[i + 1].context.value);
        EXPECT_EQ(copy.compiledPattern.get(), held.compiledPattern.get());
        EXPECT_EQ(copy.patternText.get(), held.patternText.get());
        EXPECT_EQ(&(*admitted)[i].windowPatterns[0], &table[i + 1].windowPatterns[0]);
    }
}

// A small table of its own, for the rules the program's own table does not exercise.
platform::AppSettings table_with(platform::GrantTable grants, platform::GrantTable denied, bool own_manifest) {
    // Starts from a default AppSettings and sets only the grant table, the denial table and
    // whether the program has a manifest of its own.
    platform::AppSettings s;
    s.grants = std::move(grants);
    s.deniedGrants = std::move(denied);
    s.hasOwnManifest = own_manifest;
    return s;
}

// Builds a grant for local pages; an empty window or webview argument adds no pattern of that
// kind. The compile result is dereferenced, so the texts passed must compile.
platform::CommandGrant local_grant(std::string_view window, std::string_view webview = {}) {
    platform::CommandGrant g;
    g.context.value = platform::GrantContext::Local{};
    if (!window.empty()) g.windowPatterns.push_back(*platform::GlobPattern::compile(window));
    if (!webview.empty()) g.webviewPatterns.push_back(*platform::GlobPattern::compile(webview));
    return g;
}

TEST(Admission, ChecksEveryCallOnlyWithAManifestOfItsOwn) {
    platform::GrantTable grants;
    grants["plugin:x|y"].push_back(local_grant("main"));
    const platform::AppSettings unchecked = table_with(std::move(grants), {}, false);
    // Without a manifest of the program's own, bare keys from local pages pass unchecked…
    EXPECT_TRUE(platform::admit_call(unchecked, "anything", "any", "any", kLocal));
    // …but component keys and remote pages are still checked.
    EXPECT_FALSE(platform::admit_call(unchecked, "plugin:x|z", "main", "main", kLocal));
    // The same component key passes once a grant for it matches the window.
    EXPECT_TRUE(platform::admit_call(unchecked, "plugin:x|y", "main", "main", kLocal));
    EXPECT_FALSE(platform::admit_call(unchecked, "anything", "main", "main", remote("https://a.example/")));
}

TEST(Admission, MatchesWebviewPatternsAsAnAlternativeAndHonoursDenials) {
    platform::GrantTable grants, denied;
    grants["cmd"].push_back(local_grant("main", "panel-*"));
    grants["blocked"].push_back(local_grant("main"));
    denied["blocked"].push_back(local_grant("main"));
    const platform::AppSettings s = table_with(std::move(grants), std::move(denied), true);
    // Window 'other' with webview 'panel-3' passes through the webview pattern 'panel-*'. Window
    // 'main' passes through the window pattern. With neither matching, the call is refused.
    EXPECT_TRUE(platform::admit_call(s, "cmd", "other", "panel-3", kLocal));
    EXPECT_TRUE(platform::admit_call(s, "cmd", "main", "other", kLocal));
    EXPECT_FALSE(platform::admit_call(s, "cmd", "other", "other", kLocal));
    // 'blocked' is both granted and denied for 'main'; the denial wins and gives the ordinary ACL
    // text.
    const auto refused = platform::admit_call(s, "blocked", "main", "main", kLocal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command blocked not allowed by ACL");
}

TEST(Admission, DispatchTexts) {
    EXPECT_EQ(platform::plugin_not_found_text("tray"), "plugin tray not found");
    EXPECT_EQ(platform::command_not_found_text("db_frob"), "Command db_frob not found");
    EXPECT_EQ(platform::not_allowed_text("plugin:app|app_show"), "Command plugin:app|app_show not allowed by ACL");

    struct Case {
        std::string_view key;
        std::optional<std::string_view> plugin;
        std::string_view command;
    };
    // A key without the 'plugin:' prefix has no plugin and is the whole command. With the prefix,
    // the text up to '|' is the plugin and the rest is the command, which is empty when '|' comes
    // last or is absent.
    const Case cases[] = {
        {"db_save", std::nullopt, "db_save"},
        {"plugin:deep-link|get_current", "deep-link", "get_current"},
        {"plugin:window|", "window", ""},
        {"plugin:odd", "odd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const platform::CommandKey split = platform::split_command_key(c.key);
        EXPECT_EQ(split.plugin, c.plugin);
        EXPECT_EQ(split.command, c.command);
    }
}

}  // namespace
}  // namespace tavrin
