#include "store/page_commands.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "platform/codec/base64.h"
#include "platform/codec/semver.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_all.h"
#include "store/data_folder.h"
#include "store/update_commands.h"

namespace tavrin {

namespace fs = std::filesystem;
using platform::Json;
using platform::PageCall;
using platform::os_error_text;
using platform::write_all;

namespace {

constexpr std::string_view kHeader = "SQLite format 3";
constexpr size_t kMaxChunk = size_t(1) << 30;
constexpr size_t kWriteSlice = size_t(8) << 20;
// The files the program writes are the user's alone.
constexpr mode_t kFileMode = 0600;
// How long a save or a copy waits for another process's save on the same folder to end.
constexpr auto kFolderLockWait = std::chrono::seconds(30);
// The system-error part of a message about something that is not a regular file: a folder is
// told by its own error, a symlink, FIFO, socket or device by this.
constexpr std::string_view kNotRegularFile = "not a regular file";

// The header test: at least 16 bytes, the first 15 the header text; the 16th is not looked at.
bool looks_like_database(const uint8_t* bytes, size_t size) {
    return size >= 16 && std::memcmp(bytes, kHeader.data(), kHeader.size()) == 0;
}

using Descriptor = platform::UniqueFd;

// Closes `fd` now; answers 0 or the errno of the close.
int close_now(Descriptor& fd) { return ::close(fd.release()) == 0 ? 0 : errno; }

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

// A text argument as the call carries it: a long one apart from `args`, a short one in them.
class TextArgument {
public:
    explicit TextArgument(const platform::LongText& text) : long_(&text) {}
    explicit TextArgument(const std::string& text) : short_(&text) {}

    size_t size() const { return long_ ? long_->size() : short_->size(); }
    bool read(size_t offset, std::span<char> out) const {
        if (long_) return long_->read(offset, out);
        if (offset > short_->size() || out.size() > short_->size() - offset) return false;
        std::memcpy(out.data(), short_->data() + offset, out.size());
        return true;
    }
    // The whole text; the errno when a long one cannot be read.
    std::expected<std::string, int> copy() const { return long_ ? long_->to_string() : *short_; }

private:
    const platform::LongText* long_ = nullptr;
    const std::string* short_ = nullptr;
};

// The text argument `key` of the call, or the reader's complaint about it.
std::expected<TextArgument, std::string> text_argument(const PageCall& call, const char* key) {
    if (const auto* text = platform::long_argument(call, key)) return TextArgument(*text);
    const Json& args = call.args;
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) {
            if (it->is_string()) return TextArgument(it->get_ref<const std::string&>());
            return std::unexpected("invalid type: " + describe(*it) + ", expected a string");
        }
    }
    return std::unexpected(std::string("missing field `") + key + "`");
}

