#include "platform/urlpattern/glob.h"

#include <gtest/gtest.h>

namespace tavrin::platform {
namespace {

TEST(GlobPattern, MatchesWholeLabels) {
    struct Case {
        std::string_view pattern, label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "MAIN", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"", "", true},
        {"", "main", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"main-*", "main-", true},
        {"main-*", "main-editor", true},
        {"main-*", "main", false},
        {"*-view", "left-view", true},
        {"*-view", "left-viewer", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcZ", false},
        {"a*b*c", "acb", false},
        {"**a", "bba", true},
        {"?", "x", true},
        {"?", "", false},
        {"?", "xy", false},
        {"w?n", "win", true},
        {"w?n", "wn", false},
        {"?", "é", true},  // one code point, two bytes
        {"??", "é", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "Bx", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[^a-c]", "d", true},
        {"[^a-c]", "a", false},
        {"[]a]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[\\]]", "]", true},
        {"[a\\-z]", "-", true},
        {"[a\\-z]", "m", false},
        {"[é-ë]", "ê", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"\\?", "?", true},
        {"a\\[b", "a[b", true},
        {"win\\dow", "window", true},
        {"\\é", "é", true},
        {"\\é", "e", false},
        {"*", "\xff", true},  // a stray byte is still one character
        {"?", "\xff", true},
        {"\xc3\xbf", "\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.label));
        auto glob = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(glob) << glob.error();
        EXPECT_EQ(glob->matches(c.label), c.matches);
    }
}

TEST(GlobPattern, RefusesMalformedPatterns) {
    struct Case {
        std::string_view pattern, error;
    };
    const Case cases[] = {
        {"[abc", "Invalid glob pattern \"[abc\": a '[' is not closed"},
        {"main[", "Invalid glob pattern \"main[\": a '[' is not closed"},
        {"[]", "Invalid glob pattern \"[]\": a '[' is not closed"},
        {"[!]", "Invalid glob pattern \"[!]\": a '[' is not closed"},
        {"[z-a]", "Invalid glob pattern \"[z-a]\": a range in '[…]' runs backwards"},
        {"main\\", "Invalid glob pattern \"main\\\": a '\\' ends the pattern"},
        {"[a\\", "Invalid glob pattern \"[a\\\": a '\\' ends the pattern"},
        {"\xff", "Invalid glob pattern \"\xff\": the text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto glob = GlobPattern::compile(c.pattern);
        ASSERT_FALSE(glob);
        EXPECT_EQ(glob.error(), c.error);
    }
}

TEST(GlobPatternList, AddingToACopyLeavesTheOriginalAlone) {
    const GlobPattern main = *GlobPattern::compile("main");
    const GlobPattern panel = *GlobPattern::compile("panel-*");
    GlobPatternList original{main};
    GlobPatternList copy = original;
    copy.push_back(panel);
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(original[0].text(), "main");
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].text(), "main");
    EXPECT_TRUE(copy[1].matches("panel-3"));

    GlobPatternList empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(GlobPattern, ManyStarsOnALongLabelFinishQuickly) {
    // A naive backtracking matcher takes exponential time here.
    auto glob = GlobPattern::compile("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace tavrin::platform
