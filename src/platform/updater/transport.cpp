#include "platform/updater/transport.h"

#include <algorithm>
#include <cassert>
#include <future>
#include <memory>
#include <mutex>

#include "platform/updater/curl_library.h"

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
        if (curl_library().easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total = static_cast<uint64_t>(length);
        sink.progress->on_part(n, total);
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_library().easy_cleanup(curl); }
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

// One transfer: its current hop's handle and what the hops share.
struct TransferLoop::Transfer {
    std::string address;  // as given, for the redirect limit's text
    std::string thing;
    FetchLimits limits;
    FetchProgress progress;
    FetchDone done;
    Clock::time_point deadline;
    url::Url current;
    int hop = 0;
    std::unique_ptr<CURL, CurlDeleter> curl;
    Sink sink;
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

using Transfer = TransferLoop::Transfer;

// Makes the handle of the transfer's current hop; the error text when there is none to make.
std::optional<std::string> prepare_hop(Transfer& t) {
    const std::string href = t.current.href(true);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now());
    if (left.count() <= 0) return "timed out fetching the " + t.thing + " from " + href;

    t.curl.reset(curl_library().easy_init());
    if (!t.curl) return std::string("could not start a transfer (libcurl)");
    CURL* h = t.curl.get();
    t.sink = Sink{};
    t.sink.max_bytes = t.limits.max_bytes;
    t.sink.curl = h;
    t.sink.progress = &t.progress;
    t.error[0] = '\0';

    curl_library().easy_setopt(h, CURLOPT_URL, href.c_str());
    // Only the scheme this hop was checked for; redirects are followed here, one by one.
    curl_library().easy_setopt(h, CURLOPT_PROTOCOLS_STR, t.current.scheme.c_str());
    curl_library().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_library().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_library().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_library().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Dropping a transfer never waits for a name lookup under way.
    curl_library().easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_library().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_library().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(std::min(t.limits.connect_timeout, left)));
    curl_library().easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(left));
    if (t.limits.stall_timeout.count() > 0) {
        curl_library().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_library().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.stall_timeout.count()));
    }
    curl_library().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limits.max_bytes));
    curl_library().easy_setopt(h, CURLOPT_USERAGENT, "Tavrin-updater");
    curl_library().easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
    curl_library().easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_library().easy_setopt(h, CURLOPT_WRITEDATA, &t.sink);
    curl_library().easy_setopt(h, CURLOPT_PRIVATE, &t);
    // A proxy has no business between this process and its own machine.
    if (is_loopback_host(t.current)) curl_library().easy_setopt(h, CURLOPT_PROXY, "");
    return std::nullopt;
}

// What a finished hop leads to: the transfer's result, or (nothing) a next hop in `t.current`.
std::optional<FetchResult> finish_hop(Transfer& t, CURLcode code) {
    CURL* h = t.curl.get();
    const std::string href = t.current.href(true);
    const std::string& thing = t.thing;
    if (t.sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("the " + thing + " at " + href + " is larger than " + size_text(t.limits.max_bytes));
    if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected("timed out fetching the " + thing + " from " + href);
    if (code != CURLE_OK) {
        const std::string detail = t.error[0] ? std::string(t.error) : std::string(curl_library().easy_strerror(code));
        return std::unexpected("could not fetch the " + thing + " from " + href + ": " + detail);
    }

    long status = 0;
    curl_library().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
        if (t.progress.on_finished) t.progress.on_finished();
        return std::move(t.sink.body);
    }
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    curl_header* location = nullptr;
    if (redirect && curl_library().easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) location = nullptr;
    if (!location) {
        return std::unexpected("the server answered HTTP " + std::to_string(status) + " for the " + thing + " at " +
                               href);
    }
    if (t.hop >= t.limits.max_redirects)
        return std::unexpected("more than " + std::to_string(t.limits.max_redirects) + " redirects fetching the " +
                               thing + " from " + t.address);
    auto next = redirect_address(t.current, location->value);
    if (!next) return std::unexpected(std::move(next.error()));
    t.current = std::move(*next);
    ++t.hop;
    return std::nullopt;
}

}  // namespace

