/*
 * Converts pattern strings to tokens, tokens to parts, and parts back to a regular expression or a
 * normalised pattern string. Tokenizer emits tokens holding byte offsets and views into the input,
 * always ending with an end token. Malformed pieces become invalid_char tokens under the lenient
 * policy and stop tokenizing under the strict one. PatternParser reads strict tokens, collecting
 * adjacent fixed text in pending_ and flushing it as one encoded part before each group.
 * generate_regexp emits capture groups in the order of the names it returns.
 * generate_pattern_string adds braces and escapes where a reparse would otherwise split the parts
 * differently.
 */
#include "platform/urlpattern/pattern_string.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/text/utf8.h"

namespace tavrin::platform::urlpattern {
namespace {

// The wildcard that '*' stands for. A regexp group with exactly this text is stored as a full
// wildcard.
constexpr std::string_view kFullWildcardRegexp = ".*";

class Tokenizer {
 public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    // index_ is the byte offset where the current token starts. seek decodes the code point there
    // into cp_ and sets next_ just past it, so add(type) makes a one-character token.
    std::expected<std::vector<Token>, std::string> run() {
        const size_t size = input_.size();
        while (index_ < size) {
            seek(index_);
            switch (cp_) {
                case '*': add(TokenType::asterisk); continue;
                case '+':
                case '?': add(TokenType::other_modifier); continue;
                case '\\': {
                    // A trailing '\': lenient mode keeps it as an invalid_char token holding the
                    // backslash.
                    if (next_ == size) {
                        if (!error(next_, index_, "a '\\' ends the pattern")) return fail();
                        continue;
                    }
                    // The escaped_char token starts at the backslash, but its value is only the
                    // character after it, so "\:" yields the value ":".
                    const size_t escaped = next_;
                    get_next();
                    add(TokenType::escaped_char, next_, escaped);
                    continue;
                }
                case '{': add(TokenType::open); continue;
                case '}': add(TokenType::close); continue;
                case ':':
                    if (!name()) return fail();
                    continue;
                case '(':
                    if (!regexp()) return fail();
                    continue;
                default: add(TokenType::char_); continue;
            }
        }
        // The end token is empty and always last. Lookahead past the last real token lands on it.
        add(TokenType::end, index_, index_);
        return std::move(tokens_);
    }

 private:
    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    size_t index_ = 0;
    // Byte offset just past cp_.
    size_t next_ = 0;
    char32_t cp_ = 0;
    std::string error_;

    std::unexpected<std::string> fail() { return std::unexpected(std::move(error_)); }

