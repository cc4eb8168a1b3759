// The URL API's setters, the state overrides URL patterns canonicalise with, the host parser,
// percent-encoding and the form-urlencoded format.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace url = tavrin::platform::url;

namespace {

url::Url must_parse(std::string_view input) {
    auto parsed = url::parse(input);
    EXPECT_TRUE(parsed) << input;
    return parsed ? *parsed : url::Url{};
}

}  // namespace

TEST(UrlStateOverride, HostnameStateCanonicalisesOrRefuses) {
    struct Case {
        std::string_view value;
        std::optional<std::string_view> host;  // nullopt: refused
    };
    const Case cases[] = {
        {"EXAMPLE.com", "example.com"},
        {"caf\xC3\xA9.example", "xn--caf-dma.example"},
        {"[0:0::1]", "[::1]"},
        {"0x7f.1", "127.0.0.1"},
        {"bad\thost", "badhost"},       // tabs and newlines are removed
        {"bad/hostname", "bad"},        // the host ends at "/"
        {"host:8080", std::nullopt},    // no port in the hostname state
        {"[::1]:80", std::nullopt},
        {"bad host", std::nullopt},
        {"bad%hostname", std::nullopt},
        {"", std::nullopt},             // a special URL needs a host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        url::Url u = must_parse("https://dummy.invalid/");
        const bool ok = url::basic_parse(c.value, nullptr, u, url::State::hostname);
        EXPECT_EQ(ok, c.host.has_value());
        EXPECT_EQ(u.get_hostname(), c.host.value_or("dummy.invalid"));
    }
}

TEST(UrlStateOverride, HostnameStateOnANonSpecialUrlMakesAnOpaqueHost) {
    url::Url u = must_parse("foo://dummy/");
    EXPECT_TRUE(url::basic_parse("EX%41mple.\xC3\xA9", nullptr, u, url::State::hostname));
    EXPECT_EQ(u.get_hostname(), "EX%41mple.%C3%A9");
    EXPECT_FALSE(url::basic_parse("a^b", nullptr, u, url::State::hostname));
}

TEST(UrlStateOverride, PortStateDropsTheSchemesDefaultPort) {
    struct Case {
        std::string_view scheme, value;
        bool ok;
        std::string_view port;
    };
    const Case cases[] = {
        {"http", "80", true, ""},
        {"https", "443", true, ""},
        {"wss", "443", true, ""},
        {"ftp", "21", true, ""},
        {"http", "443", true, "443"},
        {"https", "08080", true, "8080"},
        {"foo", "80", true, "80"},
        {"http", "8080abc", true, "8080"},  // digits up to the first other code point
        {"http", "65535", true, "65535"},
        {"http", "65536", false, ""},
        {"http", "abc", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + std::string(c.value));
        url::Url u = must_parse("https://dummy.invalid/");
        u.scheme = c.scheme;
        EXPECT_EQ(url::basic_parse(c.value, nullptr, u, url::State::port), c.ok);
        EXPECT_EQ(u.get_port(), c.port);
    }
}

TEST(UrlStateOverride, PathStartStateResolvesDotsAndEncodesQueryAndHash) {
    struct Case {
        std::string_view base, value, pathname;
    };
    const Case cases[] = {
        {"https://dummy.invalid/", "/a/./b/../c d", "/a/c%20d"},
        {"https://dummy.invalid/", "/a?b#c", "/a%3Fb%23c"},
        {"https://dummy.invalid/", "a\\b", "/a/b"},       // backslash separates in special URLs
        {"https://dummy.invalid/", "/%2e%2E/x", "/x"},
        {"https://dummy.invalid/", "/\xC3\xA9{}", "/%C3%A9%7B%7D"},
        {"foo://host/", "a\\b", "/a\\b"},
        {"foo:/x", "", "/"},                              // no host: the path gets one segment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        url::Url u = must_parse(c.base);
        u.path.clear();
        EXPECT_TRUE(url::basic_parse(c.value, nullptr, u, url::State::path_start));
        EXPECT_EQ(u.get_pathname(), c.pathname);
        EXPECT_FALSE(u.query.has_value());
        EXPECT_FALSE(u.fragment.has_value());
    }
}

TEST(UrlStateOverride, QueryAndFragmentStatesUseTheirEncodeSets) {
    url::Url special = must_parse("https://dummy.invalid/");
    special.query.emplace();
    EXPECT_TRUE(url::basic_parse("a b'\"#<>`", nullptr, special, url::State::query));
    EXPECT_EQ(special.query, "a%20b%27%22%23%3C%3E`");

    url::Url other = must_parse("foo://dummy/");
    other.query.emplace();
    EXPECT_TRUE(url::basic_parse("a b'#", nullptr, other, url::State::query));
    EXPECT_EQ(other.query, "a%20b'%23");

    url::Url hashed = must_parse("https://dummy.invalid/");
    hashed.fragment.emplace();
    EXPECT_TRUE(url::basic_parse(" \"<>`#\xC3\xA9", nullptr, hashed, url::State::fragment));
    EXPECT_EQ(hashed.fragment, "%20%22%3C%3E%60#%C3%A9");
}

