#include "platform/urlpattern/url_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrin::platform {
namespace {

constexpr std::string_view kOrigin = "https://tavrin.morlet.ru";
constexpr std::string_view kOriginAndPath = "https://tavrin.morlet.ru/*";

// Both grant patterns of the service admit every page of the service origin and nothing else.
TEST(GrantPattern, AdmitsEveryPageOfTheOriginOnly) {
    struct Case {
        std::string_view url;
        bool admitted;
    };
    const Case cases[] = {
        {"https://tavrin.morlet.ru", true},
        {"https://tavrin.morlet.ru/", true},
        {"https://tavrin.morlet.ru/p/3", true},
        {"https://tavrin.morlet.ru/p/3/", true},
        {"https://tavrin.morlet.ru/?q=1", true},
        {"https://tavrin.morlet.ru/#top", true},
        {"https://tavrin.morlet.ru/notes/a b?x=1&y=%20#sec-2", true},
        {"https://TAVRIN.Morlet.RU/Notes", true},
        {"https://tavrin.morlet.ru:443/x", true},
        {"https://user:secret@tavrin.morlet.ru/", true},  // credentials are not part of the grant
        {"http://tavrin.morlet.ru/", false},
        {"wss://tavrin.morlet.ru/", false},
        {"https://tavrin.morlet.ru:8443/", false},
        {"https://sub.tavrin.morlet.ru/", false},
        {"https://tavrin.morlet.ru.example.com/", false},
        {"https://morlet.ru/", false},
        {"https://example.com/tavrin.morlet.ru", false},
        {"tavrin://new", false},
        {"about:blank", false},
        {"not a url", false},
        {"", false},
    };
    for (std::string_view text : {kOrigin, kOriginAndPath}) {
        auto pattern = compile_grant_pattern(text);
        ASSERT_TRUE(pattern) << pattern.error();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(text) + " on " + std::string(c.url));
            EXPECT_EQ((*pattern)->test(c.url), c.admitted);
            if (auto url = url::parse(c.url)) {
                EXPECT_EQ((*pattern)->test(*url), c.admitted);
            }
        }
    }
}

