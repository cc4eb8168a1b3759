/*
 * Compiles URL patterns and matches URLs against them, one Component per URL part in the order of
 * Index. A pattern comes from a constructor string or an init: process_init fills the parts not
 * given from the base URL and keeps them as pattern text, create turns parts still absent into "*"
 * and compiles the eight Components in order. Matching either parses a URL and reads its parts
 * through url_value, or runs process_init to canonicalise an init's values. The values then go to
 * Component::matches, or to Component::exec to collect the groups. The pathname component is
 * compiled only after the protocol, since its encoding depends on the compiled protocol.
 */
#include "platform/urlpattern/url_pattern.h"

#include <array>

#include "platform/text/utf8.h"
#include "platform/urlpattern/canonicalize.h"
#include "platform/urlpattern/component.h"
#include "platform/urlpattern/constructor_string.h"

namespace tavrin::platform {

using urlpattern::Component;

namespace {

// Positions of the eight components; kNames, field(), the steps of create and the outputs in match
// all follow this order, and kCount (8) sizes their arrays.
enum Index : size_t {
    kProtocol,
    kUsername,
    kPassword,
    kHostname,
    kPort,
    kPathname,
    kSearch,
    kHash,
    kCount
};

constexpr std::array<std::string_view, kCount> kNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// Maps an Index to the member of an init in the same order, so loops can walk all eight parts;
// Init is deduced, so it serves const and mutable inits alike (field(init, kPort) is init.port).
template <typename Init>
auto& field(Init& init, size_t index) {
    const std::array fields = {&init.protocol, &init.username, &init.password, &init.hostname,
                               &init.port,     &init.pathname, &init.search,   &init.hash};
    return *fields[index];
}

// Whether an init is processed to build a pattern (values stay pattern syntax) or to match
// (values are canonicalised as URL parts).
enum class InitType { pattern, url };

// When building a pattern, base URL values go through escape_pattern_string before they become
// pattern text; when matching they are used as they are.
std::string process_base_url_string(std::string_view input, InitType type) {
    return type == InitType::pattern ? urlpattern::escape_pattern_string(input)
                                     : std::string(input);
}

// "/a" is absolute for both types; a pattern also counts "\/" and "{/" as starting with a slash,
// so "{/a}" is absolute as a pattern but relative as a URL value.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url || input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Empty text when the URL has no port.
std::string port_string(const url::Url& url) {
    return url.port ? std::to_string(*url.port) : std::string();
}

// Fills result from init (and its base URL), canonicalising the values for a match.
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init, InitType type) {
    UrlPatternInit result;
    // For a match every part starts as an empty string, so a part given neither by init nor by the
    // base compares as empty and later dereferences never meet nullopt; pattern inits stay unset
    // so create can fill in "*".
    if (type == InitType::url) {
        for (size_t i = 0; i < kCount; ++i) field(result, i) = std::string();
    }
    const bool url_type = type == InitType::url;

    std::optional<url::Url> base;
    if (init.base_url) {
        auto parsed = url::parse(*init.base_url);
        if (!parsed) return std::unexpected("base URL \"" + *init.base_url + "\": not a valid URL");
        base = std::move(*parsed);
        // A component of the base applies only while init names nothing as specific or more.
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(),
                   o = init.port.has_value(), u = init.username.has_value(),
                   w = init.password.has_value(), a = init.pathname.has_value(),
                   s = init.search.has_value();
        if (!p) result.protocol = process_base_url_string(base->scheme, type);
        // Username and password are inherited only when matching, never into a pattern.
        if (url_type && !p && !h && !o && !u)
            result.username = process_base_url_string(base->username, type);
        if (url_type && !p && !h && !o && !u && !w)
            result.password = process_base_url_string(base->password, type);
        if (!p && !h) result.hostname = process_base_url_string(base->host.value_or(""), type);
        if (!p && !h && !o) result.port = port_string(*base);
        if (!p && !h && !o && !a)
            result.pathname = process_base_url_string(base->path_string(), type);
        if (!p && !h && !o && !a && !s)
            result.search = process_base_url_string(base->query.value_or(""), type);
        if (!p && !h && !o && !a && !s && !init.hash)
            result.hash = process_base_url_string(base->fragment.value_or(""), type);
    }

    // Sets out to value, canonicalised when matching.
    std::string error;
    // Stores value raw for a pattern, canonicalised for a match; a failing canonicalisation leaves
    // its message in error and returns false, which each caller turns into the returned error.
    const auto set = [&](std::optional<std::string>& out,
                         const urlpattern::EncodingCallback& canonicalize, std::string_view value) {
        if (!url_type) {
            out = std::string(value);
            return true;
        }
        auto canonical = canonicalize(value);
        if (!canonical) {
            error = std::move(canonical.error());
            return false;
        }
        out = std::move(*canonical);
        return true;
    };
    const auto without_prefix = [](std::string_view value, char c) {
        return value.starts_with(c) ? value.substr(1) : value;
    };

    if (init.protocol) {
        std::string_view value = *init.protocol;
        // "https:" is taken as "https".
        if (value.ends_with(':')) value.remove_suffix(1);
        if (!set(result.protocol, urlpattern::canonicalize_protocol, value))
            return std::unexpected(error);
    }
    // The || chain stops at the first failure, so error holds the message of that component and
    // the later ones are not set.
    if ((init.username &&
         !set(result.username, urlpattern::canonicalize_username, *init.username)) ||
        (init.password &&
         !set(result.password, urlpattern::canonicalize_password, *init.password)) ||
        (init.hostname &&
         !set(result.hostname, urlpattern::canonicalize_hostname, *init.hostname))) {
        return std::unexpected(error);
    }
    // The protocol after init and base are applied; port canonicalisation for a match receives it.
    const std::string protocol = result.protocol.value_or("");
    const auto port = [&](std::string_view v) {
        return urlpattern::canonicalize_port(v, protocol);
    };
    if (init.port && !set(result.port, port, *init.port)) return std::unexpected(error);
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is placed in the directory of the base path: base "/a/b" with "c"
        // gives "/a/c". The base path is escaped first when building a pattern, and a base with an
        // opaque path leaves pathname as given.
        if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->path_string(), type);
            // A base path with no slash leaves pathname unchanged.
            const size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        // No protocol yet counts as a special one: most URLs have such paths.
        const bool opaque = !protocol.empty() && !url::is_special_scheme(protocol);
        if (!set(result.pathname,
                 opaque ? urlpattern::canonicalize_opaque_pathname
                        : urlpattern::canonicalize_pathname,
                 pathname)) {
            return std::unexpected(error);
        }
    }
    if ((init.search &&
         !set(result.search, urlpattern::canonicalize_search, without_prefix(*init.search, '?'))) ||
        (init.hash &&
         !set(result.hash, urlpattern::canonicalize_hash, without_prefix(*init.hash, '#')))) {
        return std::unexpected(error);
    }
    return result;
}

