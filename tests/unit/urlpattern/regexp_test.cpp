#include "platform/urlpattern/regexp.h"

#include <gtest/gtest.h>

namespace tavrin::platform::urlpattern {
namespace {

// Sources that ECMAScript (with the v flag) refuses, including PCRE2 syntax that means
// something there.
TEST(EcmaRegexp, RefusesWhatEcmaScriptRefuses) {
    const std::string_view sources[] = {
        "\\H",
        "\\h",
        "\\R",
        "\\K",
        "\\X",
        "\\m",
        "\\-",
        "\\a",
        "\\e",
        "\\Q",
        "(?R)",
        "((?R))",
        "(?1)",
        "(?P<n>a)",
        "(?|a)",
        "(?>a)",
        "(?#c)",
        "(*FAIL)",
        "a**",
        "a*+",
        "a++",
        "a?+",
        "{",
        "}",
        "]",
        "a{",
        "a{1",
        "a{,2}",
        "a{2,1}",
        "*",
        "+a",
        "^*",
        "$+",
        "\\b*",
        "(?=a)*",
        "(?<=a)?",
        "(",
        ")",
        "(a",
        "a)",
        "[a",
        "[a-]",
        "[-a]",
        "[(]",
        "[a|b]",
        "[z-a]",
        "[a&&&b]",
        "[a--b-c]",
        "[a&&b--c]",
        "[a--]",
        "[aa&&b]",
        "[^\\q{ab}]",
        "\\1",
        "(a)\\2",
        "\\k<x>",
        "(?<x>a)\\k<y>",
        "(?<x>a)(?<x>b)",
        "(?<1x>a)",
        "\\x1",
        "\\u12",
        "\\u{110000}",
        "\\uD800",
        "\\c1",
        "\\00",
        "\\p",
        "\\p{",
        "\\q{a}",
        "(?i-i:a)",
        "(?ii:a)",
        "(?x:a)",
        "(?-:a)",
    };
    for (auto source : sources) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(Regex::compile(source, false));
    }
}

TEST(EcmaRegexp, MatchesWithEcmaScriptMeaning) {
    struct Case {
        std::string_view source, subject;
        bool matches;
    };
    const Case cases[] = {
        {"^\\d+$", "2024", true},
        {"^\\d+$", "٣", false},  // \d is ASCII only
        {"^\\w+$", "a_1", true},
        {"^\\s$", "\xc2\xa0", true},      // U+00A0 is white space
        {"^\\s$", "\xef\xbb\xbf", true},  // so is U+FEFF
        {"^\\S$", "\xc2\xa0", false},
        {"^.$", "\n", false},
        {"^.$", "\xe2\x80\xa8", false},     // U+2028 ends a line
        {"^.$", "\xf0\x9f\x98\x80", true},  // one code point, not two units
        {"^(?s:.)$", "\n", true},
        {"^[^]$", "\n", true},
        {"^[]$", "", false},
        {"^a$", "a\n", false},  // $ only at the very end
        {"^\\u{1F600}$", "\xf0\x9f\x98\x80", true},
        {"^\\uD83D\\uDE00$", "\xf0\x9f\x98\x80", true},
        {"^\\x41\\u0042\\cJ$", "AB\n", true},
        {"^\\/\\.\\*$", "/.*", true},
        {"^#a b&$", "#a b&", true},  // literal in ECMAScript, syntax in PCRE2 extended mode
        {"^[[a-z]--[aeiou]]+$", "xyz", true},
        {"^[[a-z]--[aeiou]]+$", "xaz", false},
        {"^[\\d&&[0-4]]$", "3", true},
        {"^[\\d&&[0-4]]$", "7", false},
        {"^[\\w--\\d]$", "5", false},
        {"^[\\q{abc|d}x]$", "abc", true},
        {"^[\\q{abc|d}x]$", "d", true},
        {"^[\\q{abc|d}x]$", "ab", false},
        {"^[^[a-c][x-z]]$", "m", true},
        {"^[^[a-c][x-z]]$", "y", false},
        {"^[\\-\\&]+$", "-&", true},
        {"^(?<year>\\d{4})-\\k<year>$", "2024-2024", true},
        {"^(?<year>\\d{4})-\\k<year>$", "2024-2025", false},
        {"^(a)\\1$", "aa", true},
        {"^\\1(a)$", "a", true},  // a reference ahead of its group matches ""
        {"^(?:a|b){2,3}$", "aba", true},
        {"^(?:a|b){2,3}$", "abab", false},
        {"^(?i:ab)c$", "ABc", true},
        {"^(?i:ab)c$", "ABC", false},
        {"^(?=a)\\w+$", "abc", true},
        {"^(?!a)\\w+$", "abc", false},
        {"^\\p{Lu}+$", "ÀB", true},
        {"^\\P{Lu}$", "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::string(c.subject));
        auto regex = Regex::compile(c.source, false);
        ASSERT_TRUE(regex) << regex.error();
        EXPECT_EQ(regex->match(c.subject), c.matches);
    }
}

TEST(EcmaRegexp, LeavesOptionalGroupsUnmatchedRatherThanEmpty) {
    struct Case {
        std::string_view source, subject;
        std::vector<std::optional<std::string_view>> groups;
    };
    const Case cases[] = {
        {"^(.*)(.*)?$", "foo", {"foo", std::nullopt}},
        {"^(a*)*$", "", {std::nullopt}},
        {"^(?:(a*)b)?(c)$", "c", {std::nullopt, "c"}},
        {"^(a*)+$", "", {""}},  // the required first iteration may be empty
        {"^(a|b)?(?<n>c)$", "c", {std::nullopt, "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::string(c.subject));
        auto regex = Regex::compile(c.source, false);
        ASSERT_TRUE(regex) << regex.error();
        std::vector<std::optional<std::string_view>> captures;
        ASSERT_TRUE(regex->match(c.subject, &captures));
        ASSERT_EQ(captures.size(), c.groups.size() + 1);
        for (size_t k = 0; k < c.groups.size(); ++k) {
            EXPECT_EQ(captures[k + 1], c.groups[k]) << "group " << k + 1;
        }
    }
}

TEST(EcmaRegexp, IgnoresCaseWhenAsked) {
    auto regex = Regex::compile("^straße$", true);
    ASSERT_TRUE(regex);
    EXPECT_TRUE(regex->match("STRAßE"));
    EXPECT_FALSE(Regex::compile("^straße$", false)->match("STRAßE"));
}

TEST(EcmaRegexp, NeverMatchesMalformedUtf8) {
    auto regex = Regex::compile("^.*$", false);
    ASSERT_TRUE(regex);
    EXPECT_FALSE(regex->match("a\xff"));
}

}  // namespace
}  // namespace tavrin::platform::urlpattern