TEST(GrantPattern, WidensAnEmptyPathQueryOrFragmentToAnything) {
    struct Case {
        std::string_view text, pathname, search, hash;
    };
    const Case cases[] = {
        {"https://h.example", "*", "*", "*"},      {"https://h.example/", "*", "*", "*"},
        {"https://h.example/?", "*", "*", "*"},    {"https://h.example/?#", "*", "*", "*"},
        {"https://h.example#", "*", "*", "*"},     {"https://h.example?q", "*", "q", "*"},
        {"https://h.example/p", "/p", "*", "*"},   {"https://h.example/p?", "/p", "*", "*"},
        {"https://h.example/p?q", "/p", "q", "*"}, {"https://h.example/p#f", "/p", "*", "f"},
        {"https://h.example/*", "/*", "*", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = compile_grant_pattern(c.text);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ((*pattern)->protocol(), "https");
        EXPECT_EQ((*pattern)->hostname(), "h.example");
        EXPECT_EQ((*pattern)->port(), "");
        EXPECT_EQ((*pattern)->pathname(), c.pathname);
        EXPECT_EQ((*pattern)->search(), c.search);
        EXPECT_EQ((*pattern)->hash(), c.hash);
    }
    // The standard form keeps "/" exact; the grant form does not.
    auto standard = UrlPattern::compile("https://h.example/");
    ASSERT_TRUE(standard);
    EXPECT_FALSE((*standard)->test("https://h.example/notes"));
    EXPECT_TRUE((*compile_grant_pattern("https://h.example/"))->test("https://h.example/notes"));
}

TEST(GrantPattern, RefusesMalformedText) {
    struct Case {
        std::string_view text, error;
    };
    const Case cases[] = {
        {"tavrin.morlet.ru",
         "Invalid URL pattern \"tavrin.morlet.ru\": a relative pattern needs a base URL"},
        {"/notes/*", "Invalid URL pattern \"/notes/*\": a relative pattern needs a base URL"},
        {"https://h.example/(",
         "Invalid URL pattern \"https://h.example/(\": pathname \"/(\": an "
         "unterminated regular expression group (at 1)"},
        {"https://h.example/([a-)",
         "Invalid URL pattern \"https://h.example/([a-)\": pathname \"/([a-)\": "
         "invalid regular expression: ')' must be escaped in a class"},
        {"https://h.example/(\\H)",
         "Invalid URL pattern \"https://h.example/(\\H)\": pathname "
         "\"/(\\H)\": invalid regular expression: invalid escape \\H"},
        {"https://h.example:99999",
         "Invalid URL pattern \"https://h.example:99999\": port \"99999\": "
         "\"99999\" is not a valid port"},
        {"https://a b.example",
         "Invalid URL pattern \"https://a b.example\": hostname \"a b.example\": "
         "\"a b.example\" is not a valid hostname"},
        {"https://h.example/:id/:id",
         "Invalid URL pattern \"https://h.example/:id/:id\": pathname "
         "\"/:id/:id\": the group name 'id' is used twice"},
        {"(caf\u00e9)://h.example",
         "Invalid URL pattern \"(caf\u00e9)://h.example\": protocol "
         "\"(caf\u00e9)\": a regular expression group holds a non-ASCII "
         "character (at 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = compile_grant_pattern(c.text);
        ASSERT_FALSE(pattern);
        EXPECT_EQ(pattern.error(), c.error);
    }
    EXPECT_FALSE(compile_grant_pattern("https://h.example/\xff"));
}

TEST(UrlPattern, ReportsGroupsPerComponent) {
    auto pattern = UrlPattern::compile("https://:sub.example.com/:section/*");
    ASSERT_TRUE(pattern) << pattern.error();
    auto result = (*pattern)->exec("https://docs.example.com/guide/install/linux?x#y");
    ASSERT_TRUE(result);
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(result->hostname.groups, (Groups{{"sub", "docs"}}));
    EXPECT_EQ(result->pathname.input, "/guide/install/linux");
    EXPECT_EQ(result->pathname.groups, (Groups{{"section", "guide"}, {"0", "install/linux"}}));
    EXPECT_EQ(result->search.groups, (Groups{{"0", "x"}}));
    EXPECT_FALSE((*pattern)->exec("https://example.com/guide/x"));
}

TEST(UrlPattern, IgnoresCaseOfPathQueryAndFragmentOnlyWhenAsked) {
    auto exact = UrlPattern::compile("https://h.example/Notes?Q#F");
    auto loose = UrlPattern::compile("https://h.example/Notes?Q#F", {}, {.ignore_case = true});
    ASSERT_TRUE(exact && loose);
    EXPECT_FALSE((*exact)->test("https://h.example/notes?q#f"));
    EXPECT_TRUE((*loose)->test("https://h.example/notes?q#f"));
    EXPECT_TRUE((*loose)->test("https://H.EXAMPLE/NOTES?Q#F"));
    EXPECT_FALSE((*loose)->test("https://h.example/other?q#f"));
}

TEST(UrlPattern, ResolvesRelativePatternsAgainstABase) {
    auto pattern = UrlPattern::compile("../admin/*", "https://discussion.example/forum/?page=2");
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ((*pattern)->pathname(), "/admin/*");
    EXPECT_TRUE((*pattern)->test("https://discussion.example/admin/"));
    EXPECT_FALSE((*pattern)->test("https://discussion.example/forum/admin/"));
    EXPECT_TRUE((*pattern)->test("update?id=1", "https://discussion.example/admin/"));

    UrlPatternInit init;
    init.pathname = "/p/:id";
    init.base_url = "https://h.example/q?x";
    auto from_init = UrlPattern::compile(init);
    ASSERT_TRUE(from_init) << from_init.error();
    EXPECT_EQ((*from_init)->search(), "*");  // a pathname stops inheritance from the base
    EXPECT_TRUE((*from_init)->test("https://h.example/p/7?anything"));
}

TEST(UrlPattern, MatchesFromSeveralThreadsAtOnce) {
    auto pattern = UrlPattern::compile("https://h.example/:a/(\\d+)");
    ASSERT_TRUE(pattern);
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    const std::string n = std::to_string(t * 10000 + i);
                    auto result = (*pattern)->exec("https://h.example/x" + n + "/" + n);
                    if (!result || result->pathname.groups[1].second != n) ++wrong;
                    if ((*pattern)->test("https://h.example/x/y" + n)) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tavrin::platform