TransferLoop::TransferLoop() = default;
TransferLoop::~TransferLoop() { stop(); }

void TransferLoop::fetch(std::string_view address, std::string_view what, const FetchLimits& limits,
                         FetchProgress progress, FetchDone done) {
    auto current = fetch_address(address);
    if (!current) return done(std::unexpected(std::move(current.error())));

    auto t = std::make_unique<Transfer>();
    t->address = std::string(address);
    t->thing = std::string(what);
    t->limits = limits;
    t->progress = std::move(progress);
    t->done = std::move(done);
    t->deadline = Clock::now() + limits.total_timeout;
    t->current = std::move(*current);

    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return;  // `t` goes, its callbacks uncalled
    }
    if (!thread_.joinable()) {
        if (const auto& curl = load_curl(); !curl) {
            lock.unlock();
            return t->done(std::unexpected(curl.error()));
        }
        multi_ = curl_library().multi_init();
        if (!multi_) {
            lock.unlock();
            return t->done(std::unexpected(std::string("could not start a transfer (libcurl)")));
        }
        thread_ = std::thread([this] { run(); });
    }
    incoming_.push_back(std::move(t));
    curl_library().multi_wakeup(static_cast<CURLM*>(multi_));
}

void TransferLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        if (multi_) curl_library().multi_wakeup(static_cast<CURLM*>(multi_));
    }
    if (thread_.joinable()) {
        assert(thread_.get_id() != std::this_thread::get_id());
        thread_.join();
    }
    if (multi_) curl_library().multi_cleanup(static_cast<CURLM*>(std::exchange(multi_, nullptr)));
}

void TransferLoop::run() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    std::vector<std::unique_ptr<Transfer>> running;
    std::vector<std::unique_ptr<Transfer>> arrived;
    // Results are handed out with no lock held and no handle of this loop in use.
    std::vector<std::pair<std::unique_ptr<Transfer>, FetchResult>> ended;

    const auto start_hop = [&](std::unique_ptr<Transfer> t) {
        std::optional<std::string> failed = prepare_hop(*t);
        if (!failed && curl_library().multi_add_handle(multi, t->curl.get()) != CURLM_OK)
            failed = std::string("could not start a transfer (libcurl)");
        if (failed) {
            ended.emplace_back(std::move(t), std::unexpected(std::move(*failed)));
        } else {
            running.push_back(std::move(t));
        }
    };

    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) break;
            arrived.swap(incoming_);
        }
        for (auto& t : arrived) start_hop(std::move(t));
        arrived.clear();

        int still_running = 0;
        curl_library().multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_library().multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            const auto it = std::find_if(running.begin(), running.end(),
                                         [easy](const auto& t) { return t->curl.get() == easy; });
            if (it == running.end()) continue;
            std::unique_ptr<Transfer> t = std::move(*it);
            running.erase(it);
            curl_library().multi_remove_handle(multi, easy);
            if (auto result = finish_hop(*t, code)) {
                t->curl.reset();
                ended.emplace_back(std::move(t), std::move(*result));
            } else {
                start_hop(std::move(t));
            }
        }
        for (auto& [t, result] : ended) t->done(std::move(result));
        const bool more = !ended.empty();
        ended.clear();
        // A hop started just now has work before any wait.
        if (!more) curl_library().multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    for (auto& t : running) curl_library().multi_remove_handle(multi, t->curl.get());
    running.clear();
    std::lock_guard lock(mutex_);
    incoming_.clear();
}

FetchResult fetch(std::string_view address, std::string_view what, const FetchLimits& limits,
                  const FetchProgress* progress) {
    std::promise<FetchResult> answered;
    auto result = answered.get_future();
    TransferLoop loop;
    loop.fetch(address, what, limits, progress ? *progress : FetchProgress{},
               [&answered](FetchResult r) { answered.set_value(std::move(r)); });
    return result.get();
}

}  // namespace tavrin::platform
