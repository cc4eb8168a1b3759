#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace tavrin::platform {

// Writes all `size` bytes to `fd`, again after an interruption; answers 0 or the errno of the
// failure (EIO when the file takes no more).
inline int write_all(int fd, const void* data, std::size_t size) {
    constexpr std::size_t kMaxChunk = std::size_t(1) << 30;
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, std::min(size, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tavrin::platform
