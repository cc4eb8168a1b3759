#include "platform/updater/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tavrin::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = 1 << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool all_digits_and_dots(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::expected<url::Url, std::string> allowed(url::Url address) {
    address.fragment.reset();
    if (address.scheme == "https") return address;
    if (address.scheme == "http") {
        if (is_loopback_host(address)) return address;
        return std::unexpected("plain http is allowed only to a loopback address: " + address.href());
    }
    return std::unexpected("not an https address: " + address.href());
}

struct Sink {
    std::vector<uint8_t> body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    CURL* curl = nullptr;
    const FetchProgress* progress = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink.max_bytes - sink.body.size()) {
        sink.too_large = true;
        return 0;  // CURLE_WRITE_ERROR ends the transfer
    }
    sink.body.insert(sink.body.end(), data, data + n);
    if (sink.progress && sink.progress->on_part) {
        curl_off_t length = -1;
        std::optional<uint64_t> total;
        if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total = static_cast<uint64_t>(length);
        sink.progress->on_part(n, total);
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

long clamp_ms(std::chrono::milliseconds ms) { return static_cast<long>(std::max<int64_t>(1, ms.count())); }

}  // namespace

bool is_loopback_host(const url::Url& address) {
    if (!address.host) return false;
    const std::string& host = *address.host;
    if (host == "localhost" || host == "[::1]") return true;
    // The parser writes every IPv4 address in dotted decimal; a domain never ends in a number.
    return host.starts_with("127.") && all_digits_and_dots(host);
}

std::expected<url::Url, std::string> fetch_address(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected("not a URL: \"" + std::string(text) + "\": " + parsed.error());
    return allowed(std::move(*parsed));
}

std::expected<url::Url, std::string> redirect_address(const url::Url& from, std::string_view to) {
    auto parsed = url::parse(to, &from);
    if (!parsed) return std::unexpected("redirect to something that is not a URL: \"" + std::string(to) + "\"");
    if (from.scheme == "https" && parsed->scheme == "http")
        return std::unexpected("refused a redirect from https to http: " + parsed->href(true));
    return allowed(std::move(*parsed));
}

std::expected<std::vector<uint8_t>, std::string> fetch(std::string_view address, std::string_view what,
                                                       const FetchLimits& limits, const FetchProgress* progress) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    auto current = fetch_address(address);
    if (!current) return std::unexpected(std::move(current.error()));
    const std::string thing(what);
    const auto deadline = Clock::now() + limits.total_timeout;

    for (int hop = 0;; ++hop) {
        const std::string href = current->href(true);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected("timed out fetching the " + thing + " from " + href);

        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return std::unexpected(std::string("could not start a transfer (libcurl)"));
        CURL* h = curl.get();
        Sink sink;
        sink.max_bytes = limits.max_bytes;
        sink.curl = h;
        sink.progress = progress;
        char error[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(h, CURLOPT_URL, href.c_str());
        // Only the scheme this hop was checked for; redirects are followed here, one by one.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, current->scheme.c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(std::min(limits.connect_timeout, left)));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(left));
        if (limits.stall_timeout.count() > 0) {
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
        }
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavrin-updater");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        // A proxy has no business between this process and its own machine.
        if (is_loopback_host(*current)) curl_easy_setopt(h, CURLOPT_PROXY, "");

        const CURLcode code = curl_easy_perform(h);
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected("the " + thing + " at " + href + " is larger than " + size_text(limits.max_bytes));
        if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected("timed out fetching the " + thing + " from " + href);
        if (code != CURLE_OK) {
            const std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
            return std::unexpected("could not fetch the " + thing + " from " + href + ": " + detail);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            if (progress && progress->on_finished) progress->on_finished();
            return std::move(sink.body);
        }
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        curl_header* location = nullptr;
        if (redirect && curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK)
            location = nullptr;
        if (!location) {
            return std::unexpected("the server answered HTTP " + std::to_string(status) + " for the " + thing + " at " +
                                   href);
        }
        if (hop >= limits.max_redirects)
            return std::unexpected("more than " + std::to_string(limits.max_redirects) + " redirects fetching the " +
                                   thing + " from " + std::string(address));
        auto next = redirect_address(*current, location->value);
        if (!next) return std::unexpected(std::move(next.error()));
        current = std::move(*next);
    }
}

}  // namespace tavrin::platform
