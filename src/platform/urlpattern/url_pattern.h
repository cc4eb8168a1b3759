#pragma once

// URL patterns of the URL Pattern standard: compiled from a constructor string
// ("https://*.example.com/:section/*") or from one pattern per component, then matched against
// URLs.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/url/url.h"

namespace tavrin::platform {

namespace urlpattern {
class Component;
}

// One pattern (or, for matching, one value) per URL component, each optional.
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
        base_url;
    bool operator==(const UrlPatternInit&) const = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;  // for pathname, search and hash
};

// What one component matched: the value it was given, and its groups by name in pattern order
// (nullopt for a group that took no part in the match).
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs;  // what exec() was given
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// One compiled URL pattern. Immutable once compiled and shared through
// std::shared_ptr<const UrlPattern>; test() and exec() may run on several threads at once.
class UrlPattern {
 public:
    // Compiles a constructor string, relative to base_url when one is given; without a base URL
    // the string must name a protocol. The error says what is wrong with the pattern.
    static std::expected<std::shared_ptr<const UrlPattern>, std::string> compile(
        std::string_view constructor_string, std::optional<std::string_view> base_url = {},
        UrlPatternOptions options = {});
    // Compiles one pattern per component; a missing component matches anything unless
    // base_url supplies it.
    static std::expected<std::shared_ptr<const UrlPattern>, std::string> compile(
        const UrlPatternInit& init, UrlPatternOptions options = {});

    ~UrlPattern();
    UrlPattern(const UrlPattern&) = delete;
    UrlPattern& operator=(const UrlPattern&) = delete;

    // Whether the URL (parsed against base when given) matches; false when it does not parse.
    bool test(std::string_view input, std::optional<std::string_view> base = {}) const;
    // The same for a URL the caller has parsed already; the cheap path.
    bool test(const url::Url& url) const;
    // Whether the component values match, canonicalised as the URL parser would (base_url fills
    // what is missing); false when one cannot be canonicalised.
    bool test(const UrlPatternInit& input) const;

    // As test(), with the matched values and groups.
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base = {}) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalised pattern string of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    // Whether a component holds a group with a regular expression of its own.
    bool has_regexp_groups() const;

 private:
    friend std::expected<std::shared_ptr<const UrlPattern>, std::string> compile_grant_pattern(
        std::string_view pattern_text);
    explicit UrlPattern(std::vector<urlpattern::Component> components);
    std::optional<UrlPatternResult> match(std::vector<std::string> values,
                                          std::vector<UrlPatternInput> inputs) const;

    std::vector<urlpattern::Component> components_;  // protocol, username, …, hash
};

// Compiles a pattern of the grant table: a constructor string whose absent, empty or "/" path,
// absent or empty query and absent or empty fragment each become "*", so that a bare origin
// matches every page of that origin.
std::expected<std::shared_ptr<const UrlPattern>, std::string> compile_grant_pattern(
    std::string_view pattern_text);

}  // namespace tavrin::platform