    void get_next() {
        // An undecodable byte reads as U+FFFD, one byte long, so scanning always advances.
        size_t len = decode_utf8(input_, next_, cp_);
        if (!len) {
            cp_ = 0xFFFD;
            len = 1;
        }
        next_ += len;
    }
    void seek(size_t index) {
        next_ = index;
        get_next();
    }
    // Records a token starting at index_ with the given value slice, then moves index_ to
    // next_position. The value need not start at index_. Values are views into input_, so they
    // stay valid only while the input lives.
    void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
        tokens_.push_back({type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add(TokenType type, size_t next_position, size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add(TokenType type) { add(type, next_, index_); }

    // Strict: the tokenizing error is final. Lenient: the piece becomes an invalid_char token.
    bool error(size_t next_position, size_t value_position, std::string_view text) {
        // The message reports index_, the byte offset where the failing token began.
        if (policy_ == TokenizePolicy::strict) {
            error_ = std::string(text) + " (at " + std::to_string(index_) + ")";
            return false;
        }
        // The invalid_char token covers value_position up to next_position, and scanning resumes
        // at next_position.
        add(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    // Reads the name after ':' using is_valid_name_code_point. The token's value is the name
    // without the colon. With no valid first character, lenient mode emits the ':' alone as
    // invalid_char.
    bool name() {
        const size_t size = input_.size();
        const size_t start = next_;
        size_t position = start;
        while (position < size) {
            seek(position);
            if (!is_valid_name_code_point(cp_, position == start)) break;
            position = next_;
        }
        if (position <= start) return error(start, index_, "a ':' without a group name");
        add(TokenType::name, position, start);
        return true;
    }

    // Scans to the ')' that closes the group at depth 1. It rejects non-ASCII text, a leading '?',
    // an escape at the end, and nested groups that do not start with "(?". In lenient mode any
    // failure emits the '(' alone as invalid_char, and tokenizing resumes after it.
    bool regexp() {
        const size_t size = input_.size();
        int depth = 1;
        const size_t start = next_;
        size_t position = start;
        while (position < size) {
            seek(position);
            if (cp_ > 0x7F)
                return error(start, index_,
                             "a regular expression group holds a non-ASCII character");
            if (position == start && cp_ == '?')
                return error(start, index_, "a regular expression group starts with '?'");
            if (cp_ == '\\') {
                if (next_ == size)
                    return error(start, index_, "an unterminated regular expression group");
                get_next();
                if (cp_ > 0x7F)
                    return error(start, index_,
                                 "a regular expression group holds a non-ASCII character");
                position = next_;
                continue;
            }
            if (cp_ == ')') {
                if (--depth == 0) {
                    position = next_;
                    break;
                }
            } else if (cp_ == '(') {
                ++depth;
                if (next_ == size)
                    return error(start, index_, "an unterminated regular expression group");
                // Peeks at the character after the nested '(' and then restores next_, so that
                // character is scanned again in the next pass.
                const size_t temporary = next_;
                get_next();
                if (cp_ != '?')
                    return error(start, index_,
                                 "a capturing group inside a regular expression group");
                next_ = temporary;
            }
            position = next_;
        }
        if (depth != 0) return error(start, index_, "an unterminated regular expression group");
        // Excludes the closing ')'. For "(\d+)", start is 1 and position ends at 5, so length is 5
        // - 1 - 1 = 3 and the value is "\d+".
        const size_t length = position - start - 1;
        if (length == 0) return error(start, index_, "an empty regular expression group");
        add(TokenType::regexp, position, start, length);
        return true;
    }
};

// Puts a backslash before each character of input that is in specials.
std::string escape(std::string_view input, std::string_view specials) {
    // Works byte by byte. specials are ASCII and every byte of a multi-byte UTF-8 sequence is 0x80
    // or above, so those sequences are never split.
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        if (specials.find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

std::string escape_regexp_string(std::string_view input) {
    return escape(input, ".+*?^${}()[]|/\\");
}

// One or more characters other than the delimiter, matched lazily. Delimiter "/" gives "[^\/]+?".
std::string segment_wildcard_regexp(const PatternOptions& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_string(Modifier modifier) {
    switch (modifier) {
        case Modifier::zero_or_more: return "*";
        case Modifier::optional: return "?";
        case Modifier::one_or_more: return "+";
        case Modifier::none: break;
    }
    return "";
}

std::string describe(const Token& token) {
    // A token's index is its byte offset in the pattern.
    if (token.type == TokenType::end) return "the end of the pattern";
    return "'" + std::string(token.value) + "' at " + std::to_string(token.index);
}

class PatternParser {
 public:
    PatternParser(const PatternOptions& options, const EncodingCallback& encode)
        : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

    // Each pass takes one of three shapes: an optional char followed by a name and/or a regexp or
    // '*' (a group), a plain or escaped character (fixed text), or a "{…}" group. Anything else
    // must be the end token.
    std::expected<std::vector<Part>, std::string> run(std::string_view input) {
        auto tokens = tokenize(input, TokenizePolicy::strict);
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        tokens_ = std::move(*tokens);
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::char_);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? std::string(char_token->value) : std::string();
                // Only a char equal to options_.prefix becomes the group's prefix, and any other
                // char stays fixed text. With prefix "/", "/:id" gives a part with prefix "/",
                // while "a:id" gives fixed text "a" followed by a part with no prefix.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (!flush_pending()) return fail();
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return fail();
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open)) {
                const std::string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                const std::string suffix = consume_text();
                if (!consume_required(TokenType::close)) return fail();
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier))
                    return fail();
                continue;
            }
            if (!flush_pending()) return fail();
            // Fails with "unexpected …" on a stray token such as a leading '?' or an unmatched
            // '}'. After the end token, index_ equals the token count and the loop stops.
            if (!consume_required(TokenType::end)) return fail();
        }
        return std::move(parts_);
    }

 private:
    const PatternOptions& options_;
    const EncodingCallback& encode_;
    std::string segment_wildcard_;
    std::vector<Token> tokens_;
    std::vector<Part> parts_;
    std::string pending_;
    size_t index_ = 0;
    size_t next_numeric_name_ = 0;
    std::string error_;

    std::unexpected<std::string> fail() { return std::unexpected(std::move(error_)); }

    // The end token is consumed only by consume_required(end), which ends the loop, and every
    // other path stops at it. So tokens_[index_] stays in range.
    const Token* try_consume(TokenType type) {
        const Token& next = tokens_[index_];
        if (next.type != type) return nullptr;
        ++index_;
        return &next;
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::other_modifier);
        return token ? token : try_consume(TokenType::asterisk);
    }
    // After a name only a regexp may follow. A '*' there is left to be the name's modifier, as in
    // ":path*".
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::regexp);
        if (!name_token && !token) token = try_consume(TokenType::asterisk);
        return token;
    }
    bool consume_required(TokenType type) {
        if (try_consume(type)) return true;
        error_ = "unexpected " + describe(tokens_[index_]);
        return false;
    }
    // Collects chars and escaped chars up to the next token of another type, for a group's prefix
    // or suffix.
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* token = try_consume(TokenType::char_);
            if (!token) token = try_consume(TokenType::escaped_char);
            if (!token) return result;
            result += token->value;
        }
    }

    // Keeps the callback's error in error_ so that fail can return it.
    std::expected<std::string, std::string> encode(std::string_view text) {
        auto encoded = encode_(text);
        if (!encoded) error_ = std::move(encoded.error());
        return encoded;
    }

    // Merges all pending fixed text into one encoded fixed_text part. Nothing is added when
    // pending_ is empty.
    bool flush_pending() {
        if (pending_.empty()) return true;
        auto encoded = encode(pending_);
        if (!encoded) return false;
        pending_.clear();
        parts_.push_back({PartType::fixed_text, std::move(*encoded), Modifier::none, "", "", ""});
        return true;
    }

    bool add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard, const std::string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?") {
                modifier = Modifier::optional;
            } else if (modifier_token->value == "*") {
                modifier = Modifier::zero_or_more;
            } else if (modifier_token->value == "+") {
                modifier = Modifier::one_or_more;
            }
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            // A "{foo}" group: plain text that joins its neighbours.
            pending_ += prefix;
            return true;
        }
        if (!flush_pending()) return false;
        if (!name_token && !regexp_or_wildcard) {
            // "{foo}?": the modifier keeps it a part of its own.
            if (prefix.empty()) return true;
            auto encoded = encode(prefix);
            if (!encoded) return false;
            parts_.push_back({PartType::fixed_text, std::move(*encoded), modifier, "", "", ""});
            return true;
        }
        std::string regexp_value;
        // A name alone matches one segment, and a bare '*' matches anything.
        if (!regexp_or_wildcard) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        // Regexp text equal to a wildcard is stored as that wildcard, so "(.*)" and "*" give the
        // same part type with an empty value.
        if (regexp_value == segment_wildcard_) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else {
            // Unnamed groups get 0, 1, 2 and so on, in order. generate_pattern_string recognises
            // these names by their leading digit.
            name = std::to_string(next_numeric_name_++);
        }
        // Fixed-text parts have an empty name, and no group name is empty, so only group names can
        // clash.
        if (std::any_of(parts_.begin(), parts_.end(),
                        [&](const Part& p) { return p.name == name; })) {
            error_ = "the group name '" + name + "' is used twice";
            return false;
        }
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return false;
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return true;
    }
};

