/*
 * Compiles one URL pattern component and matches input against it. compile parses the pattern
 * string into parts and stores a regenerated pattern string. When the part list allows, it picks a
 * fast path: exact text, match-anything, or a fixed prefix followed by anything. Otherwise it
 * builds and compiles a regular expression. matches only tests the input, while exec also returns
 * each named group's captured value.
 */
#include "platform/urlpattern/component.h"

#include <algorithm>

namespace tavrin::platform::urlpattern {

std::expected<Component, std::string> Component::compile(std::string_view input,
                                                         const EncodingCallback& encode,
                                                         const PatternOptions& options) {
    auto parts = parse_pattern_string(input, options, encode);
    // The part-parser's error text is passed through unchanged; regex failures below get their own
    // prefix.
    if (!parts) return std::unexpected(std::move(parts.error()));

    Component component;
    component.pattern_string_ = generate_pattern_string(*parts, options);
    component.has_regexp_groups_ = std::any_of(
        parts->begin(), parts->end(), [](const Part& p) { return p.type == PartType::regexp; });
    // A part is plain when it has no modifier and no suffix, so it matches exactly once with
    // nothing after it.
    const auto plain = [](const Part& p, PartType type) {
        return p.type == type && p.modifier == Modifier::none && p.suffix.empty();
    };
    const auto& ps = *parts;
    // With no parts, fixed_ stays "", so only the empty string matches. The fixed kinds compare
    // bytes exactly, which is why ignore_case always sends them to the regex path.
    if (ps.empty() && !options.ignore_case) {
        component.kind_ = Kind::fixed;
    } else if (ps.size() == 1 && plain(ps[0], PartType::fixed_text) && !options.ignore_case) {
        component.kind_ = Kind::fixed;
        component.fixed_ = ps[0].value;
    } else if (ps.size() == 1 && plain(ps[0], PartType::full_wildcard) && ps[0].prefix.empty()) {
        component.kind_ = Kind::wildcard;
        component.names_.push_back(ps[0].name);
    } else if (ps.size() == 1 && plain(ps[0], PartType::full_wildcard) && !options.ignore_case) {
        // "/*": the prefix, then anything.
        component.kind_ = Kind::fixed_then_wildcard;
        component.fixed_ = ps[0].prefix;
        component.names_.push_back(ps[0].name);
    } else if (ps.size() == 2 && plain(ps[0], PartType::fixed_text) &&
               plain(ps[1], PartType::full_wildcard) && ps[1].prefix.empty() &&
               !options.ignore_case) {
        // "/notes*"
        component.kind_ = Kind::fixed_then_wildcard;
        // Input "/notes/x" matches, and the wildcard's group gets "/x".
        component.fixed_ = ps[0].value;
        component.names_.push_back(ps[1].name);
    } else {
        auto generated = generate_regexp(*parts, options);
        auto regex = Regex::compile(generated.source, options.ignore_case);
        if (!regex) return std::unexpected("invalid regular expression: " + regex.error());
        component.kind_ = Kind::regex;
        component.regex_ = std::move(*regex);
        component.names_ = std::move(generated.names);
    }
    return component;
}

bool Component::matches(std::string_view input) const {
    switch (kind_) {
        case Kind::fixed: return input == fixed_;
        case Kind::wildcard: return true;
        case Kind::fixed_then_wildcard: return input.starts_with(fixed_);
        case Kind::regex: break;
    }
    // regex_ is set only by the regex branch of compile, which is the only way control reaches
    // this point.
    return regex_->match(input);
}

std::optional<Groups> Component::exec(std::string_view input) const {
    Groups groups;
    switch (kind_) {
        case Kind::fixed:
            if (input != fixed_) return std::nullopt;
            return groups;
        // Both wildcard kinds always push exactly one name during compile, so front() is valid.
        case Kind::wildcard: groups.emplace_back(names_.front(), std::string(input)); return groups;
        case Kind::fixed_then_wildcard:
            if (!input.starts_with(fixed_)) return std::nullopt;
            groups.emplace_back(names_.front(), std::string(input.substr(fixed_.size())));
            return groups;
        case Kind::regex: break;
    }
    std::vector<std::optional<std::string_view>> captures;
    if (!regex_->match(input, &captures)) return std::nullopt;
    // Group k of the name list is capture k + 1, as the standard pairs them; a regexp part's own
    // inner groups shift the captures after it.
    for (size_t k = 0; k < names_.size(); ++k) {
        std::optional<std::string> value;
        // A group whose capture did not participate, or lies past the end of the captures, gets
        // nullopt rather than "".
        if (k + 1 < captures.size() && captures[k + 1]) value = std::string(*captures[k + 1]);
        groups.emplace_back(names_[k], std::move(value));
    }
    return groups;
}

bool matches_special_scheme(const Component& protocol) {
    // True when the protocol component matches any one of the six special schemes; for example,
    // the pattern "http*" matches "http".
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.matches(scheme)) return true;
    }
    return false;
}

}  // namespace tavrin::platform::urlpattern
