/*
 * Translates an ECMAScript regular expression, including the v flag's nested classes and set
 * operations, into PCRE2 syntax, then compiles and matches it. Translator first pre-scans the
 * source to number and name every capture group. A recursive descent (disjunction, alternative,
 * term) then appends PCRE2 text to out_ and keeps only the first error. Each ECMAScript capture
 * group is emitted as a named group g1, g2…; Regex::compile maps those names back to PCRE2
 * numbers, so hidden groups inserted for empty-iteration rules do not disturb the numbering
 * callers see. Classes are collected as ClassSet values, so union, intersection and subtraction
 * can be expressed with brackets, alternations and lookaheads.
 */
#include "platform/urlpattern/regexp.h"

#include "platform/text/utf8.h"

// Must precede the include: it selects PCRE2's 8-bit code unit API, the one whose code type is
// pcre2_real_code_8 used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cassert>

namespace tavrin::platform::urlpattern {
namespace {

// ECMAScript's WhiteSpace and LineTerminator code points (what `\s` stands for), as the inside
// of a PCRE2 character class.
constexpr std::string_view kSpaceSet =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";
// `.` without the s flag: anything but a line terminator.
constexpr std::string_view kDot = "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
// One code point of any kind, line terminators included; used for `.` under the s flag and as the
// base of negations.
constexpr std::string_view kAnyChar = "[\\s\\S]";
// An empty negative lookahead cannot succeed, so this is what a set with no members matches.
constexpr std::string_view kNever = "(?!)";
// Repeat counts beyond this are refused by PCRE2.
constexpr uint64_t kMaxRepeat = 65535;

// ECMAScript's SyntaxCharacter set; each of these may be escaped with a backslash both inside and
// outside a class.
bool is_syntax_char(char c) {
    return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only; every other code point, letters of other scripts included, goes through the \x{…}
// path of append_char.
bool is_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Returns -1 for a byte that is not a hex digit; callers test for a negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One code point written for PCRE2: letters and digits as themselves, anything else as \x{…},
// which means the same inside and outside a class.
void append_char(std::string& out, char32_t cp) {
    // Only ASCII letters and digits are written raw, so no output character can carry a PCRE2
    // meaning that differs from ECMAScript's.
    if (is_alnum(cp)) {
        out += static_cast<char>(cp);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Eight hex digits are enough for any 32-bit value.
    char buf[8];
    int n = 0;
    // Digits are collected lowest first and written back in reverse; for example 0x2028 collects
    // "8202" and writes "\x{2028}". The do-while makes 0 come out as "\x{0}" rather than "\x{}".
    do {
        buf[n++] = kHex[cp & 0xF];
        cp >>= 4;
    } while (cp);
    out += "\\x{";
    while (n) out += buf[--n];
    out += '}';
}

// What one class (or class operand) matches, kept apart so that set operations can combine it.
struct ClassSet {
    // Concatenating two of these strings is a union, which is what add relies on.
    std::string bracket;            // the inside of one PCRE2 [...] (chars, ranges, \d, \p{…})
    // Each entry is an expression matching one character that cannot sit inside brackets, such as
    // \S, a nested negated class or a set operation.
    std::vector<std::string> alts;  // more single-character expressions
    struct String {
        size_t length;  // in code points, for the longest-first order
        std::string regex;
    };
    std::vector<String> strings;  // strings of \q{…} that are not one character long

    // A union: brackets concatenate and both lists are appended.
    void add(ClassSet&& other) {
        bracket += other.bracket;
        for (auto& a : other.alts) alts.push_back(std::move(a));
        for (auto& s : other.strings) strings.push_back(std::move(s));
    }
    // An expression that matches one character of the set.
    std::string single() const {
        // A set with neither bracket text nor alts (for example "[]") yields kNever, so it matches
        // nothing.
        if (alts.empty()) return bracket.empty() ? std::string(kNever) : "[" + bracket + "]";
        std::string out = "(?:";
        if (!bracket.empty()) out += "[" + bracket + "]|";
        for (size_t k = 0; k < alts.size(); ++k) {
            if (k) out += '|';
            out += alts[k];
        }
        return out + ")";
    }
    // An expression for the whole set: its strings, longest first, then its characters.
    std::string whole() const {
        // Sorting longest first lets PCRE2's left-to-right alternation prefer the longer string.
        // For \q{ab|abc} the result is "(?:abc|ab|(?!))", where the final single() is kNever
        // because no single characters were given. stable_sort keeps the source order among
        // strings of equal length.
        if (strings.empty()) return single();
        auto sorted = strings;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const String& a, const String& b) { return a.length > b.length; });
        std::string out = "(?:";
        for (const auto& s : sorted) out += s.regex + "|";
        return out + single() + ")";
    }
    std::string negated() const {
        // With no bracket text, "[^]" means any character, hence kAnyChar. With alts, a negative
        // lookahead over single() comes before one code point is consumed.
        if (alts.empty()) return bracket.empty() ? std::string(kAnyChar) : "[^" + bracket + "]";
        return "(?:(?!" + single() + ")" + std::string(kAnyChar) + ")";
    }
};

// Used once per source string: run() relies on the fresh state set by the member initialisers.
class Translator {
 public:
    explicit Translator(std::string_view source) : s_(source) {}

