#include "platform/core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/core/deep_link.h"

namespace tavrin::platform {

namespace {

using single_instance::LaunchMessage;

constexpr auto kReadTimeout = std::chrono::seconds(2);
constexpr auto kAckTimeout = std::chrono::seconds(5);
constexpr char kAck = 0x06;

std::string path_error(std::string_view what, const std::filesystem::path& path, int error) {
    std::string text(what);
    text += ' ';
    text += path.string();
    text += ": ";
    text += os_error_text(error);
    return text;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads exactly `size` bytes; false on end of stream, error or time-out.
bool read_exact(int fd, char* out, size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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

bool is_private_folder_of(const struct stat& info, uid_t uid) {
    return S_ISDIR(info.st_mode) && info.st_uid == uid;
}

// Connects to the running instance and hands the message over. False when no instance of
// this user answers on the socket; true once the message went out, whether acknowledged or not.
bool hand_over(const std::filesystem::path& socket_path, uid_t uid, const LaunchMessage& message) {
    auto address = socket_address(socket_path);
    if (!address) return false;
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
    if (peer_uid(fd.get()) != uid) return false;

    set_timeout(fd.get(), SO_SNDTIMEO, kAckTimeout);
    set_timeout(fd.get(), SO_RCVTIMEO, kAckTimeout);
    if (!write_all(fd.get(), single_instance::encode_frame(message))) return true;
    char ack = 0;
    (void)read_exact(fd.get(), &ack, 1);
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_runtime_folder() {
    const uid_t uid = geteuid();
    struct stat info {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (lstat(runtime, &info) == 0 && is_private_folder_of(info, uid)) return std::filesystem::path(runtime);
    }

    std::filesystem::path base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    const std::filesystem::path folder = base / ("tavrin-" + std::to_string(uid));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(path_error("cannot make", folder, errno));
    }
    if (lstat(folder.c_str(), &info) != 0) return std::unexpected(path_error("cannot read", folder, errno));
    if (!is_private_folder_of(info, uid)) {
        return std::unexpected("the folder " + folder.string() + " is not a folder of this user");
    }
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(path_error("cannot make private", folder, errno));
    }
    return folder;
}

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

    Fd lock(open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(path_error("cannot open the lock file", lock_path_, errno));
    int locked;
    do {
        locked = flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);

    if (locked == 0) {
        lock_fd_ = lock.release();
        return listen_for_launches();
    }
    if (errno != EWOULDBLOCK) return std::unexpected(path_error("cannot lock", lock_path_, errno));

    LaunchMessage message{current_folder_text(), app.args()};
    if (hand_over(socket_path_, geteuid(), message)) {
        app.exit_cleanup();
        app.end_process(0);
    }
    // The running instance has no socket yet: go on as an ordinary instance.
    return {};
}

std::expected<void, std::string> SingleInstance::listen_for_launches() {
    auto address = socket_address(socket_path_);
    if (!address) return std::unexpected(std::move(address.error()));
    // We hold the lock: a socket file left here belongs to an instance that has gone.
    unlink(socket_path_.c_str());
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected("cannot make a socket: " + os_error_text(errno));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(path_error("cannot bind", socket_path_, errno));
    }
    chmod(socket_path_.c_str(), 0600);
    if (listen(fd.get(), 8) != 0) return std::unexpected(path_error("cannot listen on", socket_path_, errno));
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe: " + os_error_text(errno));
    listen_fd_ = fd.release();
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_launches(stop); });
    return {};
}

void SingleInstance::accept_launches(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        Fd client(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) continue;
        serve(client.get(), stop);
    }
}

void SingleInstance::serve(int client, std::stop_token stop) {
    if (peer_uid(client) != trusted_uid_) return;
    set_timeout(client, SO_RCVTIMEO, kReadTimeout);
    set_timeout(client, SO_SNDTIMEO, kReadTimeout);

    std::string header(single_instance::kHeaderSize, '\0');
    if (!read_exact(client, header.data(), header.size())) return;
    auto length = single_instance::decode_header(header);
    if (!length) return;
    std::string text(*length, '\0');
    if (!read_exact(client, text.data(), text.size())) return;
    auto message = single_instance::decode_text(text);
    if (!message) return;

    // Deliver on the loop thread and wait until it is handled (or this guard stops).
    struct Done {
        std::mutex mutex;
        std::condition_variable_any cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    AppHandle app(app_);
    app.post_to_loop([app, handler = handler_, stopped = stopped_, done, message = std::move(*message)]() mutable {
        if (!*stopped) {
            if (auto* links = app.component<DeepLink>()) links->handle_cli_args(message.args);
            if (handler) handler(app, std::move(message.args), std::move(message.cwd));
        }
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
    });
    {
        std::unique_lock lock(done->mutex);
        if (!done->cv.wait(lock, stop, [&] { return done->done; })) return;
    }
    (void)write_all(client, std::string_view(&kAck, 1));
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
