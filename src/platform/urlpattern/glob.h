#pragma once

// Glob patterns for window and web-view labels.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// One compiled glob pattern, matched against a whole label, letter case significant:
// `*` any run of characters, `?` one character, `[abc]`, `[a-z]` one character of a set
// (`[!…]` or `[^…]` one outside it; a `]` right after the opening bracket, or after its `!`/`^`,
// belongs to the set), and `\` makes the next character literal, inside a set too.
class GlobPattern {
 public:
    // The error says what is wrong: an unclosed `[`, a range whose ends are reversed, a `\` at
    // the end, text that is not UTF-8.
    static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

 private:
    struct Range {
        char32_t first, last;
    };
    struct Element {
        enum class Kind { literal, any_one, any_run, set };
        explicit Element(Kind k, char32_t c = 0) : kind(k), literal(c) {}
        Kind kind;
        char32_t literal;
        bool negated = false;
        std::vector<Range> ranges;
    };

    bool matches_one(const Element& element, char32_t c) const;

    std::string text_;
    std::vector<Element> elements_;
};

}  // namespace tavrin::platform
