#include "platform/core/runtime_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_all.h"

namespace tavrin::platform {

namespace fs = std::filesystem;

std::string path_error_text(std::string_view what, const fs::path& path, int error) {
    std::string text(what);
    text += ' ';
    text += path.string();
    text += ": ";
    text += os_error_text(error);
    return text;
}

namespace {

bool is_private(const struct stat& info, uid_t uid) {
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 0777) == 0700;
}

std::string not_private_text(const fs::path& folder) {
    return "the folder " + folder.string() + " is not a folder of this user with mode 0700";
}

// Opens the folder at `folder` itself (never through a symbolic link, never blocking on what
// is no folder).
std::expected<UniqueFd, std::string> open_folder(const fs::path& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR || errno == EACCES) return std::unexpected(not_private_text(folder));
        return std::unexpected(path_error_text("cannot open", folder, errno));
    }
    return fd;
}

// Makes `folder` with mode 0700, or takes the user's own folder there, made 0700 when its mode
// is looser; refuses anything else standing there.
std::expected<UniqueFd, std::string> make_own_folder(const fs::path& folder, uid_t uid) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(path_error_text("cannot make", folder, errno));
    }
    auto fd = open_folder(folder);
    if (!fd) return fd;
    struct stat info {};
    if (fstat(fd->get(), &info) != 0) return std::unexpected(path_error_text("cannot read", folder, errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid) return std::unexpected(not_private_text(folder));
    if ((info.st_mode & 0777) != 0700 && fchmod(fd->get(), 0700) != 0) {
        return std::unexpected(path_error_text("cannot make private", folder, errno));
    }
    return fd;
}

// Makes the folders of `path` that are missing, each with mode 0700.
void make_missing_folders(const fs::path& path) {
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        (void)mkdir(prefix.c_str(), 0700);
    }
}

std::optional<fs::path> cache_home() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return fs::path(cache);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".cache";
    const passwd* entry = getpwuid(geteuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return fs::path(entry->pw_dir) / ".cache";
    return std::nullopt;
}

}  // namespace

bool is_private_folder(const fs::path& path, uid_t uid) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && is_private(info, uid);
}

std::expected<fs::path, std::string> user_runtime_folder() {
    const uid_t uid = geteuid();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (is_private_folder(runtime, uid)) return fs::path(runtime);
    }

    fs::path base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    const fs::path shared = base / ("tavrin-" + std::to_string(uid));
    auto made = make_own_folder(shared, uid);
    if (made) return shared;
    std::string failures = made.error();

    // Another user may have taken that name: a folder under the user's own home cannot be.
    if (const auto cache = cache_home()) {
        make_missing_folders(*cache);
        const fs::path own = *cache / "tavrin-runtime";
        auto in_cache = make_own_folder(own, uid);
        if (in_cache) return own;
        failures += "; " + in_cache.error();
    } else {
        failures += "; no home folder to keep a runtime folder in";
    }
    return std::unexpected("no private runtime folder: " + failures);
}

namespace {

bool read_exactly(int fd, char* out, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= size_t(n);
    }
    return true;
}

// Whether `name` in the folder is a regular file of this user with exactly `content`.
bool holds(int folder, const std::string& name, std::span<const unsigned char> content, uid_t uid) {
    UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid ||
        size_t(info.st_size) != content.size()) {
        return false;
    }
    std::string read(content.size(), '\0');
    return read_exactly(fd.get(), read.data(), read.size()) &&
           std::memcmp(read.data(), content.data(), content.size()) == 0;
}

// Removes every entry of the folder but `keep`; false when one cannot be removed.
bool remove_all_but(int folder, const fs::path& path, const std::string& keep) {
    std::vector<std::string> names;
    {
        DIR* listing = fdopendir(dup(folder));
        if (!listing) return false;
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != ".." && name != keep) names.emplace_back(name);
        }
        closedir(listing);
    }
    for (const std::string& name : names) {
        if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        // remove_all removes a symbolic link, never what it points to.
        std::error_code error;
        fs::remove_all(path / name, error);
        if (error) return false;
    }
    return true;
}

// Writes `content` beside `name` and renames it over, so a reader never sees half a file.
std::expected<void, std::string> replace_file(const fs::path& folder, const std::string& name,
                                              std::span<const unsigned char> content) {
    const fs::path file = folder / name;
    std::string part = (folder / ("." + name + ".XXXXXX")).string();
    UniqueFd fd(mkostemp(part.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(path_error_text("cannot write", part, errno));
    int error = write_all(fd.get(), content.data(), content.size());
    if (close(fd.release()) != 0 && error == 0) error = errno;
    if (error == 0 && rename(part.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        (void)unlink(part.c_str());
        return std::unexpected(path_error_text("cannot write", file, error));
    }
    return {};
}

// Leaves the folder holding only `name` with `content`; the caller holds the folder open.
std::expected<void, std::string> keep_only(int folder_fd, const fs::path& folder, const std::string& name,
                                           std::span<const unsigned char> content, uid_t uid) {
    // Callers in other processes take turns: one's half-written part file is not another's
    // stray entry.
    int locked;
    do {
        locked = flock(folder_fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::unexpected(path_error_text("cannot lock", folder, errno));
    if (!remove_all_but(folder_fd, folder, name)) {
        return std::unexpected("cannot empty the folder " + folder.string());
    }
    if (holds(folder_fd, name, content, uid)) return {};
    // A rename replaces a file or a link in one step, but no folder.
    (void)unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
    return replace_file(folder, name, content);
}

// Opens `folder` when it is private to `uid`.
std::expected<UniqueFd, std::string> open_private_folder(const fs::path& folder, uid_t uid) {
    auto fd = open_folder(folder);
    if (!fd) return fd;
    struct stat info {};
    if (fstat(fd->get(), &info) != 0) return std::unexpected(path_error_text("cannot read", folder, errno));
    if (!is_private(info, uid)) return std::unexpected(not_private_text(folder));
    return fd;
}

}  // namespace

std::expected<fs::path, std::string> folder_with_only(const fs::path& parent, const std::string& folder_name,
                                                      const std::string& file_name,
                                                      std::span<const unsigned char> content) {
    const uid_t uid = geteuid();
    const fs::path named = parent / folder_name;
    if (mkdir(named.c_str(), 0700) == 0) (void)chmod(named.c_str(), 0700);
    auto fd = open_private_folder(named, uid);
    if (!fd) {
        // Not made by this program for this user: take the name back when it can be.
        std::error_code ignored;
        fs::remove_all(named, ignored);
        if (mkdir(named.c_str(), 0700) == 0) (void)chmod(named.c_str(), 0700);
        fd = open_private_folder(named, uid);
    }
    std::string failure;
    if (fd) {
        auto kept = keep_only(fd->get(), named, file_name, content, uid);
        if (kept) return named;
        failure = kept.error();
    } else {
        failure = fd.error();
    }

    std::string fresh = (parent / (folder_name + "-XXXXXX")).string();
    if (!mkdtemp(fresh.data())) return std::unexpected(failure + "; " + path_error_text("cannot make", fresh, errno));
    auto written = replace_file(fresh, file_name, content);
    if (!written) return std::unexpected(failure + "; " + written.error());
    return fs::path(fresh);
}

}  // namespace tavrin::platform
