// Process-level services: fail-fast, spawning, the process's arguments, the settings thread.

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/process.h"

// The current environment, handed unchanged to every spawned child.
extern char** environ;

namespace tavrin::platform {

void fail_fast(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    std::string out = text;
    out += " (os error ";
    out += std::to_string(error_number);
    out += ')';
    return out;
}

namespace {

// The pointers point into program and args, so the vector is usable only while those strings live;
// the list ends with nullptr as the spawn calls require, and they do not write through the
// pointers.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// argv0 becomes the child's first argument and may differ from program; SearchPath::yes looks
// program up in PATH.
std::expected<pid_t, std::string> spawn_process(const std::string& program, const std::string& argv0,
                                                const std::vector<std::string>& args, SearchPath search) {
    auto argv = argv_of(argv0, args);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default signal handling and an empty signal mask, whatever
    // the threads of this process have blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = search == SearchPath::yes
                          ? posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno.
    if (error != 0) return std::unexpected(os_error_text(error));
    return pid;
}

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    auto pid = spawn_process(program, program, args, SearchPath::yes);
    if (!pid) return std::unexpected(std::move(pid.error()));
    // The detached thread waits on the child so it does not stay a zombie after it exits, retrying
    // when a signal interrupts waitpid.
    std::thread([child = *pid] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// Arguments are NUL-separated in /proc/self/cmdline; the final NUL makes no empty trailing
// argument, and an unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return args;
}

// readlink adds no terminator and does not report truncation, so a result that fills the buffer is
// tried again with twice the room: 256, 512, 1024 bytes and so on.
std::optional<std::filesystem::path> own_executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Shared by the caller and the settings thread; result is read only after the join.
struct SettingsJob {
    AssetTable assets;
    AppSettings (*build)(AssetTable);
    std::optional<AppSettings> result;
};

void* run_settings_job(void* data) {
    auto* job = static_cast<SettingsJob*>(data);
    job->result.emplace(job->build(std::move(job->assets)));
    return nullptr;
}

}  // namespace

AppSettings build_on_settings_thread(AssetTable assets, AppSettings (*build)(AssetTable),
                                     const std::function<void()>& meanwhile) {
    // The build runs on a thread of its own so that it gets an 8 MiB stack whatever the calling
    // thread's stack size is.
    constexpr size_t kStackSize = 8 * 1024 * 1024;
    SettingsJob job{std::move(assets), build, std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int error = pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attr, run_settings_job, &job);
    pthread_attr_destroy(&attr);
    // Failing to start the thread aborts the process rather than returning.
    if (error != 0) fail_fast("unable to create thread with 8MiB stack: " + os_error_text(error));
    // meanwhile runs on the calling thread while the build is in progress.
    if (meanwhile) meanwhile();
    pthread_join(thread, nullptr);
    // The join makes the thread's write of result visible here.
    return std::move(*job.result);
}

}  // namespace tavrin::platform