    std::expected<Pcre2Source, std::string> run() {
        // Must come before the parse, because \k<name> and \N may refer to groups that appear
        // later in the source.
        scan_groups();
        if (!disjunction()) return std::unexpected(error_);
        // alternative stops only at '|', ')' or the end, and disjunction consumes each '|', so
        // leftover input always begins with a ')' that no group opened.
        if (i_ < s_.size()) return std::unexpected(std::string("unmatched ')'"));
        return Pcre2Source{std::move(out_), captures_};
    }

 private:
    std::string_view s_;
    size_t i_ = 0;
    std::string out_;
    std::string error_;
    // Indexed by ECMAScript group number minus one. Names are stored raw here and validated only
    // when the group itself is parsed.
    std::vector<std::string> group_names_;  // per capture group, "" when unnamed
    // Names declared so far, for the duplicate check; a repeat is rejected even in another
    // alternative.
    std::vector<std::string> seen_names_;
    // A stack whose top says whether the s flag is on; the outermost level is off, and each
    // modifier group pushes its own setting and pops it afterwards.
    std::vector<bool> dotall_{false};
    size_t captures_ = 0;  // capture groups opened so far
    // Counter for the hidden group names h1, h2…, so each inserted group gets a distinct name.
    size_t hidden_ = 0;

    // Keeps the first message only, since callers unwinding a failure may call fail again. The
    // false return lets callers write `return fail(...)`.
    bool fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }
    bool at(char c, size_t ahead = 0) const {
        return i_ + ahead < s_.size() && s_[i_ + ahead] == c;
    }
    bool at_end() const { return i_ >= s_.size(); }

    // Numbers and names every capture group ahead of the parse, for backreferences to groups
    // that come later.
    void scan_groups() {
        // Tracks class nesting so that '(' inside a class, including v-flag nested classes, is not
        // taken as a group.
        int class_depth = 0;
        for (size_t j = 0; j < s_.size(); ++j) {
            const char c = s_[j];
            if (c == '\\') {
                // Skips the escaped byte, so "\(" is not counted.
                ++j;
            } else if (c == '[') {
                ++class_depth;
            } else if (c == ']' && class_depth > 0) {
                --class_depth;
            } else if (c == '(' && class_depth == 0) {
                // A '(' not followed by '?' is an unnamed capture. "(?<" counts only when the next
                // byte is not '=' or '!', which excludes lookbehinds. (?:, (?= and modifier groups
                // add nothing.
                if (j + 1 >= s_.size() || s_[j + 1] != '?') {
                    group_names_.emplace_back();
                } else if (j + 3 < s_.size() && s_[j + 2] == '<' && s_[j + 3] != '=' &&
                           s_[j + 3] != '!') {
                    // Without a '>', the recorded name is empty; group_name later rejects such a
                    // group when it is parsed.
                    const size_t end = s_.find('>', j + 3);
                    group_names_.emplace_back(
                        s_.substr(j + 3, end == std::string_view::npos ? 0 : end - j - 3));
                }
            }
        }
    }

    bool disjunction() {
        if (!alternative()) return false;
        while (at('|')) {
            out_ += '|';
            ++i_;
            if (!alternative()) return false;
        }
        return true;
    }

    // An alternative may be empty, as the second one in "a|" is.
    bool alternative() {
        while (!at_end() && !at('|') && !at(')')) {
            if (!term()) return false;
        }
        return true;
    }

