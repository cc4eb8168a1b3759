#pragma once

// The WHATWG URL parser: the basic URL parser with state overrides, URL serialisation, host
// parsing (domains through UTS 46, opaque hosts, IPv4, IPv6), percent-encoding and the URL API's
// getters and setters.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform::url {

// The states of the basic URL parser; also the state overrides the setters use.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// One parsed URL record. The getters and setters are those of the URL API; they carry a get_/
// set_ prefix because several API names (username, password, host, port) are taken by the
// record's own fields.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised host ("" for an empty host)
    std::optional<uint16_t> port;     // never the scheme's default port
    std::vector<std::string> path;    // segments, when !has_opaque_path
    std::string opaque_path;          // when has_opaque_path
    bool has_opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool includes_credentials() const;
    // A host that is null or "", or a file URL, cannot take a username, password or port.
    bool cannot_have_credentials_or_port() const;

    // The URL serialiser; exclude_fragment drops "#…".
    std::string href(bool exclude_fragment = false) const;
    // ASCII serialisation of the origin: "scheme://host[:port]", "null" for an opaque origin
    // (blob: URLs take the origin of their inner http(s) URL).
    std::string origin() const;
    // The serialised path: "/a/b" or the opaque path.
    std::string path_string() const;
    // Appends the serialised path to out.
    void append_path(std::string& out) const;

    // URL API getters.
    std::string get_protocol() const;  // "https:"
    std::string get_username() const;
    std::string get_password() const;
    std::string get_host() const;      // hostname[:port]
    std::string get_hostname() const;
    std::string get_port() const;      // "" when the URL has no port
    std::string get_pathname() const;
    std::string get_search() const;    // "" or "?…"
    std::string get_hash() const;      // "" or "#…"

    // URL API setters: they run the basic URL parser with the right state override and leave
    // the URL unchanged when the value is refused.
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);
};

// Parses an absolute URL, or a URL relative to base. The error is a short English text for logs.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// The basic URL parser, modifying url in place. Returns false on the standard's "failure". With
// a state override, the steps that "return" return true (url may then be unchanged), a failure
// may leave url partly changed (as the standard's setters expect), and the input is not trimmed.
// The overrides meant for use are those of the setters and URL patterns: scheme_start, host,
// hostname, port, path_start, opaque_path (url gets an empty opaque path if it has none), query
// and fragment (a null query or fragment starts as ""). Without a state override url is replaced
// by the parse result, and left unchanged on failure. Input that is not valid UTF-8 is read with
// U+FFFD in place of each ill-formed sequence.
bool basic_parse(std::string_view input, const Url* base, Url& url,
                 std::optional<State> state_override = std::nullopt);

// 80 for http/ws, 443 for https/wss, 21 for ftp; nullopt for other schemes (file included).
std::optional<uint16_t> default_port(std::string_view scheme);
// ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// The host parser: returns the serialised host ("[::1]", "1.2.3.4", "xn--…") or nullopt on
// failure. is_opaque selects the opaque-host parser (non-special schemes).
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII through UTS 46 (CheckHyphens=false, CheckBidi, CheckJoiners,
// UseSTD3ASCIIRules=be_strict, Transitional=false, VerifyDnsLength=be_strict); nullopt on
// failure. The result is lowercase.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// The percent-encode sets.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,  // application/x-www-form-urlencoded
};

// Appends input (UTF-8) to out, percent-encoding each byte in the set as "%XX" (uppercase hex).
// space_as_plus writes U+0020 as "+" (the form-urlencoded serialiser).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
// Percent-decodes bytes: "%XX" with two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded parsing and serialisation (names and values are UTF-8).
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples);

}  // namespace tavrin::platform::url