// The data folder, open and locked against the saves and copies of other processes on it (a
// second instance on the same folder), so that theirs and ours take turns from the opening of
// the file written beside to its rename. The lock is on the folder itself and leaves no file
// behind; it goes with the descriptor.
class LockedFolder {
public:
    // Opens `folder` and locks it, waiting a while for another holder; answers 0 or the errno.
    int open(const fs::path& folder) {
        folder_ = Descriptor(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder_.get() < 0) return errno;
        // Polled rather than blocking: whoever else holds it (another user can, on a folder
        // that others may read) must not stop the loop thread for ever.
        const auto deadline = std::chrono::steady_clock::now() + kFolderLockWait;
        auto pause = std::chrono::milliseconds(1);
        while (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            // A file system without such locks (some network ones) goes on unlocked, as it
            // would without a second instance.
            if (errno != EWOULDBLOCK) return 0;
            if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        return 0;
    }
    int get() const { return folder_.get(); }
    // Flushes the folder's entries to the disk. Best effort: the rename it makes durable has
    // happened, and some file systems cannot flush a folder at all.
    void sync() const { (void)::fsync(folder_.get()); }

private:
    Descriptor folder_;
};

// A file written from its start and flushed to the disk before it is closed. Each 8 MiB
// written are sent on to the disk at once, so that the disk works while the rest is still
// coming and the final fsync waits only for the last of them; failures of the early start show
// again in the fsync.
class DurableFile {
public:
    // Makes the file `name` of `folder` afresh: whatever stands there (an old part file, a
    // symlink, a FIFO) is removed first, and the new file is created where nothing is, so
    // nothing is ever written through a link or into a file another process made. Answers 0 or
    // the errno; a folder standing there answers EISDIR.
    int open(const LockedFolder& folder, const fs::path& name) {
        for (int attempt = 0;; ++attempt) {
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
            const int fd = ::openat(folder.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
            if (fd >= 0) {
                file_ = Descriptor(fd);
                return 0;
            }
            // Something came in between: try again a few times.
            if (errno != EEXIST || attempt == 3) return errno;
        }
    }
    int get() const { return file_.get(); }
    // Appends the bytes; answers 0 or the errno.
    int write(std::span<const uint8_t> bytes) {
        if (const int error = write_all(file_.get(), bytes.data(), bytes.size())) return error;
        written_ += bytes.size();
        if (written_ - sent_ >= kWriteSlice) {
            (void)::sync_file_range(file_.get(), off_t(sent_), off_t(written_ - sent_), SYNC_FILE_RANGE_WRITE);
            sent_ = written_;
        }
        return 0;
    }
    // Flushes and closes; answers 0 or the errno.
    int finish() {
        if (::fsync(file_.get()) != 0) return errno;
        return close_now(file_);
    }

private:
    Descriptor file_;
    uint64_t written_ = 0, sent_ = 0;
};

// Opens the regular file `path` for reading, never blocking and never through a symlink:
// answers its descriptor, or the system-error part of a message: a folder's error text,
// kNotRegularFile for anything else that is not a regular file.
std::expected<Descriptor, std::string> open_regular(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0) {
        // A symlink (ELOOP) or a socket (ENXIO) cannot be opened so.
        const int error = errno;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return std::unexpected(std::string(kNotRegularFile));
        }
        return std::unexpected(os_error_text(error));
    }
    if (::fstat(file.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
    return file;
}

// Reads up to `size` bytes, fewer only at the end of the file; answers the count or the errno.
std::expected<size_t, int> read_full(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return done;
}

// Why a database could not be answered.
struct LoadFailure {
    enum class Kind { read, not_database, pass } kind;
    int error = 0;
};

// The base64 text of the database file `fd`, encoded a piece at a time as the file is read,
// so neither the file nor the text is ever held whole here.
std::expected<platform::LongText, LoadFailure> encode_database(int fd) {
    // A multiple of 3, so the pieces' encodings join into the encoding of the whole file.
    constexpr size_t kPiece = size_t(3) << 18;
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
    auto symbols = std::make_unique_for_overwrite<char[]>(platform::base64::encoded_size(kPiece));
    auto text = platform::LongText::create();
    if (!text) return std::unexpected(LoadFailure{LoadFailure::Kind::pass, text.error()});
    for (bool first = true;; first = false) {
        auto got = read_full(fd, bytes.get(), kPiece);
        if (!got) return std::unexpected(LoadFailure{LoadFailure::Kind::read, got.error()});
        if (first && !looks_like_database(bytes.get(), *got)) {
            return std::unexpected(LoadFailure{LoadFailure::Kind::not_database});
        }
        const size_t length = platform::base64::encoded_size(*got);
        platform::base64::encode(std::span<const uint8_t>(bytes.get(), *got), symbols.get());
        if (const int error = text->append(std::string_view(symbols.get(), length))) {
            return std::unexpected(LoadFailure{LoadFailure::Kind::pass, error});
        }
        if (*got < kPiece) break;
    }
    if (const int error = text->seal()) return std::unexpected(LoadFailure{LoadFailure::Kind::pass, error});
    return std::move(*text);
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

// Copies the database `from` to the copy `to` the way a save replaces the database: written
// afresh beside it, flushed, then renamed over it, so a failure leaves an earlier copy whole
// and nothing half-written. The content goes as a reflink where the file system offers one.
// Answers the system-error part of the failure's message.
std::expected<void, std::string> copy_replacing(const fs::path& from, const fs::path& to) {
    auto in = open_regular(from);
    if (!in) return std::unexpected(std::move(in.error()));
    // A copy that is the database itself under a second name holds the database's bytes
    // already.
    struct stat source, target;
    if (::fstat(in->get(), &source) != 0) return std::unexpected(os_error_text(errno));
    if (::lstat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) return {};

    LockedFolder folder;
    if (const int error = folder.open(to.parent_path())) return std::unexpected(os_error_text(error));
    const fs::path name = to.filename();
    const fs::path beside = name.native() + ".part";
    DurableFile out;
    if (const int error = out.open(folder, beside)) return std::unexpected(os_error_text(error));
    int error = 0;
    if (::ioctl(out.get(), FICLONE, in->get()) != 0) error = copy_content(in->get(), out.get());
    if (error == 0) error = out.finish();
    if (error == 0 && ::renameat(folder.get(), beside.c_str(), folder.get(), name.c_str()) != 0) error = errno;
    if (error != 0) {
        (void)::unlinkat(folder.get(), beside.c_str(), 0);
        return std::unexpected(os_error_text(error));
    }
    folder.sync();
    return {};
}

void db_load(PageCall& call) {
    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    struct stat st;
    if (::stat(db->c_str(), &st) != 0) return call.responder.resolve(Json(nullptr));
    auto file = open_regular(*db);
    if (!file) return call.responder.reject("не прочитать " + display_form(*db) + ": " + file.error());
    auto text = encode_database(file->get());
    if (!text) {
        switch (text.error().kind) {
            case LoadFailure::Kind::not_database:
                return call.responder.reject("файл " + display_form(*db) + " не похож на базу Tavrin");
            case LoadFailure::Kind::read:
                return call.responder.reject("не прочитать " + display_form(*db) + ": " + os_error_text(text.error().error));
            case LoadFailure::Kind::pass:
                return call.responder.reject("не передать " + display_form(*db) + ": " + os_error_text(text.error().error));
        }
    }
    // Base64 needs no JSON escaping: the answer is the text itself, handed on as it is.
    call.responder.resolve_string(std::move(*text));
}

void db_save(PageCall& call) {
    auto data = text_argument(call, "data");
    if (!data) return call.responder.reject(platform::invalid_argument_text("db_save", "data", data.error()));
    const auto read = [&data](size_t offset, std::span<char> out) { return data->read(offset, out); };

    // First the whole text is checked, and the header of what it decodes to, with nothing
    // written; then it is decoded again straight into the part file. Neither the text nor the
    // bytes are ever held whole here.
    bool first = true, database = false;
    auto checked = platform::base64::decode_pieces(data->size(), read, [&](std::span<const uint8_t> bytes) {
        if (std::exchange(first, false)) database = looks_like_database(bytes.data(), bytes.size());
        return true;
    });
    if (!checked) {
        // An empty error: the text could not be read.
        const std::string why = checked.error().empty() ? os_error_text(EIO) : std::move(checked.error());
        return call.responder.reject("не разобрать данные: " + why);
    }
    if (!database) return call.responder.reject("это не файл базы, запись отменена");

    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    const fs::path part = part_file_path(*db);
    const auto write_failed = [&](int error) {
        call.responder.reject("не записать " + display_form(part) + ": " + os_error_text(error));
    };
    LockedFolder folder;
    if (const int error = folder.open(db->parent_path())) return write_failed(error);
    DurableFile file;
    if (const int error = file.open(folder, part.filename())) return write_failed(error);
    int error = 0;
    auto written = platform::base64::decode_pieces(data->size(), read, [&](std::span<const uint8_t> bytes) {
        error = file.write(bytes);
        return error == 0;
    });
    if (error != 0) return write_failed(error);
    if (!written) return write_failed(EIO);
    if (const int error = file.finish()) return write_failed(error);
    if (::renameat(folder.get(), part.filename().c_str(), folder.get(), db->filename().c_str()) != 0) {
        return call.responder.reject("не переименовать в " + display_form(*db) + ": " + os_error_text(errno));
    }
    // The rename is durable only once its directory entry is.
    folder.sync();
    call.responder.resolve(Json(static_cast<uint64_t>(*written)));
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
    auto tag_argument = text_argument(call, "tag");
    if (!tag_argument) {
        return call.responder.reject(platform::invalid_argument_text("db_aside", "tag", tag_argument.error()));
    }
    auto tag = tag_argument->copy();
    if (!tag) return call.responder.reject("не скопировать: " + os_error_text(tag.error()));
    auto db = database_path(call.app_handle());
    if (!db) return call.responder.reject(std::move(db.error()));
    struct stat st;
    if (::stat(db->c_str(), &st) != 0) return call.responder.reject("файла базы ещё нет");
    const fs::path copy = copy_file_path(*db, *tag);
    if (auto copied = copy_replacing(*db, copy); !copied) return call.responder.reject("не скопировать: " + copied.error());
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