// True for "[::1]" and for pattern forms starting "{[" or "\["; a lone "[" is too short and counts
// as not IPv6.
bool hostname_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// The value of a component of a parsed URL; storage holds it when the URL keeps it in another
// form (port, path).
std::string_view url_value(const url::Url& url, size_t index, std::string& storage) {
    const auto or_empty = [](const std::optional<std::string>& v) {
        return v ? std::string_view(*v) : "";
    };
    switch (index) {
        case kProtocol: return url.scheme;
        case kUsername: return url.username;
        case kPassword: return url.password;
        case kHostname: return or_empty(url.host);
        // The returned view points into storage, so the caller must use it before storage is
        // written again or destroyed.
        case kPort: return url.port ? std::string_view(storage = port_string(url)) : "";
        case kPathname:
            // An opaque path is returned as stored; a hierarchical one is rebuilt into storage by
            // append_path.
            if (url.has_opaque_path) return url.opaque_path;
            storage.clear();
            url.append_path(storage);
            return storage;
        case kSearch: return or_empty(url.query);
        case kHash: return or_empty(url.fragment);
        default: return {};
    }
}

// An unparsable base or input gives nullopt; input is resolved against the base when one is given.
std::optional<url::Url> parse_input(std::string_view input, std::optional<std::string_view> base) {
    std::optional<url::Url> base_url;
    if (base) {
        auto parsed = url::parse(*base);
        if (!parsed) return std::nullopt;
        base_url = std::move(*parsed);
    }
    auto parsed = url::parse(input, base_url ? &*base_url : nullptr);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Builds the pattern from an init; the error names the component at fault.
std::expected<std::vector<Component>, std::string> create(const UrlPatternInit& init,
                                                          UrlPatternOptions options) {
    // Processed as a pattern, so the values stay pattern syntax and only inherited base parts are
    // escaped.
    auto processed = process_init(init, InitType::pattern);
    if (!processed) return std::unexpected(std::move(processed.error()));
    // Parts named neither by init nor by its base become the full wildcard.
    for (size_t i = 0; i < kCount; ++i) {
        if (!field(*processed, i)) field(*processed, i) = "*";
    }
    // A port equal to the protocol's default port is dropped to "", so a pattern matches a URL
    // whose parser omitted that port; protocol and port are both set after the loop above, so the
    // dereferences hold.
    if (const auto port = url::default_port(*processed->protocol);
        port && *processed->port == std::to_string(*port)) {
        processed->port = "";
    }

    namespace up = urlpattern;
    // ignore_case reaches only pathname, search and hash; protocol, username, password, hostname
    // and port always compile with the fixed option sets.
    up::PatternOptions case_options = up::kDefaultOptions;
    case_options.ignore_case = options.ignore_case;
    up::PatternOptions path_options = up::kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    // Port values in the pattern are canonicalised without a protocol argument.
    const auto port = [](std::string_view v) { return up::canonicalize_port(v); };
    const bool ipv6 = hostname_is_ipv6(*processed->hostname);

    struct Step {
        up::EncodingCallback encode;
        const up::PatternOptions* options;
    };
    // The pathname step depends on the protocol compiled before it; it is filled in then.
    std::array<Step, kCount> steps = {{
        {up::canonicalize_protocol, &up::kDefaultOptions},
        {up::canonicalize_username, &up::kDefaultOptions},
        {up::canonicalize_password, &up::kDefaultOptions},
        {ipv6 ? up::canonicalize_ipv6_hostname : up::canonicalize_hostname, &up::kHostnameOptions},
        {port, &up::kDefaultOptions},
        {nullptr, nullptr},
        {up::canonicalize_search, &case_options},
        {up::canonicalize_hash, &case_options},
    }};
    std::vector<Component> components;
    components.reserve(kCount);
    for (size_t index = 0; index < kCount; ++index) {
        // components[kProtocol] already exists here because index runs in order; a protocol
        // matching a special scheme such as "http" gives the hierarchical pathname encoding with
        // path_options, any other the opaque one with case_options.
        if (index == kPathname) {
            steps[index] = up::matches_special_scheme(components[kProtocol])
                               ? Step{up::canonicalize_pathname, &path_options}
                               : Step{up::canonicalize_opaque_pathname, &case_options};
        }
        const std::string& value = *field(*processed, index);
        auto component = Component::compile(value, steps[index].encode, *steps[index].options);
        // The message names the part and its text, e.g. hostname "a b": followed by the Component
        // error; the callers add their own prefix.
        if (!component) {
            return std::unexpected(std::string(kNames[index]) + " \"" + value +
                                   "\": " + component.error());
        }
        components.push_back(std::move(*component));
    }
    return components;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Takes the compiled components in Index order; every accessor indexes them by Index.
UrlPattern::UrlPattern(std::vector<Component> components) : components_(std::move(components)) {}
UrlPattern::~UrlPattern() = default;

// The text is checked for UTF-8 before parsing; a pattern without protocol is refused unless a
// base URL is given, which is then stored in the init so process_init inherits from it.
std::expected<std::shared_ptr<const UrlPattern>, std::string> UrlPattern::compile(
    std::string_view constructor_string, std::optional<std::string_view> base_url,
    UrlPatternOptions options) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected("Invalid URL pattern " + quoted(constructor_string) + ": " +
                               std::string(why));
    };
    if (!is_valid_utf8(constructor_string))
        return failed("the text is not valid UTF-8");
    auto init = urlpattern::parse_constructor_string(constructor_string);
    if (!init) return failed(init.error());
    if (!base_url && !init->protocol) return failed("a relative pattern needs a base URL");
    if (base_url) init->base_url = std::string(*base_url);
    auto components = create(*init, options);
    if (!components) return failed(components.error());
    return std::shared_ptr<const UrlPattern>(new UrlPattern(std::move(*components)));
}