    bool term() {
        // alternative guarantees i_ is in range here.
        const char c = s_[i_];
        switch (c) {
            case '^':
            case '$':
                out_ += c;
                ++i_;
                return no_quantifier();
            case '\\':
                // \b and \B are assertions and are copied as they are; atom_escape handles every
                // other escape.
                if (at('b', 1) || at('B', 1)) {
                    out_ += s_.substr(i_, 2);
                    i_ += 2;
                    return no_quantifier();
                }
                return atom_escape() && quantifier();
            case '(': return group();
            case '.':
                // A literal '.' is never emitted, so the dotall_ stack, not PCRE2's own s option,
                // decides what a dot matches.
                out_ += dotall_.back() ? kAnyChar : kDot;
                ++i_;
                return quantifier();
            case '[': {
                ClassSet set;
                bool negated = false;
                if (!character_class(set, negated)) return false;
                if (negated) {
                    if (!set.strings.empty()) return fail("negated class may contain strings");
                    out_ += set.negated();
                } else {
                    out_ += set.whole();
                }
                return quantifier();
            }
            case '*':
            case '+':
            case '?':
            // A quantifier where a term should start has no atom to repeat, for example "*a" or
            // "a|+".
            case '{': return fail("nothing to repeat");
            case ']':
            // In this unicode-mode syntax a lone ']' or '}' is an error, not a literal.
            case '}': return fail(std::string("lone '") + c + "'");
            default: {
                char32_t cp;
                // Decodes one whole code point; a length of 0 signals bytes that are not valid
                // UTF-8.
                const size_t len = decode_utf8(s_, i_, cp);
                if (!len) return fail("invalid UTF-8");
                append_char(out_, cp);
                i_ += len;
                return quantifier();
            }
        }
    }

    // Assertions take no quantifier.
    bool no_quantifier() {
        // Also rejects a second quantifier after a first one, such as "a**" or "a{2}{3}", because
        // read_quantifier ends by calling this.
        if (!at_end() && std::string_view("*+?{").find(s_[i_]) != std::string_view::npos)
            return fail("nothing to repeat");
        return true;
    }

    bool read_number(uint64_t& value) {
        const size_t start = i_;
        value = 0;
        while (!at_end() && is_digit(s_[i_])) {
            // Clamped at 2^53 so long digit runs cannot overflow; any clamped value is already far
            // above kMaxRepeat, so it is refused later.
            value = std::min<uint64_t>(value * 10 + (s_[i_] - '0'), uint64_t{1} << 53);
            ++i_;
        }
        return i_ > start;
    }

    // Reads a quantifier, if one follows, into text; min_zero when it allows zero iterations.
    bool read_quantifier(std::string& text, bool& min_zero) {
        min_zero = false;
        if (at_end()) return true;
        const char c = s_[i_];
        if (c == '*' || c == '+' || c == '?') {
            text += c;
            min_zero = c != '+';
            ++i_;
        } else if (c == '{') {
            ++i_;
            uint64_t min = 0, max = 0;
            if (!read_number(min)) return fail("incomplete quantifier");
            bool bounded = true;
            if (at(',')) {
                ++i_;
                bounded = read_number(max);
                if (bounded && max < min) return fail("numbers out of order in {} quantifier");
            } else {
                // {n} is n to n.
                max = min;
            }
            if (!at('}')) return fail("incomplete quantifier");
            ++i_;
            // Checked after the closing brace, so malformed text is reported as incomplete rather
            // than too large.
            if (min > kMaxRepeat || (bounded && max > kMaxRepeat))
                return fail("repeat count too large");
            // The count is normalised: {3,3} becomes "{3}", {2,} stays "{2,}", and {0,5} stays
            // "{0,5}" with min_zero set.
            text += "{" + std::to_string(min);
            if (!bounded) {
                text += ",";
            } else if (max != min) {
                text += "," + std::to_string(max);
            }
            text += "}";
            min_zero = min == 0;
        } else {
            return true;
        }
        if (at('?')) {
            text += '?';
            ++i_;
        }
        return no_quantifier();
    }

    bool quantifier() {
        std::string text;
        bool min_zero;
        // For plain atoms min_zero does not matter; only group_body uses it.
        if (!read_quantifier(text, min_zero)) return false;
        out_ += text;
        return true;
    }

