#pragma once

// Fetching the update feed and packages: https with certificate checks, plain http only to a
// loopback host, redirects followed one hop at a time under the same rule and never from https
// to http, a size limit and timeouts. Error texts name the address and what went wrong.
// Transfers wait on one I/O thread of a TransferLoop, never on the caller's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/url/url.h"

namespace tavrin::platform {

struct FetchLimits {
    std::size_t max_bytes = 1 << 20;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // For the whole fetch, redirects included.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    // Ends a transfer that has received nothing for this long; zero for no such limit.
    std::chrono::seconds stall_timeout{0};
    int max_redirects = 5;
};

// Told about the body as it arrives: each part's size and the announced total when the server
// gave one; then once when the body is complete.
struct FetchProgress {
    std::function<void(std::size_t part, std::optional<uint64_t> total)> on_part;
    std::function<void()> on_finished;
};

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const url::Url& address);

// The address parsed, when it may be fetched: https, or http to a loopback host.
std::expected<url::Url, std::string> fetch_address(std::string_view text);

// The target of a redirect from `from` (absolute, or relative to `from`), when it may be
// followed: as fetch_address, and never from https to http.
std::expected<url::Url, std::string> redirect_address(const url::Url& from, std::string_view to);

using FetchResult = std::expected<std::vector<uint8_t>, std::string>;
using FetchDone = std::move_only_function<void(FetchResult)>;

// One I/O thread that drives every transfer handed to it at once (libcurl's multi interface),
// each GETting its address and giving the body of a 2xx answer, or the error text, to its
// `done`. The thread starts with the first transfer. `done` and the progress callbacks run on
// that thread: they must be short and must not block (hand the result on as a task).
class TransferLoop {
public:
    TransferLoop();
    // Stops the loop.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Thread-safe. Starts a transfer of `address`; `what` names the thing fetched in error
    // texts ("update feed", "update package"). `done` is called once, unless the loop is
    // stopped first: a transfer started after the stop, or still under way at it, is dropped
    // with its callbacks uncalled. An address that may not be fetched is answered at once, on
    // the calling thread.
    void fetch(std::string_view address, std::string_view what, const FetchLimits& limits, FetchProgress progress,
               FetchDone done);

    // Ends the thread at once, without waiting for transfers under way, and drops them. Not
    // from a transfer's callback. Later calls do nothing.
    void stop();

    // One transfer under way; defined with the loop.
    struct Transfer;

private:
    void run();

    std::mutex mutex_;  // guards what follows
    bool stopped_ = false;
    void* multi_ = nullptr;  // CURLM*, made with the thread
    std::vector<std::unique_ptr<Transfer>> incoming_;
    std::thread thread_;
};

// GETs `address` on a TransferLoop of its own, blocking the calling thread until it ends, and
// answers as TransferLoop::fetch. For callers that may block.
FetchResult fetch(std::string_view address, std::string_view what, const FetchLimits& limits,
                  const FetchProgress* progress = nullptr);

}  // namespace tavrin::platform
