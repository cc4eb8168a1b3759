#pragma once

// One compiled component of a URL pattern: its normalised pattern string and its matcher.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/urlpattern/pattern_string.h"
#include "platform/urlpattern/regexp.h"

namespace tavrin::platform::urlpattern {

using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Component {
 public:
    // Parses input as a pattern string, canonicalising its fixed text with encode, and compiles
    // the matcher. The error names what is wrong with the pattern.
    static std::expected<Component, std::string> compile(std::string_view input,
                                                         const EncodingCallback& encode,
                                                         const PatternOptions& options);

    const std::string& pattern_string() const { return pattern_string_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }
    // "*" matches every value a URL can hold, so a matcher may skip it.
    bool is_full_wildcard() const { return kind_ == Kind::wildcard; }

    bool matches(std::string_view input) const;
    // On a match, the groups by name, in pattern order.
    std::optional<Groups> exec(std::string_view input) const;

 private:
    // Fixed text, "*" and fixed text followed by "*" match without the regular expression.
    // Component values come from the URL parser, which leaves no line terminator in them, so
    // "*" (".*") takes any value.
    enum class Kind { fixed, wildcard, fixed_then_wildcard, regex };
    Kind kind_ = Kind::regex;
    std::string fixed_;  // the text of fixed and fixed_then_wildcard
    std::optional<Regex> regex_;
    std::vector<std::string> names_;
    std::string pattern_string_;
    bool has_regexp_groups_ = false;
};

// Whether the protocol component matches one of the special schemes.
bool matches_special_scheme(const Component& protocol);

}  // namespace tavrin::platform::urlpattern
