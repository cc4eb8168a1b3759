/*
 * Runs a small HTTP/1.1 server on a loopback port for the updater tests. The constructor binds a
 * kernel-chosen port and starts an acceptor thread that polls the listening socket and a wake
 * pipe, spawning one thread per connection. Each connection serves one request: it logs the target
 * and answers with the reply set for that path, or 404. Replies, stall counts and the request log
 * share mutex_; requested_ wakes tests waiting for requests, and stopped_ holds stalled
 * connections until destruction. The destructor sets stopping_, releases stalls, wakes the
 * acceptor and joins every thread before closing descriptors.
 */
#include "feed_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tavrin::updater_test {
namespace {

// Any other status gets the generic phrase "Status"; only the number matters to clients.
std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A short send
        // loops on the remaining bytes.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Any failure aborts the test process; port 0 lets the kernel choose one.
int loopback_socket(uint16_t port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    if (listening && ::listen(fd, 64) != 0) std::abort();
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace

uint16_t unused_port() {
    // Binds without listening only to learn a free port, then closes it, so nothing of ours
    // listens there afterwards.
    const int fd = loopback_socket(0, false);
    const uint16_t port = port_of(fd);
    ::close(fd);
    return port;
}

FeedServer::FeedServer() {
    listen_fd_ = loopback_socket(0, true);
    port_ = port_of(listen_fd_);
    // The pipe is what ends the acceptor's poll, which otherwise waits with no timeout.
    if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    acceptor_ = std::thread([this] { accept_loop(); });
}

FeedServer::~FeedServer() {
    // stopping_ is set before the notify, so stalled threads see it in their wait predicate.
    // Notifying under mutex_ means a thread between its check and its wait cannot miss the wakeup.
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        stopped_.notify_all();
    }
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    // Connection threads are joined only after the acceptor has stopped adding to the list;
    // stalled ones can exit because stopping_ is already set.
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FeedServer::set(std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    // Setting a path again replaces its reply for later requests.
    replies_[std::move(path)] = std::move(reply);
}

// A redirect is an ordinary reply with body "moved" and a Location header carrying the caller's
// status.
void FeedServer::redirect(std::string path, std::string location, int status) {
    set(std::move(path), Reply{status, "moved", {{"Location", std::move(location)}}, false});
}

// The next count requests for path are logged but get no answer until the server is destroyed. A
// new call overwrites any count left over.
void FeedServer::stall_next(std::string path, size_t count) {
    std::lock_guard lock(mutex_);
    stalls_left_[std::move(path)] = count;
}

std::string FeedServer::url(std::string_view path) const {
    // Targets are compared exactly, so path must begin with "/" and include any query string.
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> FeedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FeedServer::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), path));
}

bool FeedServer::wait_for_requests(std::string_view path, size_t count) const {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than count matching requests arrive within 20 seconds.
    return requested_.wait_for(lock, std::chrono::seconds(20), [&] {
        return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), path)) >= count;
    });
}

void FeedServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // Once stopping, connections still waiting to be accepted are never served.
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // The thread is added under mutex_, keeping the list consistent with other users of the
        // lock.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FeedServer::serve(int fd) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line ending the headers or 64 KiB; any body is ignored, and a closed
    // connection ends the read early.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
    // The target is the text between the first two spaces: "GET /feed HTTP/1.1" gives "/feed". A
    // malformed line gives "", which is logged and answered 404.
    const std::string target = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);

    Reply reply{404, "not found", {}, false};
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(target);
        requested_.notify_all();
        // The reply is copied, so a later set does not change a request already being served.
        if (auto it = replies_.find(target); it != replies_.end()) reply = it->second;
        // A pending stall count turns this request into a stall; a count of 2 stalls the next two
        // requests.
        if (auto it = stalls_left_.find(target); it != stalls_left_.end() && it->second > 0) {
            --it->second;
            reply.stall = true;
        }
        if (reply.stall) {
            // The wait releases the lock while blocked. Once stopping, the socket closes without
            // any response.
            stopped_.wait(lock, [this] { return stopping_.load(); });
            ::close(fd);
            return;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // Content-Length and Connection: close tell the client where the reply ends; configured
    // headers follow.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    send_all(fd, head);
    send_all(fd, reply.body);
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace tavrin::updater_test