    // The group's text starts at out_[start]; the groups it opened are numbered after
    // captures_before.
    bool group_body(bool quantifiable, size_t start, size_t captures_before) {
        if (!disjunction()) return false;
        if (!at(')')) return fail("unterminated group");
        out_ += ')';
        ++i_;
        if (!quantifiable) return no_quantifier();
        std::string text;
        bool min_zero;
        if (!read_quantifier(text, min_zero)) return false;
        // Only needed when the quantifier allows zero iterations and the group opened a capture.
        // For "(a)*" at the start, out_ becomes "(?:(?=(?<h1>[\s\S]*+))(?<g1>a)(?!\k<h1>\z))*".
        // The possessive lookahead stores the rest of the subject, and the closing lookahead fails
        // an iteration that consumed nothing.
        if (min_zero && captures_ > captures_before) {
            // ECMAScript rejects an iteration that matches the empty string once the minimum is
            // met, so such a group stays unmatched where PCRE2 would capture "". A hidden group
            // keeps the rest of the subject at the start of the iteration; the iteration fails
            // when that rest is still all that is left after it.
            const std::string hidden = "h" + std::to_string(++hidden_);
            out_.insert(start, "(?:(?=(?<" + hidden + ">" + std::string(kAnyChar) + "*+))");
            out_ += "(?!\\k<" + hidden + ">\\z))";
        }
        out_ += text;
        return true;
    }

    // A capture group, named after its ECMAScript number so that hidden groups cannot shift it.
    void open_capture() { out_ += "(?<g" + std::to_string(++captures_) + ">"; }

    bool group() {
        // The group's output start is recorded before anything is written, so group_body can
        // insert the hidden-group prefix in front of it.
        const size_t start = out_.size();
        const size_t captures_before = captures_;
        if (!at('?', 1)) {
            ++i_;
            open_capture();
            return group_body(true, start, captures_before);
        }
        const std::string_view rest = s_.substr(i_);
        // Tested before the "(?<" case below; otherwise "(?<=" and "(?<!" would be read as named
        // groups with invalid names.
        for (std::string_view look : {"(?=", "(?!", "(?<=", "(?<!"}) {
            if (rest.starts_with(look)) {
                out_ += look;
                i_ += look.size();
                return group_body(false, start, captures_before);
            }
        }
        if (rest.starts_with("(?:")) {
            out_ += "(?:";
            i_ += 3;
            return group_body(true, start, captures_before);
        }
        if (rest.starts_with("(?<")) {
            i_ += 3;
            std::string name;
            if (!group_name(name)) return false;
            if (std::find(seen_names_.begin(), seen_names_.end(), name) != seen_names_.end())
                return fail("duplicate capture group name");
            seen_names_.push_back(name);
            // The ECMAScript name is dropped: \k<name> refers to the group by its number, so
            // PCRE2's rules for names never apply.
            open_capture();
            return group_body(true, start, captures_before);
        }
        // Anything else after "(?", including invalid text such as "(?x", goes to modifier_group,
        // which reports the error.
        return modifier_group(start, captures_before);
    }

    // (?ims-ims:…)
    bool modifier_group(size_t start, size_t captures_before) {
        // Starts after "(?". For example, "(?i-s:" gives add="i" and remove="s". A second '-' is
        // not i, m or s and fails.
        size_t j = i_ + 2;
        std::string add, remove;
        bool removing = false;
        for (; j < s_.size(); ++j) {
            const char c = s_[j];
            if (c == ':') break;
            if (c == '-' && !removing) {
                removing = true;
                continue;
            }
            if (c != 'i' && c != 'm' && c != 's') return fail("invalid group");
            if (add.find(c) != std::string::npos || remove.find(c) != std::string::npos)
                return fail("repeated flag in modifiers");
            (removing ? remove : add) += c;
        }
        // Fails when no ':' ends the flags, as well as for "(?:"-less forms like "(?-:" that name
        // no flag.
        if (j >= s_.size() || (add.empty() && remove.empty())) return fail("invalid group");
        // The flag text is copied verbatim, since PCRE2 accepts the same (?ims-ims:…) syntax; i
        // and m take effect in PCRE2.
        out_ += s_.substr(i_, j + 1 - i_);
        i_ = j + 1;
        bool dotall = dotall_.back();
        if (add.find('s') != std::string::npos) dotall = true;
        if (remove.find('s') != std::string::npos) dotall = false;
        dotall_.push_back(dotall);
        const bool ok = group_body(true, start, captures_before);
        // Restores the enclosing setting whatever the body's outcome.
        dotall_.pop_back();
        return ok;
    }

    // RegExpIdentifierName up to and including '>'. Escapes in names are not supported.
    bool group_name(std::string& name) {
        const size_t start = i_;
        while (!at_end() && !at('>')) {
            const char c = s_[i_];
            // Only ASCII letters, '$' and '_' are accepted, with digits allowed after the first
            // character; any other character fails.
            const bool ok = c == '$' || c == '_' || (c >= 'a' && c <= 'z') ||
                            (c >= 'A' && c <= 'Z') || (i_ > start && is_digit(c));
            if (!ok) return fail("invalid capture group name");
            ++i_;
        }
        // An empty name or a missing '>' fails; on success the '>' is consumed.
        if (at_end() || i_ == start) return fail("invalid capture group name");
        name = std::string(s_.substr(start, i_ - start));
        ++i_;
        return true;
    }

