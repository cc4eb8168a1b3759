// The basic URL parser, the URL serialiser and the URL API's getters and setters.

#include "platform/url/url.h"

#include <cstddef>

#include "platform/text/utf8.h"
#include "platform/url/url_internal.h"

namespace tavrin::platform::url {

namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// Stands for the position past the end; the state machine hands it to the current state as if it
// were a code point.
constexpr int kEof = -1;

// '|' counts as a drive-letter separator, as in "C|". The path state rewrites it to ':' in the
// first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The two characters must end the string or be followed by '/', '\\', '?' or '#'. "c:/x" and "c:"
// qualify; "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The encoded forms match case-insensitively, so "%2E" is a single dot and "%2e%2E" a double dot.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

// C0 controls and space are all the bytes up to 0x20.
constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Prepares the parser's input: trims leading and trailing C0 controls and spaces (when trim is
// set), drops every tab and newline, and repairs ill-formed UTF-8. Returns a view of input when
// nothing changes, else of storage.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
    // Trimming applies only to a full parse; a setter's value keeps its edges, because basic_parse
    // passes !state_override.
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    }
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : input) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
    }
    // Validity is decided before tabs and newlines are removed. Removing ASCII bytes cannot change
    // it, so this one check serves both branches below.
    const bool valid_utf8 = !has_non_ascii || is_valid_utf8(input);
    if (!has_tab_or_newline && valid_utf8) return input;
    std::string stripped;
    if (has_tab_or_newline) {
        stripped.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) stripped.push_back(c);
        }
        input = stripped;
    }
    // If the input was valid, only the stripped copy is kept. Otherwise to_valid_utf8 reads the
    // stripped text, or the trimmed input when nothing was stripped, and its result is kept.
    if (valid_utf8) {
        storage = std::move(stripped);
    } else {
        storage = to_valid_utf8(input);
    }
    return storage;
}

// The outcome of one run of the state machine: nullptr, or why the input was refused.
using Failure = const char*;

