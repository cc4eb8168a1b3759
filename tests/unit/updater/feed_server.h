#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: answers GET requests from a
// table of paths, records every request target, and can stall an answer until it is stopped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::updater_test {

class FeedServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool stall = false;  // accept the request and never answer
    };

    FeedServer();
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Paths not set answer 404.
    void set(std::string path, Reply reply);
    void set(std::string path, std::string body) { set(std::move(path), Reply{200, std::move(body), {}, false}); }
    void redirect(std::string path, std::string location, int status = 302);
    // The next `count` requests of `path` are accepted and never answered, whatever it is set to.
    void stall_next(std::string path, size_t count);

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}{path}"
    std::string url(std::string_view path) const;
    // The request targets received so far, in order.
    std::vector<std::string> requests() const;
    size_t count(std::string_view path) const;
    // Waits until `path` has had `count` requests in all, for 20 s at the most; whether it has.
    bool wait_for_requests(std::string_view path, size_t count) const;

private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    mutable std::condition_variable requested_;
    std::map<std::string, Reply, std::less<>> replies_;
    std::map<std::string, size_t, std::less<>> stalls_left_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t unused_port();

}  // namespace tavrin::updater_test
