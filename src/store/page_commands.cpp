#include "store/page_commands.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "platform/codec/base64.h"
#include "platform/codec/semver.h"
#include "platform/core/huge_pages.h"
#include "store/data_folder.h"
#include "store/update_commands.h"

namespace tavrin {

namespace fs = std::filesystem;
using platform::Json;
using platform::PageCall;
using platform::os_error_text;
using platform::prefer_huge_pages;

namespace {

constexpr std::string_view kHeader = "SQLite format 3";
constexpr size_t kMaxChunk = size_t(1) << 30;
constexpr size_t kWriteSlice = size_t(8) << 20;

// A buffer of `size` bytes that is not cleared before use.
std::unique_ptr<uint8_t[]> allocate_bytes(size_t size) {
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    prefer_huge_pages(bytes.get(), size);
    return bytes;
}

// The header test: at least 16 bytes, the first 15 the header text; the 16th is not looked at.
bool looks_like_database(const uint8_t* bytes, size_t size) {
    return size >= 16 && std::memcmp(bytes, kHeader.data(), kHeader.size()) == 0;
}

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; answers 0 or the errno of the close.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Bytes in a buffer that is not cleared before use.
struct Bytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// What the JSON reader says of a value that should have been a string.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return value.type_name();
    }
}

// The text argument `key` of the call, or the reader's complaint about it.
std::expected<const std::string*, std::string> text_argument(const Json& args, const char* key) {
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) {
            if (it->is_string()) return &it->get_ref<const std::string&>();
            return std::unexpected("invalid type: " + describe(*it) + ", expected a string");
        }
    }
    return std::unexpected(std::string("missing field `") + key + "`");
}

// Writes everything; answers 0 or the errno of the failure.
int write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Creates or empties `path`, writes all bytes and flushes them to the disk before closing.
// Answers 0 or the errno of the first failure.
int write_durably(const fs::path& path, const uint8_t* data, size_t size) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return errno;
    // Written in slices, each sent on to the disk at once, so that the disk works while the
    // rest is still copied and the final fsync waits only for the last slice. Failures of the
    // early start show again in the fsync.
    for (size_t offset = 0; offset < size; offset += kWriteSlice) {
        const size_t length = std::min(kWriteSlice, size - offset);
        if (const int error = write_all(file.get(), data + offset, length)) return error;
        (void)::sync_file_range(file.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                                SYNC_FILE_RANGE_WRITE);
    }
    if (::fsync(file.get()) != 0) return errno;
    return file.close();
}

// Flushes a folder's entries to the disk. Best effort: the rename it makes durable has happened,
// and some file systems cannot flush a folder at all.
void sync_folder(const fs::path& folder) {
    Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
}

// Reads the whole file; answers the bytes or the errno of the failure (EISDIR for a folder).
std::expected<Bytes, int> read_whole(const fs::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(errno);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
    // One byte more than reported, so that a file which has grown meanwhile is noticed.
    size_t capacity = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    Bytes bytes{allocate_bytes(capacity), 0};
    for (;;) {
        if (bytes.size == capacity) {
            capacity *= 2;
            auto larger = allocate_bytes(capacity);
            std::memcpy(larger.get(), bytes.data.get(), bytes.size);
            bytes.data = std::move(larger);
        }
        const ssize_t n = ::read(file.get(), bytes.data.get() + bytes.size, std::min(capacity - bytes.size, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return bytes;
        bytes.size += static_cast<size_t>(n);
    }
}

// Copies the content through the kernel: copy_file_range, or read and write where the file
// systems do not allow it. Answers 0 or the errno of the failure.
int copy_content(int in, int out) {
    bool first = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kMaxChunk, 0);
        if (n > 0) {
            first = false;
            continue;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (!first || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return errno;
        break;
    }
    constexpr size_t kBuffer = size_t(1) << 20;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBuffer);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int error = write_all(out, buffer.get(), static_cast<size_t>(n))) return error;
    }
}

// Copies the file `from` to `to`, replacing what is there: a reflink where the file system
// offers one, else a copy of the content. Answers 0 or the errno of the failure.
int copy_replacing(const fs::path& from, const fs::path& to) {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return errno;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 0777));
    if (!out.valid()) return errno;
    // Emptying a copy that is the database itself under a second name would empty the database;
    // such a copy holds the database's bytes already.
    struct stat target;
    if (::fstat(out.get(), &target) != 0) return errno;
    if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) return out.close();
    if (::ftruncate(out.get(), 0) != 0) return errno;
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
        if (const int error = copy_content(in.get(), out.get())) return error;
    }
    return out.close();
}