Failure run_state_machine(std::string_view input, const Url* base, Url& url,
                          std::optional<State> state_override) {
    // A state override comes from the setters. With one, the machine edits url in place, and many
    // states return as soon as their component is done.
    const bool has_override = state_override.has_value();
    State state = state_override.value_or(State::scheme_start);
    bool special = url.is_special();
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto& path_set = detail::encode_table(EncodeSet::path);
    const auto& userinfo_set = detail::encode_table(EncodeSet::userinfo);
    const auto& c0_set = detail::encode_table(EncodeSet::c0_control);
    const auto& fragment_set = detail::encode_table(EncodeSet::fragment);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());

    // Entering opaque_path, query or fragment through an override needs the component to exist
    // first, because later states append to *url.query and *url.fragment without checking.
    if (state == State::opaque_path && !url.has_opaque_path) {
        url.has_opaque_path = true;
        url.path.clear();
        url.opaque_path.clear();
    }
    if (state == State::query && !url.query) url.query.emplace();
    if (state == State::fragment && !url.fragment) url.fragment.emplace();

    // Enters the query or fragment state when ch opens one; returns whether it did.
    const auto start_query_or_fragment = [&](int ch) {
        // emplace restarts the component as an empty string, replacing any query or fragment
        // copied from the base earlier.
        if (ch == '?') {
            url.query.emplace();
            state = State::query;
            return true;
        }
        if (ch == '#') {
            url.fragment.emplace();
            state = State::fragment;
            return true;
        }
        return false;
    };
    // Copies credentials, host and port from the base; callers copy the path and query separately
    // where they need them.
    const auto take_base_authority = [&] {
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
    };

    // A state can read the current code point again with --p, since the loop's ++p brings it back;
    // p = -1 restarts from the first one. The loop ends only after EOF has been handled without a
    // rewind, so a chain of states may each see EOF in turn.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(input[static_cast<size_t>(p)]) : kEof;
        // The code points after c; only used while c is not EOF.
        const auto remaining = [&] { return input.substr(static_cast<size_t>(p) + 1); };

        switch (state) {
            case State::scheme_start:
                // Only an ASCII letter can begin a scheme. In a full parse, any other first code
                // point means the input is read again as relative.
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else if (!has_override) {
                    state = State::no_scheme;
                    --p;
                } else {
                    return "invalid scheme";
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    // With an override, these cases leave the URL unchanged but report no failure:
                    // switching between a special and a non-special scheme, turning a URL with
                    // credentials or a port into "file", or changing a file URL whose host is
                    // empty.
                    if (has_override) {
                        const bool buffer_special = is_special_scheme(buffer);
                        if (special != buffer_special) return nullptr;
                        if ((url.includes_credentials() || url.port) && buffer == "file") {
                            return nullptr;
                        }
                        if (url.scheme == "file" && url.host && url.host->empty()) return nullptr;
                    }
                    url.scheme = buffer;
                    special = is_special_scheme(url.scheme);
                    if (has_override) {
                        // A port equal to the new scheme's default is dropped: an "http" URL with
                        // port 443 changed to "https" keeps no port.
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return nullptr;
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        url.has_opaque_path = true;
                        url.opaque_path.clear();
                        url.path.clear();
                        state = State::opaque_path;
                    }
                } else if (!has_override) {
                    // The buffer is cleared and the whole input is read again in no_scheme, so
                    // with a base, "a/b" is resolved as a relative reference.
                    buffer.clear();
                    state = State::no_scheme;
                    p = -1;  // start over from the first code point
                } else {
                    return "invalid scheme";
                }
                break;

            case State::no_scheme:
                // Without a base, nothing relative can be resolved. A base with an opaque path
                // accepts only a fragment: base "mailto:x" with input "#y" gives "mailto:x#y" and
                // keeps the base's query.
                if (!base || (base->has_opaque_path && c != '#')) {
                    return "relative URL without a base";
                } else if (base->has_opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.has_opaque_path = true;
                    url.opaque_path = base->opaque_path;
                    url.path.clear();
                    url.query = base->query;
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                // "//" after a scheme that matches the base's starts an authority; anything else
                // is resolved against the base.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                if (!base) return "relative URL without a base";  // only via a state override
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                // A leading slash, or a backslash for special schemes, replaces the base path.
                // Otherwise the base's authority, path and query are taken first.
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    take_base_authority();
                    url.has_opaque_path = false;
                    url.path = base->path;
                    url.query = base->query;
                    if (!start_query_or_fragment(c) && c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (!base) return "relative URL without a base";
                // For special schemes, '/' and '\\' both count as the second slash and so open an
                // authority. Without one, the base's authority is kept and the path state reads c
                // again.
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    take_base_authority();
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining().starts_with('/')) {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        detail::append_encoded_byte(password_token_seen ? url.password
                                                                        : url.username,
                                                    static_cast<unsigned char>(ch), userinfo_set);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    // An '@' with nothing after it fails. p rewinds by the buffer's length plus
                    // one, so the host state reads the text after the last '@' from its start; the
                    // buffer holds one byte per input position, so the count is exact.
                    if (at_sign_seen && buffer.empty()) return "credentials without a host";
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
            case State::hostname:
                // A file URL's host is set through file_host, which handles drive letters and
                // "localhost".
                if (has_override && url.scheme == "file") {
                    --p;
                    state = State::file_host;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return "missing host";
                    // The hostname setter refuses a value that carries a port.
                    if (state_override == State::hostname) return "unexpected port";
                    auto host = parse_host(buffer, !special);
                    if (!host) return "invalid host";
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --p;
                    // A special scheme needs a non-empty host. Through a setter, a URL with
                    // credentials or a port cannot be given an empty host. Hosts of non-special
                    // schemes are parsed as opaque.
                    if (special && buffer.empty()) return "missing host";
                    if (has_override && buffer.empty() &&
                        (url.includes_credentials() || url.port)) {
                        return "missing host";
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) return "invalid host";
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                    if (has_override) return nullptr;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                // Through a setter, any non-digit ends the port, so "8080x" sets 8080. The range
                // check inside the loop fails as soon as the value passes 65535, before a long
                // digit string could overflow.
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\') || has_override) {
                    if (!buffer.empty()) {
                        uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<uint32_t>(d - '0');
                            if (port > 65535) return "port out of range";
                        }
                        const auto value = static_cast<uint16_t>(port);
                        if (value == default_port(url.scheme)) {
                            url.port.reset();
                        } else {
                            url.port = value;
                        }
                        buffer.clear();
                        if (has_override) return nullptr;
                    }
                    if (has_override) return "invalid port";
                    state = State::path_start;
                    --p;
                } else {
                    return "invalid port";
                }
                break;

            case State::file:
                // Input that reaches this state becomes a file URL with an empty host, unless a
                // host follows later or comes from the base.
                url.scheme = "file";
                special = true;
                url.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.has_opaque_path = false;
                    url.path = base->path;
                    url.query = base->query;
                    if (!start_query_or_fragment(c) && c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(input.substr(static_cast<size_t>(p)))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(input.substr(static_cast<size_t>(p))) &&
                            !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (!has_override && is_windows_drive_letter(buffer)) {
                        // The drive letter stays in buffer and becomes the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host.emplace();
                        if (has_override) return nullptr;
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host) return "invalid host";
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        if (has_override) return nullptr;
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                // Special schemes skip one leading slash or backslash and read any other c again.
                // For a non-special URL without an override, a query or fragment may start here. A
                // setter reaching EOF on a URL without a host leaves one empty segment.
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (has_override || !start_query_or_fragment(c)) {
                    if (c != kEof) {
                        state = State::path;
                        if (c != '/') --p;
                    } else if (has_override && !url.host) {
                        url.path.emplace_back();
                    }
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') ||
                    (!has_override && (c == '?' || c == '#'))) {
                    const bool at_slash = c == '/' || (special && c == '\\');
                    // At the end of a segment, ".." removes the last segment and "." adds nothing.
                    // At the end of input each leaves an empty segment so the path ends in a
                    // slash: "/a/b/.." and "/a/." both give "/a/".
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!at_slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!at_slash) url.path.emplace_back();
                    } else {
                        // A file URL's first segment such as "C|" is stored as "C:".
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    // '?' or '#' ends the path and starts its component; with an override they are
                    // encoded into the segment instead.
                    start_query_or_fragment(c);
                } else {
                    detail::append_encoded_byte(buffer, static_cast<unsigned char>(c), path_set);
                }
                break;

            case State::opaque_path:
                if (start_query_or_fragment(c)) break;
                // A space directly before '?' or '#' is written as "%20"; other spaces are kept as
                // they are.
                if (c == ' ') {
                    const auto rest = remaining();
                    if (rest.starts_with('?') || rest.starts_with('#')) {
                        url.opaque_path += "%20";
                    } else {
                        url.opaque_path.push_back(' ');
                    }
                } else if (c != kEof) {
                    detail::append_encoded_byte(url.opaque_path, static_cast<unsigned char>(c),
                                                c0_set);
                }
                break;

            case State::query:
                // UTF-8 needs no buffering: each byte is encoded on its own.
                if (!has_override && c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    // Special schemes use their own query encode set.
                    detail::append_encoded_byte(
                        *url.query, static_cast<unsigned char>(c),
                        detail::encode_table(special ? EncodeSet::special_query : EncodeSet::query));
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    detail::append_encoded_byte(*url.fragment, static_cast<unsigned char>(c),
                                                fragment_set);
                }
                break;
        }
        // The loop stops only after the EOF step has run without rewinding p.
        if (p >= n) break;
    }
    return nullptr;
}

