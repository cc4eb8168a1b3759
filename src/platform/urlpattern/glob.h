#pragma once

// Glob patterns for window and web-view labels.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform {

// One compiled glob pattern, matched against a whole label, letter case significant:
// `*` any run of characters, `?` one character, `[abc]`, `[a-z]` one character of a set
// (`[!…]` or `[^…]` one outside it; a `]` right after the opening bracket, or after its `!`/`^`,
// belongs to the set), and `\` makes the next character literal, inside a set too. Immutable
// once compiled: copies share the compiled form, so a copy costs a reference count.
class GlobPattern {
 public:
    // The error says what is wrong: an unclosed `[`, a range whose ends are reversed, a `\` at
    // the end, text that is not UTF-8.
    static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& text() const { return impl_->text; }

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

    struct Impl {
        std::string text;
        std::vector<Element> elements;
        // A pattern without wildcards or sets matches this text alone ("main").
        std::optional<std::string> literal;
    };

    explicit GlobPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static bool matches_one(const Element& element, char32_t c);

    std::shared_ptr<const Impl> impl_;
};

// A list of glob patterns whose copies share one immutable vector, so that copying a list costs
// a reference count. Adding a pattern gives this list a vector of its own.
class GlobPatternList {
 public:
    GlobPatternList() = default;
    GlobPatternList(std::initializer_list<GlobPattern> patterns);

    void push_back(GlobPattern pattern);

    size_t size() const { return patterns_ ? patterns_->size() : 0; }
    bool empty() const { return size() == 0; }
    const GlobPattern& operator[](size_t i) const { return (*patterns_)[i]; }
    const GlobPattern* begin() const { return patterns_ ? patterns_->data() : nullptr; }
    const GlobPattern* end() const { return begin() + size(); }

 private:
    std::shared_ptr<const std::vector<GlobPattern>> patterns_;  // null while empty
};

}  // namespace tavrin::platform
