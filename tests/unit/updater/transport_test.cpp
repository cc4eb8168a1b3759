/*
 * Tests the updater's HTTP transport in two ways. fetch_address and redirect_address are checked
 * as plain functions through case tables, each result rendered as "ok" plus the normalized address
 * or "error" plus the message. fetch and TransferLoop run against a FeedServer on loopback, whose
 * recorded request targets and counts show how many hops and requests were made. FetchLimits sets
 * the size and time bounds a test needs. The TransferLoop test checks three things: every callback
 * runs on one thread other than the test's, stop() drops stalled transfers without calling their
 * callbacks, and fetches made after stop are never run.
 */
#include "platform/updater/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "feed_server.h"

namespace tavrin::updater_test {
namespace {

using namespace std::chrono_literals;
using platform::FetchLimits;
using platform::FetchResult;
using platform::TransferLoop;
using platform::fetch;
namespace url = platform::url;

std::string result_text(const std::expected<url::Url, std::string>& r) {
    return r ? "ok " + r->href() : "error " + r.error();
}

TEST(FetchAddress, TakesHttpsAnywhereAndPlainHttpOnlyToLoopback) {
    struct Case {
        const char* address;
        const char* result;
    };
    const Case cases[] = {
        {"https://tavrin.morlet.ru/updates/latest.json", "ok https://tavrin.morlet.ru/updates/latest.json"},
        {"https://tavrin.morlet.ru/a#fragment", "ok https://tavrin.morlet.ru/a"},
        {"http://127.0.0.1:8765/updates/latest.json", "ok http://127.0.0.1:8765/updates/latest.json"},
        {"http://127.200.3.4/", "ok http://127.200.3.4/"},
        {"http://127.1:9/", "ok http://127.0.0.1:9/"},
        {"http://0x7f000001/", "ok http://127.0.0.1/"},
        {"http://localhost:8/x", "ok http://localhost:8/x"},
        {"http://[::1]:8/x", "ok http://[::1]:8/x"},
        {"http://tavrin.morlet.ru/updates/latest.json",
         "error plain http is allowed only to a loopback address: http://tavrin.morlet.ru/updates/latest.json"},
        {"http://128.0.0.1/", "error plain http is allowed only to a loopback address: http://128.0.0.1/"},
        {"http://127.0.0.1.example.com/",
         "error plain http is allowed only to a loopback address: http://127.0.0.1.example.com/"},
        {"http://localhost.example.com/",
         "error plain http is allowed only to a loopback address: http://localhost.example.com/"},
        {"http://[::2]/", "error plain http is allowed only to a loopback address: http://[::2]/"},
        {"ftp://127.0.0.1/feed", "error not an https address: ftp://127.0.0.1/feed"},
        {"file:///etc/passwd", "error not an https address: file:///etc/passwd"},
        {"/updates/latest.json", "error not a URL: \"/updates/latest.json\": "},
    };
    // starts_with rather than equality, because the "not a URL" error ends with the parser's own
    // message after the quoted input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // The second call repeats the result only so it is printed when the check fails.
        EXPECT_TRUE(result_text(platform::fetch_address(c.address)).starts_with(c.result))
            << result_text(platform::fetch_address(c.address));
    }
}

// redirect_address resolves the target against the current address, then applies fetch_address's
// scheme rules plus one more. From an https address no http target is taken, not even a loopback
// one. From a loopback http address, relative targets and https targets are both taken.
TEST(RedirectAddress, NeverGoesFromHttpsToHttp) {
    const auto https = *url::parse("https://tavrin.morlet.ru/updates/latest.json");
    const auto loopback = *url::parse("http://127.0.0.1:8765/updates/latest.json");
    struct Case {
        const url::Url* from;
        const char* to;
        const char* result;
    };
    const Case cases[] = {
        {&https, "https://cdn.morlet.ru/feed.json", "ok https://cdn.morlet.ru/feed.json"},
        {&https, "/other.json", "ok https://tavrin.morlet.ru/other.json"},
        {&https, "http://127.0.0.1:8765/x", "error refused a redirect from https to http: http://127.0.0.1:8765/x"},
        {&https, "http://tavrin.morlet.ru/x", "error refused a redirect from https to http: http://tavrin.morlet.ru/x"},
        {&loopback, "next.json", "ok http://127.0.0.1:8765/updates/next.json"},
        {&loopback, "https://tavrin.morlet.ru/x", "ok https://tavrin.morlet.ru/x"},
        {&loopback, "http://example.com/x", "error plain http is allowed only to a loopback address: http://example.com/x"},
        {&loopback, "file:///etc/passwd", "error not an https address: file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // Exact texts here: each relative target is shown resolved, e.g. "next.json" against
        // /updates/latest.json gives /updates/next.json.
        EXPECT_EQ(result_text(platform::redirect_address(*c.from, c.to)), c.result);
    }
}

// Same rendering for a fetched body, with its bytes read as text.
std::string body_text(const std::expected<std::vector<uint8_t>, std::string>& r) {
    return r ? "ok " + std::string(r->begin(), r->end()) : "error " + r.error();
}

// One relative Location answered with 301 and one absolute Location answered with 307. requests()
// holding exactly /a, /b and /c shows that each hop is its own request and that none is repeated.
TEST(Fetch, FollowsRedirectsOnLoopbackOneHopAtATime) {
    FeedServer server;
    server.redirect("/a", "/b", 301);
    server.redirect("/b", server.url("/c"), 307);
    server.set("/c", "the feed");
    EXPECT_EQ(body_text(fetch(server.url("/a"), "update feed", FetchLimits{})), "ok the feed");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/a", "/b", "/c"}));
}

// /loop redirects to itself, so only the limit of 5 redirects ends that fetch. A 302 that carries
// no Location header is reported as a status error rather than followed.
TEST(Fetch, RefusesRedirectsItMayNotFollow) {
    FeedServer server;
    server.redirect("/to-plain-http", "http://updates.example.com/latest.json");
    server.redirect("/to-file", "file:///etc/passwd");
    server.redirect("/loop", "/loop");
    server.set("/no-location", FeedServer::Reply{302, "", {}, false});
    EXPECT_EQ(body_text(fetch(server.url("/to-plain-http"), "update feed", FetchLimits{})),
              "error plain http is allowed only to a loopback address: http://updates.example.com/latest.json");
    EXPECT_EQ(body_text(fetch(server.url("/to-file"), "update feed", FetchLimits{})),
              "error not an https address: file:///etc/passwd");
    EXPECT_EQ(body_text(fetch(server.url("/loop"), "update feed", FetchLimits{})),
              "error more than 5 redirects fetching the update feed from " + server.url("/loop"));
    // The first request plus 5 followed hops: 1 + 5 = 6 requests before fetch gives up.
    EXPECT_EQ(server.count("/loop"), 6u);
    EXPECT_EQ(body_text(fetch(server.url("/no-location"), "update feed", FetchLimits{})),
              "error the server answered HTTP 302 for the update feed at " + server.url("/no-location"));
}

// max_bytes is inclusive: 1000 bytes pass and 1001 fail. The stalled path is accepted but never
// answered, so only total_timeout (300 ms) ends that fetch. The 10 s bound checks that nothing
// longer held it.
TEST(Fetch, StopsAtTheSizeLimitAndTheTimeout) {
    FeedServer server;
    server.set("/exact", std::string(1000, 'x'));
    server.set("/big", std::string(1001, 'x'));
    server.set("/stall", FeedServer::Reply{200, "", {}, true});
    FetchLimits limits;
    limits.max_bytes = 1000;
    limits.total_timeout = 300ms;
    EXPECT_EQ(fetch(server.url("/exact"), "update package", limits)->size(), 1000u);
    EXPECT_EQ(body_text(fetch(server.url("/big"), "update package", limits)),
              "error the update package at " + server.url("/big") + " is larger than 1000 bytes");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(body_text(fetch(server.url("/stall"), "update package", limits)),
              "error timed out fetching the update package from " + server.url("/stall"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// on_part must get parts that add up to the body size, each carrying an announced total equal to
// that size. on_finished must be called once, after the last part; the finished check inside
// on_part catches a part reported after the end.
TEST(Fetch, TellsProgressPartByPartThenTheEnd) {
    FeedServer server;
    const std::string body(300000, 'p');
    server.set("/package", body);
    size_t received = 0, finished = 0;
    std::optional<uint64_t> total;
    platform::FetchProgress progress;
    progress.on_part = [&](size_t part, std::optional<uint64_t> announced) {
        EXPECT_EQ(finished, 0u);
        received += part;
        total = announced;
    };
    progress.on_finished = [&] { ++finished; };
    FetchLimits limits;
    // Sets max_bytes to 1 MiB, above the 300000-byte body.
    limits.max_bytes = 1 << 20;
    ASSERT_EQ(body_text(fetch(server.url("/package"), "update package", limits, &progress)), "ok " + body);
    EXPECT_EQ(received, body.size());
    EXPECT_EQ(total, body.size());
    EXPECT_EQ(finished, 1u);
}

// Six stalled transfers are queued first. The later feed fetches can only be answered if the loop
// keeps serving other transfers while those six wait. Each stalled callback copies held, so held's
// use count tells whether the loop still keeps those callbacks.
TEST(TransferLoop, RunsEveryTransferOnOneThreadAndDropsStalledOnesWhenStopped) {
    FeedServer server;
    server.set("/stall", FeedServer::Reply{200, "", {}, true});
    server.set("/feed", "the feed");
    FetchLimits patient;
    patient.total_timeout = 1h;

    TransferLoop loop;
    std::atomic<int> stalled_answers{0};
    // Each stalled transfer's callback holds a copy: the count tells when they are gone.
    const auto held = std::make_shared<int>(0);
    for (int i = 0; i < 6; ++i) {
        loop.fetch(server.url("/stall"), "update feed", patient, {},
                   [&stalled_answers, held](FetchResult) { ++stalled_answers; });
    }
    // Ensures all six are in flight at the server before the fast fetches start.
    ASSERT_TRUE(server.wait_for_requests("/stall", 6));

    std::vector<std::thread::id> threads;
    for (int i = 0; i < 2; ++i) {
        // A fresh promise for each iteration: result.get() blocks until the callback has run, so
        // the second fetch starts only after the first has been answered.
        std::promise<FetchResult> answered;
        auto result = answered.get_future();
        loop.fetch(server.url("/feed"), "update feed", patient, {}, [&](FetchResult r) {
            threads.push_back(std::this_thread::get_id());
            answered.set_value(std::move(r));
        });
        EXPECT_EQ(body_text(result.get()), "ok the feed");
    }
    ASSERT_EQ(threads.size(), 2u);
    // Both callbacks ran on the same thread, and that thread is not the test's.
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());

    // The stalled transfers would keep a stop waiting for an hour.
    loop.stop();
    // None of the stalled callbacks ran, and a use count of 1 means the loop has destroyed all six
    // copies of held.
    EXPECT_EQ(stalled_answers, 0);
    EXPECT_EQ(held.use_count(), 1);

    // A fetch queued after stop is not run: its callback is neither called nor kept, so the use
    // count stays at 1.
    loop.fetch(server.url("/feed"), "update feed", patient, {}, [&stalled_answers, held](FetchResult) {
        ++stalled_answers;
    });
    EXPECT_EQ(stalled_answers, 0);
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace tavrin::updater_test
