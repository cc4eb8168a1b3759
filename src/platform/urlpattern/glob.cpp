/*
 * Compiles glob patterns for labels into a list of elements and matches labels against them one
 * code point at a time. compile checks UTF-8, splits the pattern into code points, and builds
 * literal, any-one, any-run and set elements. When every element is a literal, it also records the
 * plain text so matches can compare strings directly. matches walks the label with one fallback
 * point, at the last star. GlobPatternList shares one vector among its copies and copies it when a
 * pattern is added.
 */
#include "platform/urlpattern/glob.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace tavrin::platform {
namespace {

// A byte that starts no valid UTF-8 sequence stands for itself, beyond every code point, so
// that wildcards take it and no literal equals it.
constexpr char32_t kStrayByte = 0x110000;

// The character at text[i] and its length in bytes.
char32_t char_at(std::string_view text, size_t i, size_t& length) {
    // A zero length from decode_utf8 marks an undecodable byte. It counts as a one-byte character
    // of value kStrayByte plus the byte, so 0xFF becomes 0x1100FF.
    char32_t cp;
    length = decode_utf8(text, i, cp);
    if (!length) {
        length = 1;
        return kStrayByte + static_cast<unsigned char>(text[i]);
    }
    return cp;
}

// The text that a pattern of literal characters alone matches: the pattern without the
// backslashes that escape.
std::string unescaped(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        // In a literal-only pattern a '\' can only escape, since compile rejects a trailing one.
        // "a\*b" yields "a*b".
        if (pattern[i] == '\\') ++i;  // a pattern never ends in an escaping '\'
        out.push_back(pattern[i]);
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0, length = 0; i < text.size(); i += length)
        out.push_back(char_at(text, i, length));
    return out;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected("Invalid glob pattern \"" + std::string(pattern) +
                               "\": " + std::string(why));
    };
    // Checked first, so every literal is a real code point that a stray byte in a label can never
    // equal.
    if (!is_valid_utf8(pattern)) return failed("the text is not valid UTF-8");
    const std::vector<char32_t> cps = code_points(pattern);
    auto glob = std::make_shared<Impl>();
    glob->text = std::string(pattern);
    using Kind = Element::Kind;
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == '*') {
            // A run of stars matches what one does.
            if (glob->elements.empty() || glob->elements.back().kind != Kind::any_run)
                glob->elements.emplace_back(Kind::any_run);
        } else if (c == '?') {
            glob->elements.emplace_back(Kind::any_one);
        } else if (c == '\\') {
            // The character after '\' is a literal even when it is '*', '?', '[' or '\'.
            if (++i == cps.size()) return failed("a '\\' ends the pattern");
            glob->elements.emplace_back(Kind::literal, cps[i]);
        } else if (c == '[') {
            Element set(Kind::set);
            size_t j = i + 1;
            // Negation is read before the first member, so "[!]]" is a set of everything except
            // ']'.
            if (j < cps.size() && (cps[j] == '!' || cps[j] == '^')) {
                set.negated = true;
                ++j;
            }
            bool closed = false;
            // first lets a ']' right after the bracket or negation be a member instead of closing
            // the set. "[]" alone therefore stays unclosed.
            for (bool first = true; j < cps.size(); first = false) {
                char32_t low = cps[j];
                if (low == ']' && !first) {
                    closed = true;
                    break;
                }
                if (low == '\\') {
                    if (++j == cps.size()) return failed("a '\\' ends the pattern");
                    low = cps[j];
                }
                ++j;
                char32_t high = low;
                // A '-' right before ']' is a member, not a range, so "[a-]" holds 'a' and '-'.
                // Either end of a range may be escaped.
                if (j + 1 < cps.size() && cps[j] == '-' && cps[j + 1] != ']') {
                    j += 1;
                    if (cps[j] == '\\') {
                        if (++j == cps.size()) return failed("a '\\' ends the pattern");
                    }
                    high = cps[j++];
                    if (high < low) return failed("a range in '[…]' runs backwards");
                }
                set.ranges.push_back({low, high});
            }
            if (!closed) return failed("a '[' is not closed");
            glob->elements.push_back(std::move(set));
            // j is on the closing ']', and the outer loop's ++i steps past it.
            i = j;
        } else {
            glob->elements.emplace_back(Kind::literal, c);
        }
    }
    // An empty pattern also gets literal "", so it matches only the empty label.
    if (std::all_of(glob->elements.begin(), glob->elements.end(),
                    [](const Element& e) { return e.kind == Kind::literal; }))
        glob->literal = unescaped(pattern);
    return GlobPattern(std::move(glob));
}

bool GlobPattern::matches_one(const Element& element, char32_t c) {
    switch (element.kind) {
        case Element::Kind::literal: return c == element.literal;
        case Element::Kind::any_one: return true;
        // Stars are handled by matches itself, never as a one-character test.
        case Element::Kind::any_run: return false;
        case Element::Kind::set: break;
    }
    bool in = false;
    for (const Range& r : element.ranges) {
        if (c >= r.first && c <= r.last) {
            in = true;
            break;
        }
    }
    // A negated set accepts stray bytes, since they lie in no range.
    return in != element.negated;
}

bool GlobPattern::matches(std::string_view label) const {
    if (impl_->literal) return label == *impl_->literal;
    // Greedy matching that falls back to the last star; positions are byte offsets.
    const std::vector<Element>& elements = impl_->elements;
    const size_t end = elements.size();
    size_t p = 0, t = 0;
    size_t star = end, star_text = 0;
    while (t < label.size()) {
        size_t length;
        const char32_t c = char_at(label, t, length);
        // Remember the star and the text position it starts from, then try the rest with the star
        // taking nothing yet. t does not move here.
        if (p < end && elements[p].kind == Element::Kind::any_run) {
            star = p++;
            star_text = t;
        } else if (p < end && matches_one(elements[p], c)) {
            ++p;
            t += length;
        } else if (star != end) {
            // Let the last star take one more character.
            p = star + 1;
            // Trace "a*b" on "axb": 'b' fails on 'x', so the star takes 'x', star_text becomes 2,
            // and matching resumes at 'b', which then matches.
            char_at(label, star_text, length);
            t = star_text += length;
        } else {
            return false;
        }
    }
    while (p < end && elements[p].kind == Element::Kind::any_run) ++p;
    return p == end;
}

// An empty list keeps a null pointer, which size, begin and end treat as empty.
GlobPatternList::GlobPatternList(std::initializer_list<GlobPattern> patterns)
    : patterns_(patterns.size() ? std::make_shared<const std::vector<GlobPattern>>(patterns)
                                : nullptr) {}

void GlobPatternList::push_back(GlobPattern pattern) {
    // Copy-on-write: the old vector stays unchanged for any copies that share it.
    auto patterns = patterns_ ? std::make_shared<std::vector<GlobPattern>>(*patterns_)
                              : std::make_shared<std::vector<GlobPattern>>();
    patterns->push_back(std::move(pattern));
    patterns_ = std::move(patterns);
}

}  // namespace tavrin::platform