void db_load(PageCall& call) {
    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    struct stat st;
    if (::stat(db->c_str(), &st) != 0) return call.responder.resolve(Json(nullptr));
    auto bytes = read_whole(*db);
    if (!bytes) {
        return call.responder.reject("не прочитать " + display_form(*db) + ": " + os_error_text(bytes.error()));
    }
    if (!looks_like_database(bytes->data.get(), bytes->size)) {
        return call.responder.reject("файл " + display_form(*db) + " не похож на базу Tavrin");
    }
    // Base64 needs no JSON escaping: the answer is the text between two quotes, built in place.
    // The length the operation is handed may exceed the one asked for (g++ 12 passes the grown
    // capacity of a short string), so it goes unused.
    const size_t length = platform::base64::encoded_size(bytes->size) + 2;
    std::string json;
    json.resize_and_overwrite(length, [&](char* out, size_t) {
        prefer_huge_pages(out, length);
        out[0] = '"';
        platform::base64::encode(std::span<const uint8_t>(bytes->data.get(), bytes->size), out + 1);
        out[length - 1] = '"';
        return length;
    });
    bytes->data.reset();
    call.responder.resolve(std::move(json));
}

void db_save(PageCall& call) {
    auto data = text_argument(call.args, "data");
    if (!data) return call.responder.reject(platform::invalid_argument_text("db_save", "data", data.error()));
    const std::string& text = **data;

    auto bytes = allocate_bytes(text.size() / 4 * 3);
    auto size = platform::base64::decode_into(text, bytes.get());
    if (!size) return call.responder.reject("не разобрать данные: " + size.error());
    if (!looks_like_database(bytes.get(), *size)) return call.responder.reject("это не файл базы, запись отменена");

    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    const fs::path part = part_file_path(*db);
    if (const int error = write_durably(part, bytes.get(), *size)) {
        return call.responder.reject("не записать " + display_form(part) + ": " + os_error_text(error));
    }
    bytes.reset();
    if (::rename(part.c_str(), db->c_str()) != 0) {
        return call.responder.reject("не переименовать в " + display_form(*db) + ": " + os_error_text(errno));
    }
    // The rename is durable only once its directory entry is.
    sync_folder(db->parent_path());
    call.responder.resolve(Json(static_cast<uint64_t>(*size)));
}

void db_where(PageCall& call) {
    const auto app = call.app_handle();
    auto db = database_path(app);
    if (!db) return call.responder.reject(std::move(db.error()));
    struct stat st;
    const bool exists = ::stat(db->c_str(), &st) == 0;
    const uint64_t size = exists ? static_cast<uint64_t>(st.st_size) : 0;
    auto folder = data_folder(app);
    if (!folder) return call.responder.reject(std::move(folder.error()));
    Json location = Json::object();
    location["folder"] = display_form(*folder);
    location["file"] = display_form(*db);
    location["exists"] = exists;
    location["size"] = size;
    location["version"] = platform::to_string(app.settings().package.version);
    call.responder.resolve(location);
}

void db_aside(PageCall& call) {
    auto tag = text_argument(call.args, "tag");
    if (!tag) return call.responder.reject(platform::invalid_argument_text("db_aside", "tag", tag.error()));
    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    struct stat st;
    if (::stat(db->c_str(), &st) != 0) return call.responder.reject("файла базы ещё нет");
    const fs::path copy = copy_file_path(*db, **tag);
    if (const int error = copy_replacing(*db, copy)) return call.responder.reject("не скопировать: " + os_error_text(error));
    call.responder.resolve(Json(display_form(copy)));
}

void open_folder(PageCall& call) {
    auto opened = open_data_folder(call.app_handle());
    if (!opened) return call.responder.reject(std::move(opened.error()));
    call.responder.resolve(Json(nullptr));
}

// Moves the whole call into a task; the task answers it.
void start_task(PageCall& call, void (*body)(PageCall)) {
    const auto app = call.app_handle();
    app.spawn_task([moved = std::move(call), body]() mutable { body(std::move(moved)); });
}

}  // namespace

bool handle_page_command(PageCall& call) {
    const std::string& name = call.command;
    if (name == "db_load") {
        db_load(call);
    } else if (name == "db_save") {
        db_save(call);
    } else if (name == "db_where") {
        db_where(call);
    } else if (name == "db_aside") {
        db_aside(call);
    } else if (name == "open_folder") {
        open_folder(call);
    } else if (name == "update_check") {
        start_task(call, update_check);
    } else if (name == "update_install") {
        start_task(call, update_install);
    } else {
        return false;
    }
    return true;
}

}  // namespace tavrin
