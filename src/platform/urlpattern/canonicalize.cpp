/*
 * Canonicalises fixed pattern text by running it through the URL parser. Each piece is applied to
 * a fresh copy of a dummy https URL, using a setter or a basic_parse state override, and the
 * affected field is read back. An empty value always short-circuits to "". A parser failure
 * becomes a message naming the value and the component. The username, password, pathname, search
 * and hash functions never report a refusal.
 */
#include "platform/urlpattern/canonicalize.h"

#include "platform/url/url.h"

namespace tavrin::platform::urlpattern {
namespace {

using url::State;

// "https://dummy.invalid/", parsed once.
url::Url dummy_url() {
    // The parse runs once, on first use; each call returns a copy, so callers can modify it
    // freely.
    static const url::Url dummy = *url::parse("https://dummy.invalid/");
    return dummy;
}

std::unexpected<std::string> refused(std::string_view what, std::string_view value) {
    // For example, refused("port", "x") yields "\"x\" is not a valid port".
    return std::unexpected("\"" + std::string(value) + "\" is not a valid " + std::string(what));
}

}  // namespace

Canonical canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // Appending an authority and a path makes a complete URL, so the parser validates the scheme
    // and lowercases it: "HTTP" comes back as "http".
    auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
    if (!parsed) return refused("protocol", value);
    return std::move(parsed->scheme);
}

Canonical canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // The dummy URL has a non-empty host and is not a file URL, so the setter can always accept
    // credentials here.
    dummy.set_username(value);
    return std::move(dummy.username);
}

Canonical canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    dummy.set_password(value);
    return std::move(dummy.password);
}

Canonical canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // The override parses only the host. The dummy URL is special, so the value is parsed as a
    // domain or IP address rather than as an opaque host.
    if (!url::basic_parse(value, nullptr, dummy, State::hostname))
        return refused("hostname", value);
    return dummy.host.value_or(std::string());
}

Canonical canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    // The characters are only checked, not parsed as an address: "[FE80::1]" becomes "[fe80::1]",
    // and anything other than hex digits, brackets or colons is refused.
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return refused("IPv6 hostname", value);
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // Without a protocol no port is anyone's default.
    dummy.scheme = protocol ? std::string(*protocol) : std::string();
    if (!url::basic_parse(value, nullptr, dummy, State::port)) return refused("port", value);
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Canonical canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // The parser would put a "/" before a piece that lacks one, and "/." would collapse: "/-"
    // keeps both from happening and comes off again afterwards.
    const bool leading_slash = value.front() == '/';
    // Trace for "foo": the parser sees "/-foo", which serialises as "/-foo", and the erase below
    // leaves "foo". The prefix is skipped when the value already starts with "/".
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    url::Url dummy = dummy_url();
    // The dummy URL's path is [""]; clearing it stops that empty segment from preceding the parsed
    // segments.
    dummy.path.clear();
    url::basic_parse(modified, nullptr, dummy, State::path_start);
    std::string result = dummy.path_string();
    if (!leading_slash) result.erase(0, 2);
    return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    dummy.path.clear();
    // Marking the path opaque makes path_string return opaque_path.
    dummy.has_opaque_path = true;
    dummy.opaque_path.clear();
    if (!url::basic_parse(value, nullptr, dummy, State::opaque_path))
        return refused("pathname", value);
    return dummy.path_string();
}

namespace {

// The query or the fragment: field starts empty and the parser appends the canonical value.
Canonical canonicalize_tail(std::string_view value, std::optional<std::string> url::Url::*field,
                            State state) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // Starting the field at "" means the parser's appended output is exactly the canonical value.
    dummy.*field = std::string();
    url::basic_parse(value, nullptr, dummy, state);
    return (dummy.*field).value_or(std::string());
}

}  // namespace

Canonical canonicalize_search(std::string_view value) {
    // The dummy URL is special, so the special-query encode set applies: for example, a space
    // becomes "%20".
    return canonicalize_tail(value, &url::Url::query, State::query);
}

Canonical canonicalize_hash(std::string_view value) {
    return canonicalize_tail(value, &url::Url::fragment, State::fragment);
}

}  // namespace tavrin::platform::urlpattern