// 0 for an empty string, and U+FFFD when the first bytes do not decode.
char32_t first_code_point(std::string_view s) {
    char32_t cp = 0;
    if (!s.empty() && !decode_utf8(s, 0, cp)) cp = 0xFFFD;
    return cp;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

// '$' and '_' always qualify. Otherwise the first character needs ICU's ID_Start, and later ones
// need ID_Continue or must be ZWNJ or ZWJ.
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp == '$' || cp == '_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    return cp == 0x200C || cp == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input,
                                                        TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   const EncodingCallback& encode) {
    return PatternParser(options, encode).run(input);
}

// Anchored with ^ and $. Each non-fixed part adds one capture group of its own and pushes its
// name, in order, so names[i] labels capture i + 1.
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
    GeneratedRegexp result;
    std::string& out = result.source;
    out = "^";
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                out += escape_regexp_string(part.value);
            } else {
                out += "(?:" + escape_regexp_string(part.value) + ")";
                out += modifier_string(part.modifier);
            }
            continue;
        }
        result.names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::segment_wildcard) {
            regexp_value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            regexp_value = kFullWildcardRegexp;
        }
        const auto modifier = modifier_string(part.modifier);
        // A repeated group keeps the repetition inside its capture, so one group holds all
        // repetitions: ":id+" alone gives "((?:re)+)".
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
                out += "(" + regexp_value + ")";
                out += modifier;
            } else {
                out += "((?:" + regexp_value + ")";
                out += modifier;
                out += ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
            out += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
            out += modifier;
            continue;
        }
        // Matches the value, then suffix, prefix and value any number of times, all inside one
        // capture. With prefix "/" and delimiter "/", "/:id+" gives
        // (?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*)), so "/a/b" captures "a/b". zero_or_more adds a
        // final '?'.
        out += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
               "(?:" + regexp_value + "))*)" + suffix + ")";
        if (part.modifier == Modifier::zero_or_more) out += "?";
    }
    out += "$";
    return result;
}

// Escapes the characters the tokenizer gives meaning to, so fixed text reparses as text.
std::string escape_pattern_string(std::string_view input) { return escape(input, "+*?:{}()\\"); }

// Writes each part back in pattern syntax, consulting its neighbours to decide where braces,
// escapes or an explicit regexp are needed.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{" + escape_pattern_string(part.value) + "}";
            result += modifier_string(part.modifier);
            continue;
        }
        // Names starting with a digit are the generated ones and are not written out.
        const bool custom_name = !starts_with_digit(part.name);
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A bare ":name" needs braces when what follows could continue the name, or when it is an
        // unnamed group whose "(" or '*' would attach to this name. Name foo before fixed "bar"
        // gives "{:foo}bar", not ":foobar".
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = starts_with_digit(next->name);
            }
        }
        // An unprefixed group after fixed text that ends in the prefix is braced, so the reparse
        // does not take that character as its prefix. Fixed "/" followed by :id gives "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !options.prefix.empty() &&
            previous->value.ends_with(options.prefix)) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // A bare '*' is written only where it cannot be read as the previous group's modifier.
            // Otherwise "(.*)" is written.
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(kFullWildcardRegexp) + ")";
            }
        }
        // A suffix starting with a name character would extend the name, so a backslash ends it.
        // Name id with suffix "x" gives "{:id\x}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace tavrin::platform::urlpattern