std::expected<std::shared_ptr<const UrlPattern>, std::string> UrlPattern::compile(
    const UrlPatternInit& init, UrlPatternOptions options) {
    // Checks each of the eight part values that is present for UTF-8 before compiling.
    for (size_t i = 0; i < kCount; ++i) {
        if (const auto& value = field(init, i); value && !is_valid_utf8(*value)) {
            return std::unexpected("Invalid URL pattern: the " + std::string(kNames[i]) +
                                   " is not valid UTF-8");
        }
    }
    auto components = create(init, options);
    if (!components) return std::unexpected("Invalid URL pattern: " + components.error());
    return std::shared_ptr<const UrlPattern>(new UrlPattern(std::move(*components)));
}

// An input or base that does not parse makes the test false instead of an error.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    return url && test(*url);
}

bool UrlPattern::test(const url::Url& url) const {
    // Values the URL does not hold whole (port, path) are written to a buffer of this thread,
    // reused across calls, so that a test allocates nothing once the buffer has grown.
    thread_local std::string storage;
    // Cheapest first: the fixed protocol, host and port usually decide.
    for (size_t index :
         {kProtocol, kHostname, kPort, kPathname, kUsername, kPassword, kSearch, kHash}) {
        const Component& component = components_[index];
        // A full wildcard accepts any value, so the URL part is not even read.
        if (component.is_full_wildcard()) continue;
        // url_value may write storage, but matches consumes the view before the next iteration
        // overwrites it.
        if (!component.matches(url_value(url, index, storage))) return false;
    }
    return true;
}