    // Refers by the g name, so hidden groups never change which group is meant; compile sets
    // PCRE2_MATCH_UNSET_BACKREF so an unset group matches the empty string.
    void backreference(size_t group) { out_ += "\\k<g" + std::to_string(group) + ">"; }

    bool property(ClassSet& set) {
        // at "\p" or "\P"
        const char kind = s_[i_ + 1];
        // Requires "\p{" and a non-empty name up to the next '}'.
        if (!at('{', 2)) return fail("invalid property name");
        const size_t close = s_.find('}', i_ + 3);
        if (close == std::string_view::npos || close == i_ + 3)
            return fail("invalid property name");
        const std::string_view name = s_.substr(i_ + 3, close - i_ - 3);
        for (char c : name) {
            // Restricts the name to ASCII letters, digits, '_' and '='; whether the property
            // exists is decided by pcre2_compile, which reports unknown names.
            if (!(is_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '='))
                return fail("invalid property name");
        }
        // Written into bracket text so the same code serves both inside and outside a class, for
        // example "\p{Script=Greek}".
        set.bracket += std::string("\\") + kind + "{" + std::string(name) + "}";
        i_ = close + 1;
        return true;
    }

    // The CharacterEscape after a backslash at s_[i_]; in_class adds what a class allows.
    bool character_escape(char32_t& cp, bool in_class) {
        if (i_ + 1 >= s_.size()) return fail("\\ at end of pattern");
        const char c = s_[i_ + 1];
        // Moves past the backslash and its letter before any case reads further bytes.
        i_ += 2;
        switch (c) {
            case 'f': cp = 0x0C; return true;
            case 'n': cp = 0x0A; return true;
            case 'r': cp = 0x0D; return true;
            case 't': cp = 0x09; return true;
            case 'v': cp = 0x0B; return true;
            case 'c':
                if (!at_end() &&
                    ((s_[i_] >= 'a' && s_[i_] <= 'z') || (s_[i_] >= 'A' && s_[i_] <= 'Z'))) {
                    // The letter's value mod 32: 'J' (74) and 'j' (106) both give 10.
                    cp = static_cast<char32_t>(s_[i_]) % 32;
                    ++i_;
                    return true;
                }
                return fail("invalid control escape");
            case '0':
                // "\0" means NUL only when no digit follows; "\01" is refused.
                if (!at_end() && is_digit(s_[i_])) return fail("invalid decimal escape");
                cp = 0;
                return true;
            case 'x': {
                // Exactly two hex digits are required; "\x41" gives 0x41, while "\x4" fails.
                if (i_ + 2 > s_.size() || hex_value(s_[i_]) < 0 || hex_value(s_[i_ + 1]) < 0)
                    return fail("invalid hexadecimal escape");
                cp = static_cast<char32_t>(hex_value(s_[i_]) * 16 + hex_value(s_[i_ + 1]));
                i_ += 2;
                return true;
            }
            case 'u': return unicode_escape(cp);
            case 'b':
                // Inside a class \b is backspace; outside, term handles it as an assertion before
                // this is reached.
                if (in_class) {
                    cp = 0x08;
                    return true;
                }
                break;
            default: break;
        }
        // Identity escapes: syntax characters and '/' anywhere, plus the reserved punctuators
        // inside a class. For example, "\-" is valid in a class but fails outside.
        if (is_syntax_char(c) || c == '/' ||
            (in_class && std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos)) {
            cp = static_cast<unsigned char>(c);
            return true;
        }
        return fail(std::string("invalid escape \\") + c);
    }

    // Reads four digits at at_index without moving i_, so the caller can first test whether a low
    // surrogate follows.
    bool hex4(size_t at_index, char32_t& value) const {
        if (at_index + 4 > s_.size()) return false;
        value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int h = hex_value(s_[at_index + k]);
            if (h < 0) return false;
            value = value * 16 + static_cast<char32_t>(h);
        }
        return true;
    }