TEST(UrlStateOverride, OpaquePathStateEncodesOnlyControlsAndNonAscii) {
    url::Url u;
    u.has_opaque_path = true;
    EXPECT_TRUE(url::basic_parse("a b/{}\x01\xC3\xA9", nullptr, u, url::State::opaque_path));
    EXPECT_EQ(u.opaque_path, "a b/{}%01%C3%A9");
    EXPECT_EQ(u.get_pathname(), "a b/{}%01%C3%A9");
}

TEST(UrlStateOverride, SchemeStartStateKeepsSpecialAndNonSpecialApart) {
    struct Case {
        std::string_view href, protocol, after;
    };
    const Case cases[] = {
        {"http://h:443/", "https", "https://h/"},          // the new default port drops
        {"http://h/", "foo", "http://h/"},                 // special to non-special: refused
        {"foo://h/", "http", "foo://h/"},                  // non-special to special: refused
        {"http://u@h/", "file", "http://u@h/"},            // credentials cannot go to file
        {"file:///x", "http", "file:///x"},                // an empty file host cannot leave
        {"foo://h/", "bar+baz", "bar+baz://h/"},
        {"http://h/", "WS:ignored", "ws://h/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.href) + " <- " + std::string(c.protocol));
        url::Url u = must_parse(c.href);
        u.set_protocol(c.protocol);
        EXPECT_EQ(u.href(), c.after);
    }
}

TEST(UrlSetters, ChangeTheirComponentOrLeaveTheUrlAlone) {
    url::Url u = must_parse("https://example.com/a?q#f");
    u.set_username("us er");
    u.set_password("p@ss");
    EXPECT_EQ(u.href(), "https://us%20er:p%40ss@example.com/a?q#f");

    u.set_host("other.test:8443");
    EXPECT_EQ(u.get_host(), "other.test:8443");
    u.set_hostname("third.test");
    EXPECT_EQ(u.get_host(), "third.test:8443");
    u.set_port("443");
    EXPECT_EQ(u.get_host(), "third.test");
    u.set_port("99999");
    EXPECT_EQ(u.get_port(), "");

    u.set_pathname("x/../y z");
    EXPECT_EQ(u.get_pathname(), "/y%20z");
    u.set_search("?a=b c");
    EXPECT_EQ(u.get_search(), "?a=b%20c");
    u.set_hash("#top");
    EXPECT_EQ(u.get_hash(), "#top");
    u.set_search("");
    u.set_hash("");
    EXPECT_EQ(u.href(), "https://us%20er:p%40ss@third.test/y%20z");

    url::Url file = must_parse("file:///etc/hosts");
    file.set_username("root");
    file.set_port("8080");
    EXPECT_EQ(file.href(), "file:///etc/hosts");

    url::Url opaque = must_parse("mailto:someone@example.com");
    opaque.set_host("example.org");
    opaque.set_pathname("x");
    EXPECT_EQ(opaque.href(), "mailto:someone@example.com");
}

TEST(UrlParse, ReadsIllFormedUtf8AsReplacementCharacters) {
    EXPECT_EQ(must_parse("https://h/\xFF").href(), "https://h/%EF%BF%BD");
    EXPECT_EQ(must_parse("https://h/?\xC3").href(), "https://h/?%EF%BF%BD");
    EXPECT_EQ(must_parse("https://h/#\xE2\x82").href(), "https://h/#%EF%BF%BD");
    // Each maximal ill-formed subpart becomes one U+FFFD.
    EXPECT_EQ(must_parse("https://h/\xF0\x9F\x98x\xED\xA0\x80").get_pathname(),
              "/%EF%BF%BDx%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(url::parse("https://\xFF.example/"));  // U+FFFD is not allowed in a domain
}

TEST(UrlParse, ReportsWhyInputIsRefused) {
    struct Case {
        std::string_view input, error;
    };
    const Case cases[] = {
        {"no-scheme", "invalid URL: relative URL without a base"},
        {"https://ex ample.org/", "invalid URL: invalid host"},
        {"https://example.org:7z/", "invalid URL: invalid port"},
        {"https://example.org:70000/", "invalid URL: port out of range"},
        {"https://user@/", "invalid URL: credentials without a host"},
        {"https:///", "invalid URL: missing host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = url::parse(c.input);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(UrlParse, ResolvesAgainstABaseAndLeavesTheTargetOnFailure) {
    const url::Url base = must_parse("https://example.com/dir/page?x#y");
    const auto resolved = url::parse("../other?z", &base);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->href(), "https://example.com/other?z");

    url::Url target = must_parse("https://kept.example/");
    EXPECT_FALSE(url::basic_parse("https://[::1", nullptr, target, std::nullopt));
    EXPECT_EQ(target.href(), "https://kept.example/");
    EXPECT_TRUE(url::basic_parse("  sub/x  ", &base, target, std::nullopt));
    EXPECT_EQ(target.href(), "https://example.com/dir/sub/x");
}

TEST(UrlHost, ParsesDomainsAddressesAndOpaqueHosts) {
    struct Case {
        std::string_view input;
        bool opaque;
        std::optional<std::string_view> host;
    };
    const Case cases[] = {
        {"EXAMPLE.COM", false, "example.com"},
        {"EXAMPLE.COM", true, "EXAMPLE.COM"},
        {"example%2Ecom", false, "example.com"},
        {"fa\xC3\x9F.example", false, "xn--fa-hia.example"},
        {"fa\xC3\x9F.example", true, "fa%C3%9F.example"},
        {"0", false, "0.0.0.0"},
        {"0x", false, "0.0.0.0"},
        {"0xffffffff", false, "255.255.255.255"},
        {"0x100000000", false, std::nullopt},
        {"1.2.3.4.5", false, std::nullopt},
        {"1.0x2.03.4.", false, "1.2.3.4"},
        {"192.168.257", false, "192.168.1.1"},
        {"256.0.0.1", false, std::nullopt},
        {"09", false, std::nullopt},
        {"09", true, "09"},
        {"example.255", false, std::nullopt},
        {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
        {"[0:0:1:0:0:0:0:0]", false, "[0:0:1::]"},
        {"[::ffff:1.2.3.4]", false, "[::ffff:102:304]"},
        {"[1::1::1]", false, std::nullopt},
        {"[::1", false, std::nullopt},
        {"[ffff::127.0.0.4000]", false, std::nullopt},
        {"example^example", false, std::nullopt},
        {"a<b", true, std::nullopt},
        {"xn--pokxncvks", false, "xn--pokxncvks"},  // ASCII domains are only lowercased
        {"\xE2\x98\x95.example", false, "xn--53h.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.opaque ? " (opaque)" : ""));
        const auto host = url::parse_host(c.input, c.opaque);
        ASSERT_EQ(host.has_value(), c.host.has_value()) << host.value_or("<none>");
        if (host) {
            EXPECT_EQ(*host, *c.host);
        }
    }
}

TEST(UrlHost, StrictDomainToAsciiAppliesStd3AndDnsLengthRules) {
    EXPECT_EQ(url::domain_to_ascii("ex_ample.com", false), "ex_ample.com");
    EXPECT_FALSE(url::domain_to_ascii("ex_ample.com", true));
    EXPECT_EQ(url::domain_to_ascii("a..b", false), "a..b");
    EXPECT_FALSE(url::domain_to_ascii("a..b", true));
    EXPECT_EQ(url::domain_to_ascii("B\xC3\xBC" "cher.example", true), "xn--bcher-kva.example");
    EXPECT_FALSE(url::domain_to_ascii("xn--a.example", true));  // invalid Punycode
}

TEST(UrlEncoding, PercentEncodesDecodesAndHandlesFormData) {
    EXPECT_EQ(url::percent_encode("a b/\xE2\x80\xBD", url::EncodeSet::userinfo),
              "a%20b%2F%E2%80%BD");
    EXPECT_EQ(url::percent_encode("$&+,a~", url::EncodeSet::component), "%24%26%2B%2Ca~");
    EXPECT_EQ(url::percent_encode("a b*-._!~", url::EncodeSet::form_urlencoded, true),
              "a+b*-._%21%7E");
    EXPECT_EQ(url::percent_decode("%25%s%1G%41"), "%%s%1GA");

    const auto tuples = url::form_urlencoded_parse("a=b+c&&d=%41%zz&e&=v&f=%FF");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "b c"}, {"d", "A%zz"}, {"e", ""}, {"", "v"}, {"f", "\xEF\xBF\xBD"}};
    EXPECT_EQ(tuples, expected);
    EXPECT_EQ(url::form_urlencoded_serialize({{"a b", "~!"}, {"c", "\xC3\xA9"}}),
              "a+b=%7E%21&c=%C3%A9");
}

TEST(UrlOrigin, SerialisesTupleOriginsAndNullForOthers) {
    struct Case {
        std::string_view input, origin;
    };
    const Case cases[] = {
        {"https://Example.com:443/x", "https://example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"ws://[::1]:81/", "ws://[::1]:81"},
        {"file:///etc/hosts", "null"},
        {"blob:https://example.com/uuid", "https://example.com"},
        {"blob:ftp://example.com/", "null"},
        {"data:text/plain,hi", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(must_parse(c.input).origin(), c.origin);
    }
}
