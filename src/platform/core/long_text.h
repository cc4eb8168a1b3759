#pragma once

// Text too long to copy about: a whole database as base64, passed between the page and the
// program. It lives in a memory file (memfd) rather than on the heap of either process, is
// written once, then sealed against every change, and is read in pieces; so the file can be
// handed to another process by its descriptor, and nobody needs a second copy of it.
//
// Header-only: the web-process extension uses it too, without the rest of the platform.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::platform {

class LongText {
public:
    // The seals a text must carry before anybody reads it: no write, no shrinking, no growth.
    static constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;

    // A new, empty text to append to; the errno when the system refuses.
    static std::expected<LongText, int> create() {
        const int fd = memfd_create("tavrin-text", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return std::unexpected(errno);
        return LongText(fd, 0);
    }

    // A sealed text that came as a descriptor, taken over; its first `size` bytes are the text.
    // Fails with EPERM for a file that another process could still change, EINVAL when the file
    // is shorter than `size`.
    static std::expected<LongText, int> adopt_sealed(int fd, uint64_t size) {
        LongText text(fd, 0);
        const int seals = fcntl(fd, F_GET_SEALS);
        if (seals < 0) return std::unexpected(errno);
        if ((seals & kSeals) != kSeals) return std::unexpected(EPERM);
        struct stat info;
        if (fstat(fd, &info) != 0) return std::unexpected(errno);
        if (info.st_size < 0 || uint64_t(info.st_size) < size) return std::unexpected(EINVAL);
        text.size_ = size_t(size);
        return text;
    }

    LongText(LongText&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}
    LongText& operator=(LongText&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    LongText(const LongText&) = delete;
    LongText& operator=(const LongText&) = delete;
    ~LongText() { reset(); }

    size_t size() const { return size_; }
    // The descriptor, still owned by this text.
    int fd() const { return fd_; }

    // Appends `piece`; answers 0 or the errno of the failure (the text then holds an unknown
    // part of the piece).
    int append(std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = pwrite(fd_, piece.data(), piece.size(), off_t(size_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            size_ += size_t(n);
            piece.remove_prefix(size_t(n));
        }
        return 0;
    }

    // Seals the text against every change, from here and from any process it is handed to.
    // Answers 0 or the errno.
    int seal() { return fcntl(fd_, F_ADD_SEALS, kSeals | F_SEAL_SEAL) == 0 ? 0 : errno; }

    // Fills `out` with the characters from `offset` on; false when the text holds fewer or
    // cannot be read.
    bool read(size_t offset, std::span<char> out) const {
        if (offset > size_ || out.size() > size_ - offset) return false;
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // The whole text as a string of its own; the errno when it cannot be read.
    std::expected<std::string, int> to_string() const {
        std::string text;
        bool complete = false;
        // Reserving first sidesteps a libstdc++ 12 fault that hands on the grown capacity.
        text.reserve(size_);
        text.resize_and_overwrite(size_, [&](char* out, size_t) {
            complete = read(0, std::span<char>(out, size_));
            return size_;
        });
        if (!complete) return std::unexpected(EIO);
        return text;
    }

private:
    LongText(int fd, size_t size) : fd_(fd), size_(size) {}
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        size_ = 0;
    }

    int fd_ = -1;
    size_t size_ = 0;
};

}  // namespace tavrin::platform
