#include "platform/core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/core/deep_link.h"
#include "platform/core/unique_fd.h"

namespace tavrin::platform {

namespace {

using single_instance::LaunchMessage;
using Clock = std::chrono::steady_clock;

// How long a connection has to bring its whole message.
constexpr auto kMessageTime = std::chrono::seconds(2);
// How long a later launch waits for the running instance to take its connection.
constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kAckTimeout = std::chrono::seconds(5);
// Connections read at once; later ones wait in the listen queue until one ends.
constexpr size_t kMaxConnections = 16;
constexpr char kAck = 0x06;

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) {
        return std::unexpected("the socket path " + text + " is too long");
    }
    text.copy(address.sun_path, text.size());
    return address;
}

enum class HandOver { no_instance, attempted };

// Connects to the running instance and hands the message over. `no_instance` when nothing of
// this user listens on the socket; `attempted` once an instance was found, whether the message
// went out and was acknowledged or not.
HandOver hand_over(const std::filesystem::path& socket_path, uid_t uid, const LaunchMessage& message) {
    auto address = socket_address(socket_path);
    if (!address) return HandOver::no_instance;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return HandOver::no_instance;
    // A Unix socket's connect waits at most the send time-out for room in a full listen queue.
    set_timeout(fd.get(), SO_SNDTIMEO, kConnectTimeout);
    int connected;
    do {
        connected = connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return errno == EAGAIN ? HandOver::attempted : HandOver::no_instance;
    if (peer_uid(fd.get()) != uid) return HandOver::no_instance;

    set_timeout(fd.get(), SO_SNDTIMEO, kAckTimeout);
    set_timeout(fd.get(), SO_RCVTIMEO, kAckTimeout);
    if (!write_all(fd.get(), single_instance::encode_frame(message))) return HandOver::attempted;
    char ack = 0;
    ssize_t n;
    do {
        n = recv(fd.get(), &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    return HandOver::attempted;
}

// One launch's connection while its message comes in.
struct Incoming {
    UniqueFd fd;
    Clock::time_point deadline;
    single_instance::FrameReader reader;
};

// Reads what has come on the connection without waiting. False once the connection has
// nothing more to give: its frame is read (or refused) or it has ended.
bool read_some(Incoming& in) {
    while (!in.reader.done()) {
        const std::span<char> space = in.reader.space();
        const ssize_t n = recv(in.fd.get(), space.data(), space.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        in.reader.filled(static_cast<size_t>(n));
    }
    return false;
}

// Opens the lock file, a regular file of this user's; whatever else stands at its name is
// replaced.
std::expected<UniqueFd, std::string> open_lock_file(const std::filesystem::path& path) {
    int error = EEXIST;  // what stays after two tries is no file of this user's
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (fd.get() < 0) error = errno;
        if (fd.get() < 0 && error != ELOOP && error != EISDIR && error != EACCES) break;
        struct stat info {};
        if (fd.get() >= 0 && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            return fd;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    return std::unexpected(path_error_text("cannot open the lock file", path, error));
}

}  // namespace

std::string current_folder_text() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

SingleInstance::SingleInstance(SecondLaunchHandler handler, std::optional<uid_t> trusted_uid)
    : handler_(handler), trusted_uid_(trusted_uid.value_or(geteuid())) {}

SingleInstance::~SingleInstance() { stop(); }

std::expected<void, std::string> SingleInstance::setup(AppHandle app, const Json*) {
    app_ = app.app();
    auto folder = user_runtime_folder();
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::string& identifier = app.settings().identifier;
    lock_path_ = *folder / (identifier + "-sim");
    socket_path_ = *folder / (identifier + "-siw");

    auto opened = open_lock_file(lock_path_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    UniqueFd lock = std::move(*opened);
    int locked;
    do {
        locked = flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);

    if (locked == 0) {
        lock_fd_ = lock.release();
        return listen_for_launches();
    }
    if (errno != EWOULDBLOCK) return std::unexpected(path_error_text("cannot lock", lock_path_, errno));

    LaunchMessage message{current_folder_text(), app.args()};
    if (hand_over(socket_path_, geteuid(), message) == HandOver::attempted) {
        app.exit_cleanup();
        app.end_process(0);
    }
    // Nothing listens on the socket: go on as an ordinary instance.
    return {};
}

std::expected<void, std::string> SingleInstance::listen_for_launches() {
    auto address = socket_address(socket_path_);
    if (!address) return std::unexpected(std::move(address.error()));
    // We hold the lock: what stands at the socket's name belongs to no running instance.
    std::error_code ignored;
    std::filesystem::remove_all(socket_path_, ignored);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected("cannot make a socket: " + os_error_text(errno));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(path_error_text("cannot bind", socket_path_, errno));
    }
    chmod(socket_path_.c_str(), 0600);
    if (listen(fd.get(), 16) != 0) return std::unexpected(path_error_text("cannot listen on", socket_path_, errno));
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe: " + os_error_text(errno));
    listen_fd_ = fd.release();
    acceptor_ = std::jthread([this](std::stop_token stop) { serve_launches(stop); });
    return {};
}

void SingleInstance::serve_launches(std::stop_token stop) {
    std::vector<Incoming> incoming;
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        std::erase_if(incoming, [now](const Incoming& in) { return in.deadline <= now; });
        int wait = -1;
        for (const Incoming& in : incoming) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(in.deadline - now).count();
            if (wait < 0 || left < wait) wait = static_cast<int>(left);
        }
        const bool accepting = incoming.size() < kMaxConnections;
        fds.assign({{stop_pipe_[0], POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}});
        for (const Incoming& in : incoming) fds.push_back({in.fd.get(), POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;

        for (size_t i = 0; i < incoming.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            Incoming& in = incoming[i];
            if (read_some(in)) continue;
            if (in.reader.done() && in.reader.result()) deliver(in.fd.release(), std::move(*in.reader.result()));
            // Dropped below, as if its time were up.
            in.deadline = Clock::time_point::min();
        }
        std::erase_if(incoming, [](const Incoming& in) { return in.deadline == Clock::time_point::min(); });

        if ((fds[1].revents & POLLIN) == 0) continue;
        while (incoming.size() < kMaxConnections) {
            UniqueFd client(accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client.get() < 0) break;
            if (peer_uid(client.get()) != trusted_uid_) continue;
            incoming.push_back({std::move(client), Clock::now() + kMessageTime, single_instance::FrameReader()});
        }
    }
}

void SingleInstance::deliver(int client, LaunchMessage message) {
    // The loop acknowledges once the launch is handled; the connection closes with the task,
    // run or not.
    AppHandle app(app_);
    app.post_to_loop([app, handler = handler_, stopped = stopped_, client = UniqueFd(client),
                      message = std::move(message)]() mutable {
        if (*stopped) return;
        if (auto* links = app.component<DeepLink>()) links->handle_cli_args(message.args);
        if (handler) handler(app, std::move(message.args), std::move(message.cwd));
        (void)send(client.get(), &kAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
}

void SingleInstance::stop() {
    *stopped_ = true;
    if (acceptor_.joinable()) {
        acceptor_.request_stop();
        const char byte = 0;
        (void)!write(stop_pipe_[1], &byte, 1);
        acceptor_.join();
    }
    for (int& fd : stop_pipe_) {
        if (fd >= 0) close(std::exchange(fd, -1));
    }
    if (listen_fd_ >= 0) {
        close(std::exchange(listen_fd_, -1));
        unlink(socket_path_.c_str());
    }
    // Closing the descriptor gives the lock up; the file stays, for the next instance to lock.
    if (lock_fd_ >= 0) close(std::exchange(lock_fd_, -1));
}

void SingleInstance::on_exit(AppHandle) { stop(); }

}  // namespace tavrin::platform