std::string serialize_port(uint16_t port) { return std::to_string(port); }

// Setters take any bytes; the parser's input must be well-formed UTF-8.
std::string_view repair_utf8(std::string_view value, std::string& storage) {
    // Returns value itself when it is valid, otherwise a view of the repaired copy in storage,
    // which the caller must keep alive while using the view.
    if (is_valid_utf8(value)) return value;
    storage = to_valid_utf8(value);
    return storage;
}

}  // namespace

// The port state and scheme changes drop a port equal to the value returned here.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// With an override, the given URL is changed in place and the result says whether the state
// machine refused. Without one, the parse runs on a fresh Url, so a failure leaves url untouched.
// Input is trimmed only when there is no override.
bool basic_parse(std::string_view input, const Url* base, Url& url,
                 std::optional<State> state_override) {
    std::string storage;
    const std::string_view cleaned = clean_input(input, !state_override, storage);
    if (state_override) return run_state_machine(cleaned, base, url, state_override) == nullptr;
    Url fresh;
    if (run_state_machine(cleaned, base, fresh, std::nullopt) != nullptr) return false;
    url = std::move(fresh);
    return true;
}

// On failure, returns the state machine's reason after a prefix, for example "invalid URL: invalid
// port".
std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
    std::string storage;
    const std::string_view cleaned = clean_input(input, true, storage);
    Url url;
    if (const Failure why = run_state_machine(cleaned, base, url, std::nullopt)) {
        return std::unexpected(std::string("invalid URL: ") + why);
    }
    return url;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::includes_credentials() const { return !username.empty() || !password.empty(); }