    // After "\u": HHHH (a surrogate pair as two escapes) or {H…}.
    bool unicode_escape(char32_t& cp) {
        if (at('{')) {
            size_t j = i_ + 1;
            uint64_t value = 0;
            while (j < s_.size() && hex_value(s_[j]) >= 0) {
                // Clamped at 0x110000 so a long digit run cannot overflow and still fails the
                // range test below.
                value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(hex_value(s_[j])),
                                           0x110000);
                ++j;
            }
            // Fails on empty braces, a missing '}' or a value above 0x10FFFF.
            if (j == i_ + 1 || j >= s_.size() || s_[j] != '}' || value > 0x10FFFF)
                return fail("invalid Unicode escape");
            cp = static_cast<char32_t>(value);
            i_ = j + 1;
        } else {
            if (!hex4(i_, cp)) return fail("invalid Unicode escape");
            i_ += 4;
            char32_t low;
            if (cp >= 0xD800 && cp <= 0xDBFF && at('\\') && at('u', 1) && hex4(i_ + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i_ += 6;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return fail("lone surrogates are not supported");
        return true;
    }

    bool atom_escape() {
        if (i_ + 1 >= s_.size()) return fail("\\ at end of pattern");
        const char c = s_[i_ + 1];
        // \q is a class-only escape; outside a class it falls through to character_escape and
        // fails as an invalid escape.
        if (c != 'q' && is_class_escape()) {
            // \d, \s, \p{…}: a class of one escape.
            ClassSet set;
            if (!class_escape(set)) return false;
            // single() gives \s the ECMAScript space set and wraps \S as an alternation, e.g.
            // "(?:[^…])".
            out_ += set.single();
            return true;
        }
        switch (c) {
            case 'k': {
                i_ += 2;
                if (!at('<')) return fail("invalid named reference");
                ++i_;
                std::string name;
                if (!group_name(name)) return false;
                // The first group with that name is used; the name was validated by group_name
                // above.
                const auto it = std::find(group_names_.begin(), group_names_.end(), name);
                if (it == group_names_.end()) return fail("invalid named capture referenced");
                backreference(static_cast<size_t>(it - group_names_.begin()) + 1);
                return true;
            }
            default: break;
        }
        if (c >= '1' && c <= '9') {
            // Moves past the backslash only, so read_number starts at the first digit and cannot
            // come back empty.
            ++i_;
            uint64_t group;
            read_number(group);
            // All digits are taken: "\10" is group 10 when there are ten groups and an error
            // otherwise.
            if (group > group_names_.size()) return fail("invalid backreference");
            backreference(group);
            return true;
        }
        char32_t cp;
        if (!character_escape(cp, false)) return false;
        append_char(out_, cp);
        return true;
    }

    // A ClassSetCharacter.
    bool class_char(char32_t& cp) {
        const char c = s_[i_];
        if (c == '\\') return character_escape(cp, true);
        // These must be escaped inside a v-flag class. A lone '-' is refused here, but
        // character_class consumes a range's '-' before calling this.
        if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos)
            return fail(std::string("'") + c + "' must be escaped in a class");
        // A doubled reserved punctuator such as "!!" is refused; "&&" and "--" are caught earlier
        // by character_class as set operators.
        if (std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos && at(c, 1))
            return fail("invalid set operation in class");
        const size_t len = decode_utf8(s_, i_, cp);
        if (!len) return fail("invalid UTF-8");
        i_ += len;
        return true;
    }

    bool is_class_escape() const {
        // \q counts as a class escape only when followed by '{'.
        return at('\\') && i_ + 1 < s_.size() &&
               (std::string_view("dDwWsSpP").find(s_[i_ + 1]) != std::string_view::npos ||
                (s_[i_ + 1] == 'q' && at('{', 2)));
    }

    // \d, \s, \p{…}, \q{…} inside a class.
    bool class_escape(ClassSet& set) {
        const char c = s_[i_ + 1];
        switch (c) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
                // Copied as is, so PCRE2's own meaning of \d, \D, \w and \W applies.
                set.bracket += s_.substr(i_, 2);
                i_ += 2;
                return true;
            case 's':
                set.bracket += kSpaceSet;
                i_ += 2;
                return true;
            case 'S':
                // The negation of a set cannot be placed inside another bracket, so \S becomes an
                // alt.
                set.alts.push_back("[^" + std::string(kSpaceSet) + "]");
                i_ += 2;
                return true;
            case 'p':
            case 'P': return property(set);
            default: break;
        }
        // \q{a|bc|}
        i_ += 3;
        for (;;) {
            std::string regex;
            size_t length = 0;
            char32_t last = 0;
            while (!at_end() && !at('|') && !at('}')) {
                if (!class_char(last)) return false;
                append_char(regex, last);
                ++length;
            }
            if (at_end()) return fail("unterminated class string disjunction");
            if (length == 1) {
                append_char(set.bracket, last);
            } else {
                set.strings.push_back({length, std::move(regex)});
            }
            // Each alternative ends at '|' or '}', and that byte is consumed either way.
            const bool done = at('}');
            ++i_;
            if (done) return true;
        }
    }

