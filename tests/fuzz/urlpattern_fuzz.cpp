// Fuzzes the URL pattern compiler (constructor strings, with and without a base, the grant form,
// one pattern per component), matching against fixed URLs and against URLs from the input, the
// ECMAScript regexp translator and the glob matcher. Checks that test() and exec() agree, and
// that a parsed URL matches as its text does.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"
#include "platform/urlpattern/glob.h"
#include "platform/urlpattern/regexp.h"
#include "platform/urlpattern/url_pattern.h"

namespace {

using tavrin::platform::UrlPattern;
using tavrin::platform::UrlPatternInit;
namespace url = tavrin::platform::url;

// Fixed URLs that each compiled pattern is matched against: user info with a port, a query and a
// fragment, an IPv6 literal host, data:, file: and a non-special scheme.
constexpr std::string_view kUrls[] = {
    "https://tavrin.morlet.ru/",
    "https://user:pw@sub.example.com:8080/a/b/c.html?q=1&r=%20#frag",
    "http://[::1]/x",
    "data:text/plain,hello",
    "file:///home/user/notes.db",
    "tavrin://new",
};

// Always returns at least one piece, and an empty piece for each empty stretch: "" gives {""},
// "a\n\nb" gives {"a", "", "b"}, and "a\n" gives {"a", ""}. The pieces are views into `text`, so
// its bytes must outlive the result.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// test() and exec() must give the same answer on the text. When the text also parses as a URL,
// testing the parsed URL must give that answer too; text that does not parse skips that second
// check.
void check_match(const UrlPattern& pattern, std::string_view input) {
    const bool tested = pattern.test(input);
    if (tested != pattern.exec(input).has_value()) std::abort();
    if (auto parsed = url::parse(input); parsed && pattern.test(*parsed) != tested) std::abort();
}

// Runs check_match on every fixed URL and on one URL taken from the input. The sum of the
// component getters goes into a volatile so that those calls are kept.
void exercise(const UrlPattern& pattern, std::string_view extra_url) {
    for (std::string_view u : kUrls) check_match(pattern, u);
    check_match(pattern, extra_url);
    volatile size_t sink = pattern.protocol().size() + pattern.username().size() +
                           pattern.password().size() + pattern.hostname().size() +
                           pattern.port().size() + pattern.pathname().size() +
                           pattern.search().size() + pattern.hash().size();
    (void)sink;
}

// Line i of `text` fills the i-th field, in the order protocol, username, password, hostname,
// port, pathname, search, hash, base_url. Lines past the ninth are ignored, and fields with no
// line stay nullopt. For example, "https\n\x01\n*" sets protocol to "https", leaves username unset
// and sets password to "*".
UrlPatternInit to_init(std::string_view text) {
    UrlPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                            &init.hostname, &init.port,     &init.pathname,
                                            &init.search,   &init.hash,     &init.base_url};
    const auto parts = split(text, '\n');
    for (size_t i = 0; i < parts.size() && i < std::size(fields); ++i) {
        // "\x01" leaves a component out.
        if (parts[i] != "\x01") *fields[i] = std::string(parts[i]);
    }
    return init;
}

}  // namespace

// The first byte chooses one of seven modes and the remaining bytes are the text. An empty input
// returns at once because data[0] would not exist.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Split once and shared by the line-based modes 2, 3, 5 and 6. Because split always yields at
    // least one piece, parts[0] is always valid.
    const auto parts = split(text, '\n');
    switch (data[0] % 7) {
        case 0:
            if (auto p = UrlPattern::compile(text)) exercise(**p, "https://example.com/");
            break;
        case 1:
            if (auto p = tavrin::platform::compile_grant_pattern(text))
                exercise(**p, "https://example.com/");
            break;
        case 2:
            // pattern \n base \n url
            if (parts.size() >= 2) {
                // Line one is the pattern and line two is the base URL it is compiled against.
                if (auto p = UrlPattern::compile(parts[0], parts[1])) {
                    // The URL that is checked is line three when there is one, and otherwise the
                    // base itself.
                    exercise(**p, parts.size() > 2 ? parts[2] : parts[1]);
                    // With the base passed separately instead of resolved into the text, test()
                    // and exec() must still agree.
                    if (parts.size() > 2 && (*p)->test(parts[2], parts[1]) !=
                                                (*p)->exec(parts[2], parts[1]).has_value()) {
                        std::abort();
                    }
                }
            }
            break;
        // A third line, whatever it holds, turns on ignore_case.
        case 3:
            // pattern \n url
            if (auto p = UrlPattern::compile(parts[0], std::nullopt,
                                             {.ignore_case = parts.size() > 2})) {
                exercise(**p, parts.size() > 1 ? parts[1] : parts[0]);
            }
            break;
        case 4: {
            // one component a line, then the input's components a line each after "\n\n"
            const size_t gap = text.find("\n\n");
            // Without a blank line, substr(0, npos) takes the whole text as the init and the
            // second stage is skipped.
            const UrlPatternInit init = to_init(text.substr(0, gap));
            if (auto p = UrlPattern::compile(init)) {
                // The whole raw text, blank line included, serves as the extra URL.
                exercise(**p, text);
                if (gap != std::string_view::npos) {
                    // The lines after "\n\n" form a second init, which is passed as the input to
                    // test() and exec() instead of a URL string.
                    const UrlPatternInit input = to_init(text.substr(gap + 2));
                    if ((*p)->test(input) != (*p)->exec(input).has_value()) std::abort();
                }
            }
            break;
        }
        case 5:
            // glob \n label
            if (auto glob = tavrin::platform::GlobPattern::compile(parts[0])) {
                // The result is discarded, so this mode checks only that compiling and matching
                // finish.
                glob->matches(parts.size() > 1 ? parts[1] : parts[0]);
            }
            break;
        case 6:
            // regexp \n subject
            if (auto regex =
                    tavrin::platform::urlpattern::Regex::compile(parts[0], parts.size() > 2)) {
                // A third line turns on the second compile argument. `captures` is filled by the
                // two-argument match.
                std::vector<std::optional<std::string_view>> captures;
                const std::string_view subject = parts.size() > 1 ? parts[1] : parts[0];
                const bool matched = regex->match(subject, &captures);
                // Matching with and without a capture vector must agree.
                if (matched != regex->match(subject)) std::abort();
                // Index 0 holds the whole match, so a successful match yields one more entry than
                // capture_count().
                if (matched && captures.size() != regex->capture_count() + 1) std::abort();
            }
            break;
    }
    return 0;
}