// Credentials and a port can be set only on a URL that has a non-empty host and a scheme other
// than file.
bool Url::cannot_have_credentials_or_port() const {
    return !host || host->empty() || scheme == "file";
}

std::string Url::path_string() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    size_t size = 0;
    // The reserve counts one slash per segment.
    for (const auto& segment : path) size += segment.size() + 1;
    out.reserve(size);
    append_path(out);
    return out;
}

void Url::append_path(std::string& out) const {
    if (has_opaque_path) {
        out += opaque_path;
        return;
    }
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
}

std::string Url::href(bool exclude_fragment) const {
    std::string out;
    out.reserve(scheme.size() + (host ? host->size() : 0) + 32);
    out += scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        // A password without a username still writes the separator and '@', as in "//:p@h".
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        if (port) {
            out.push_back(':');
            out += serialize_port(*port);
        }
    }
    // Without a host, a path whose first segment is empty would serialise as "//…" and read back
    // as an authority; the "/." keeps it a path, so path ["", "x"] gives "scheme:/.//x".
    if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
    append_path(out);
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (!exclude_fragment && fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    // A blob URL takes the origin of the URL in its path when that URL is http or https. Every
    // other blob, and every scheme outside the list below, including file, has the opaque origin
    // "null".
    if (scheme == "blob") {
        const auto inner = parse(path_string());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
        scheme == "wss") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) {
            out.push_back(':');
            out += serialize_port(*port);
        }
        return out;
    }
    return "null";
}

std::string Url::get_protocol() const { return scheme + ":"; }
std::string Url::get_username() const { return username; }
std::string Url::get_password() const { return password; }

std::string Url::get_host() const {
    if (!host) return "";
    if (!port) return *host;
    return *host + ":" + serialize_port(*port);
}

std::string Url::get_hostname() const { return host.value_or(""); }
std::string Url::get_port() const { return port ? serialize_port(*port) : ""; }
std::string Url::get_pathname() const { return path_string(); }

std::string Url::get_search() const {
    // An empty query reads as "" just like a missing one, although href still writes the '?'.
    if (!query || query->empty()) return "";
    return "?" + *query;
}

std::string Url::get_hash() const {
    // An empty fragment reads as "" just like a missing one, although href still writes the '#'.
    if (!fragment || fragment->empty()) return "";
    return "#" + *fragment;
}

// The appended ':' lets the scheme state finish the new scheme. Refused values and skipped changes
// leave the URL as it was, because the scheme is only written when the ':' is reached.
void Url::set_protocol(std::string_view value) {
    std::string input(value);
    input.push_back(':');
    basic_parse(input, nullptr, *this, State::scheme_start);
}

void Url::set_username(std::string_view value) {
    // Ignored on URLs without a usable host and on file URLs. The value is repaired to valid UTF-8
    // and encoded with the userinfo set.
    if (cannot_have_credentials_or_port()) return;
    std::string storage;
    username = percent_encode(repair_utf8(value, storage), EncodeSet::userinfo);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_credentials_or_port()) return;
    std::string storage;
    password = percent_encode(repair_utf8(value, storage), EncodeSet::userinfo);
}

void Url::set_host(std::string_view value) {
    // A URL with an opaque path has no host to set. The host state also accepts a port, so
    // "h:8080" sets both.
    if (has_opaque_path) return;
    basic_parse(value, nullptr, *this, State::host);
}

void Url::set_hostname(std::string_view value) {
    if (has_opaque_path) return;
    basic_parse(value, nullptr, *this, State::hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_credentials_or_port()) return;
    // An empty value removes the port; otherwise the port state parses the digits up to the first
    // non-digit.
    if (value.empty()) {
        port.reset();
        return;
    }
    basic_parse(value, nullptr, *this, State::port);
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path) return;
    // The path is emptied before the new one is parsed, so set_pathname("a/b") on a special URL
    // gives "/a/b".
    path.clear();
    basic_parse(value, nullptr, *this, State::path_start);
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        query.reset();
        return;
    }
    // One leading '?' is dropped and the query restarted empty; the query state then appends the
    // encoded value. An empty value removes the query.
    if (value.front() == '?') value.remove_prefix(1);
    query.emplace();
    basic_parse(value, nullptr, *this, State::query);
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment.reset();
        return;
    }
    // As with set_search: one leading '#' is dropped and the fragment is rebuilt from the rest.
    if (value.front() == '#') value.remove_prefix(1);
    fragment.emplace();
    basic_parse(value, nullptr, *this, State::fragment);
}

}  // namespace tavrin::platform::url
