#pragma once

// Pattern strings: the tokenizer, the parser to a part list, and the two generators (regular
// expression with its group names, normalised pattern string). Positions are byte offsets into
// UTF-8 text; the inputs must be valid UTF-8.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform::urlpattern {

enum class TokenType {
    open,    // {
    close,   // }
    regexp,  // (…), value without the parentheses
    name,    // :name, value without the colon
    char_,
    escaped_char,    // \x, value without the backslash
    other_modifier,  // ? or +
    asterisk,
    end,
    invalid_char,
};

struct Token {
    TokenType type;
    size_t index;            // where the token starts in the input
    std::string_view value;  // a view into the input
};

enum class TokenizePolicy { strict, lenient };

// Splits a pattern string into tokens, ending with an `end` token. Under the strict policy a
// malformed piece is an error; under the lenient one it becomes an invalid_char token.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view input,
                                                        TokenizePolicy policy);

// Whether cp may start (first) or continue a group name: ECMAScript's IdentifierStart and
// IdentifierPart.
bool is_valid_name_code_point(char32_t cp, bool first);

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct PatternOptions {
    std::string_view delimiter;  // "", "." or "/"
    std::string_view prefix;     // "" or "/"
    bool ignore_case = false;
};

inline constexpr PatternOptions kDefaultOptions{"", ""};
inline constexpr PatternOptions kHostnameOptions{".", ""};
inline constexpr PatternOptions kPathnameOptions{"/", "/"};

// Validates and canonicalises a piece of fixed text of one component; the error is the text
// shown for a pattern that cannot be compiled.
using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   const EncodingCallback& encode);

struct GeneratedRegexp {
    std::string source;              // ECMAScript syntax, anchored with ^…$
    std::vector<std::string> names;  // one per group part, in order
};
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// The escapes of the pattern syntax (for text inherited from a base URL).
std::string escape_pattern_string(std::string_view input);

}  // namespace tavrin::platform::urlpattern