    // A ClassSetOperand: a nested class, a class escape or one character.
    bool class_operand(ClassSet& set) {
        if (at('[')) {
            ClassSet inner;
            bool negated = false;
            if (!character_class(inner, negated)) return false;
            // A negated inner class becomes one alt. An inner class with only bracket text merges
            // into the outer brackets. Otherwise the inner set's characters become one alt and its
            // strings move to the outer set.
            if (negated) {
                if (!inner.strings.empty()) return fail("negated class may contain strings");
                set.alts.push_back(inner.negated());
            } else if (inner.alts.empty()) {
                set.add(std::move(inner));
            } else {
                set.alts.push_back(inner.single());
                for (auto& s : inner.strings) set.strings.push_back(std::move(s));
            }
            return true;
        }
        if (is_class_escape()) return class_escape(set);
        char32_t cp;
        if (!class_char(cp)) return false;
        append_char(set.bracket, cp);
        return true;
    }

    // One class from '[' to ']', with the v flag's nested classes and set operations.
    bool character_class(ClassSet& set, bool& negated) {
        // Called at '['. "[]" and "[^]" return an empty set, which whole() makes kNever and
        // negated() makes kAnyChar.
        ++i_;
        negated = at('^');
        if (negated) ++i_;
        if (at(']')) {
            ++i_;
            return true;
        }
        if (at_end()) return fail("unterminated character class");

        ClassSet first;
        bool first_is_char = false;
        char32_t first_cp = 0;
        // The first operand is read apart from the rest because what follows it decides between a
        // union and a set operation.
        if (at('[') || is_class_escape()) {
            if (!class_operand(first)) return false;
        } else {
            if (!class_char(first_cp)) return false;
            first_is_char = true;
        }

        // One operator per class level. For [\p{L}--[a-z]], subtraction emits "(?:(?!op2)op1)",
        // while intersection emits "(?:(?=op1)(?=op2)op3)" with lookaheads for all but the last
        // operand.
        const bool intersection = at('&') && at('&', 1);
        const bool subtraction = at('-') && at('-', 1);
        if (intersection || subtraction) {
            if (first_is_char) append_char(first.bracket, first_cp);
            std::vector<ClassSet> operands;
            operands.push_back(std::move(first));
            const char op = intersection ? '&' : '-';
            while (!at(']')) {
                // Every operand must be preceded by the same doubled operator, so mixing "&&" and
                // "--", or writing a range as an operand, fails here.
                if (!(at(op) && at(op, 1))) return fail("invalid set operation in class");
                i_ += 2;
                // "&&&" is refused.
                if (op == '&' && at('&')) return fail("invalid set operation in class");
                if (at_end()) return fail("unterminated character class");
                ClassSet operand;
                if (!class_operand(operand)) return false;
                operands.push_back(std::move(operand));
                if (at_end()) return fail("unterminated character class");
            }
            ++i_;
            for (const auto& o : operands) {
                // Strings cannot be expressed through these lookaheads, so any operand with
                // strings is refused.
                if (!o.strings.empty())
                    return fail("strings in class set operations are not supported");
            }
            std::string expr = "(?:";
            if (op == '&') {
                for (size_t k = 0; k + 1 < operands.size(); ++k)
                    expr += "(?=" + operands[k].single() + ")";
                expr += operands.back().single();
            } else {
                for (size_t k = 1; k < operands.size(); ++k)
                    expr += "(?!" + operands[k].single() + ")";
                expr += operands.front().single();
            }
            set.alts.push_back(expr + ")");
            return true;
        }

        // A union: characters, ranges and operands up to ']'.
        bool pending_char = first_is_char;
        char32_t pending = first_cp;
        set.add(std::move(first));
        for (;;) {
            if (pending_char) {
                // A '-' followed by another '-' is not a range; the set-operator check below then
                // refuses it in a union.
                if (at('-') && !at('-', 1)) {
                    ++i_;
                    // A range end must be a single character, not a class, an escape class or ']'.
                    if (at_end() || at(']') || at('[') || is_class_escape())
                        return fail("invalid class range");
                    char32_t last;
                    if (!class_char(last)) return false;
                    // For example, "[z-a]" fails here, while "[a-c]" adds "a-c" to the bracket
                    // text.
                    if (last < pending) return fail("range out of order in character class");
                    append_char(set.bracket, pending);
                    set.bracket += '-';
                    append_char(set.bracket, last);
                } else {
                    append_char(set.bracket, pending);
                }
                pending_char = false;
            }
            if (at_end()) return fail("unterminated character class");
            if (at(']')) {
                ++i_;
                return true;
            }
            // Set operators are only allowed right after the first operand, so "[ab--c]" fails.
            if ((at('&') && at('&', 1)) || (at('-') && at('-', 1)))
                return fail("invalid set operation in class");
            if (at('[') || is_class_escape()) {
                if (!class_operand(set)) return false;
            } else {
                if (!class_char(pending)) return false;
                pending_char = true;
            }
        }
    }
};

}  // namespace

