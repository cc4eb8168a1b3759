#pragma once

// Fetching the update feed and packages: https with certificate checks, plain http only to a
// loopback host, redirects followed one hop at a time under the same rule and never from https
// to http, a size limit and timeouts. Error texts name the address and what went wrong.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// GETs `address` and answers the body of a 2xx answer. `what` names the thing fetched in error
// texts ("update feed", "update package").
std::expected<std::vector<uint8_t>, std::string> fetch(std::string_view address, std::string_view what,
                                                       const FetchLimits& limits,
                                                       const FetchProgress* progress = nullptr);

}  // namespace tavrin::platform