// Canonicalises the init as a URL; any invalid value or base makes the test false. Every field is
// set by process_init, so each dereference is valid, and wildcards are checked like other parts.
bool UrlPattern::test(const UrlPatternInit& input) const {
    auto values = process_init(input, InitType::url);
    if (!values) return false;
    for (size_t i = 0; i < kCount; ++i) {
        if (!components_[i].matches(*field(*values, i))) return false;
    }
    return true;
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    if (!url) return std::nullopt;
    std::vector<std::string> values;
    // Each value is copied into its own string before the loop's storage goes away, since
    // url_value may return a view into it.
    for (size_t i = 0; i < kCount; ++i) {
        std::string storage;
        values.emplace_back(url_value(*url, i, storage));
    }
    // The result records the input and, when given, the base as separate entries.
    std::vector<UrlPatternInput> inputs{std::string(input)};
    if (base) inputs.emplace_back(std::string(*base));
    return match(std::move(values), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    auto processed = process_init(input, InitType::url);
    if (!processed) return std::nullopt;
    std::vector<std::string> values;
    // All fields are set for a URL-type init, so each can be moved out; the original init becomes
    // the recorded input.
    for (size_t i = 0; i < kCount; ++i) values.push_back(std::move(*field(*processed, i)));
    return match(std::move(values), {input});
}

// Every component must match; the first that does not makes the result nullopt. Each part's input
// text and groups are moved into the matching field of the result.
std::optional<UrlPatternResult> UrlPattern::match(std::vector<std::string> values,
                                                  std::vector<UrlPatternInput> inputs) const {
    UrlPatternResult result;
    result.inputs = std::move(inputs);
    std::array<UrlPatternComponentResult*, kCount> outputs = {
        &result.protocol, &result.username, &result.password, &result.hostname,
        &result.port,     &result.pathname, &result.search,   &result.hash};
    for (size_t i = 0; i < kCount; ++i) {
        auto groups = components_[i].exec(values[i]);
        if (!groups) return std::nullopt;
        outputs[i]->input = std::move(values[i]);
        outputs[i]->groups = std::move(*groups);
    }
    return result;
}

// Each accessor returns the pattern text its component was compiled from.
const std::string& UrlPattern::protocol() const { return components_[kProtocol].pattern_string(); }
const std::string& UrlPattern::username() const { return components_[kUsername].pattern_string(); }
const std::string& UrlPattern::password() const { return components_[kPassword].pattern_string(); }
const std::string& UrlPattern::hostname() const { return components_[kHostname].pattern_string(); }
const std::string& UrlPattern::port() const { return components_[kPort].pattern_string(); }
const std::string& UrlPattern::pathname() const { return components_[kPathname].pattern_string(); }
const std::string& UrlPattern::search() const { return components_[kSearch].pattern_string(); }
const std::string& UrlPattern::hash() const { return components_[kHash].pattern_string(); }

// True when any of the components has a regexp group.
bool UrlPattern::has_regexp_groups() const {
    for (const auto& component : components_) {
        if (component.has_regexp_groups()) return true;
    }
    return false;
}

std::expected<std::shared_ptr<const UrlPattern>, std::string> compile_grant_pattern(
    std::string_view pattern_text) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected("Invalid URL pattern " + quoted(pattern_text) + ": " +
                               std::string(why));
    };
    if (!is_valid_utf8(pattern_text)) return failed("the text is not valid UTF-8");
    auto init = urlpattern::parse_constructor_string(pattern_text);
    if (!init) return failed(init.error());
    if (!init->protocol) return failed("a relative pattern needs a base URL");
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    auto components = create(*init, {});
    if (!components) return failed(components.error());
    return std::shared_ptr<const UrlPattern>(new UrlPattern(std::move(*components)));
}

}  // namespace tavrin::platform