std::expected<Pcre2Source, std::string> ecma_to_pcre2(std::string_view source) {
    // A fresh Translator for each call, since its state is used only once.
    return Translator(source).run();
}

void Regex::Free::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

std::expected<Regex, std::string> Regex::compile(std::string_view ecma_source, bool ignore_case) {
    auto translated = ecma_to_pcre2(ecma_source);
    if (!translated) return std::unexpected(std::move(translated.error()));

    // DOLLAR_ENDONLY stops '$' from matching before a final newline; MATCH_UNSET_BACKREF lets
    // references to unset groups match empty, as in ECMAScript; NEVER_BACKSLASH_C refuses \C,
    // which could split a UTF-8 character.
    uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS |
                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (ignore_case) options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()),
                      translated->pattern.size(), options, &error_code, &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        // The PCRE2 message becomes the error text; pcre2_get_error_message truncates it to the
        // buffer if needed.
        return std::unexpected(std::string(reinterpret_cast<const char*>(message)));
    }
    Regex regex;
    // Copies of a Regex share one compiled pattern, which is freed when the last copy goes.
    regex.code_ = std::shared_ptr<pcre2_real_code_8>(code, Free{});
    // This count includes the hidden h groups, so it sizes match data for every PCRE2 group, not
    // just the ECMAScript ones.
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex.pcre2_groups_);
    // group_numbers_[k-1] becomes the PCRE2 number of ECMAScript group k. The assert holds because
    // open_capture emits exactly one g name per counted group.
    for (size_t k = 1; k <= translated->groups; ++k) {
        const std::string name = "g" + std::to_string(k);
        const int number =
            pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        assert(number > 0);
        regex.group_numbers_.push_back(static_cast<uint32_t>(number));
    }
    // Without JIT support the interpreter does the same work, only slower.
    regex.jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return regex;
}

bool Regex::match(std::string_view subject,
                  std::vector<std::optional<std::string_view>>* captures) const {
    pcre2_code* code = code_.get();
    // Without a captures vector only the overall match pair is requested.
    const uint32_t pairs = captures ? pcre2_groups_ + 1 : 1;
    // Match data of this thread, reused across calls: a match allocates nothing.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        nullptr, &pcre2_match_data_free);
    thread_local uint32_t capacity = 0;
    // The buffer only grows, to the largest size any Regex has requested on this thread. If
    // allocation fails, capacity resets to 0 and the call reports no match.
    if (capacity < pairs) {
        data.reset(pcre2_match_data_create(pairs, nullptr));
        capacity = data ? pairs : 0;
    }
    if (!data) return false;
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // Initialised to the stack-limit code so that, without JIT, the interpreter call below runs;
    // the same test also retries with the interpreter when JIT runs out of stack.
    int rc = PCRE2_ERROR_JIT_STACKLIMIT;
    if (jit_) {
        // JIT matching skips the UTF-8 check, so do it here.
        if (!is_valid_utf8(subject)) return false;
        rc = pcre2_jit_match(code, text, subject.size(), 0, 0, data.get(), nullptr);
    }
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(code, text, subject.size(), 0, 0, data.get(), nullptr);
    // Every negative result, no match and matching errors alike, is reported as false.
    if (rc < 0) return false;
    if (captures) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const auto capture = [&](uint32_t n) -> std::optional<std::string_view> {
            // rc is one more than the highest group that was set, so groups at or above rc are
            // unset, as are groups PCRE2 marks PCRE2_UNSET.
            if (n >= static_cast<uint32_t>(rc) || ovector[2 * n] == PCRE2_UNSET)
                return std::nullopt;
            return subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
        };
        captures->clear();
        // Entry 0 is the whole match, followed by one entry per ECMAScript group in order; the
        // hidden groups are skipped.
        captures->push_back(capture(0));
        for (uint32_t n : group_numbers_) captures->push_back(capture(n));
    }
    return true;
}

}  // namespace tavrin::platform::urlpattern
