// Fuzzes the URL parser: parsing alone and against a base, every state override the setters and
// URL patterns use, and the host parser. Checks that a parsed URL's serialisation parses back to
// the same serialisation, also after a setter has run.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace url = tavrin::platform::url;

namespace {

void check_round_trip(const url::Url& u) {
    const std::string href = u.href();
    const auto again = url::parse(href);
    if (!again || again->href() != href) std::abort();
}

void touch_getters(const url::Url& u) {
    volatile size_t sink = 0;
    sink = sink + u.origin().size() + u.get_protocol().size() + u.get_username().size() +
           u.get_password().size() + u.get_host().size() + u.get_hostname().size() +
           u.get_port().size() + u.get_pathname().size() + u.get_search().size() +
           u.get_hash().size();
}

const url::Url& special_base() {
    static const url::Url base = *url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
    return base;
}

const url::Url& file_base() {
    static const url::Url base = *url::parse("file:///C:/dir/file");
    return base;
}

const url::Url& other_base() {
    static const url::Url base = *url::parse("foo://host/x/y");
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const url::Url* base : {static_cast<const url::Url*>(nullptr), &special_base(),
                                 &file_base(), &other_base()}) {
        const auto parsed = url::parse(input, base);
        if (!parsed) continue;
        touch_getters(*parsed);
        check_round_trip(*parsed);
    }

    // The setters on URLs of each kind; every result must still serialise idempotently.
    for (const url::Url* start : {&special_base(), &file_base(), &other_base()}) {
        using Setter = void (url::Url::*)(std::string_view);
        for (Setter setter : {&url::Url::set_protocol, &url::Url::set_username,
                              &url::Url::set_password, &url::Url::set_host,
                              &url::Url::set_hostname, &url::Url::set_port,
                              &url::Url::set_pathname, &url::Url::set_search,
                              &url::Url::set_hash}) {
            url::Url u = *start;
            (u.*setter)(input);
            touch_getters(u);
            check_round_trip(u);
        }
    }

    // The overrides URL patterns canonicalise with, on fresh dummy URLs.
    for (url::State state : {url::State::scheme_start, url::State::host, url::State::hostname,
                             url::State::port, url::State::path_start, url::State::opaque_path,
                             url::State::query, url::State::fragment}) {
        url::Url u = *url::parse("https://dummy.invalid/");
        url::basic_parse(input, nullptr, u, state);
        touch_getters(u);
        url::Url empty;
        url::basic_parse(input, nullptr, empty, state);
        touch_getters(empty);
    }

    for (bool opaque : {false, true}) {
        if (const auto host = url::parse_host(input, opaque)) {
            // A serialised host parses to itself.
            const auto again = url::parse_host(*host, opaque);
            if (!again || *again != *host) std::abort();
        }
    }
    url::domain_to_ascii(input, true);
    url::form_urlencoded_serialize(url::form_urlencoded_parse(input));
    return 0;
}
