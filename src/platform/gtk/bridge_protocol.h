#pragma once

// What the program and its web-process extension say to each other about page calls. Both
// halves include this header.
//
// A call travels from the web process as the user message kCallMessage with the parameters
// kCallType: the key, the command and the JSON text of the arguments (bytes, not
// NUL-terminated), then one (name, byte count) for each long string, whose UTF-8 bytes are in
// the memfd of the same index in the message's descriptor list.
//
// The reply has the parameters kAnswerType: an AnswerKind and the text of the answer when it
// travels inline; a long answer travels as the only memfd of the reply.
//
// Every memfd is sealed against change before it is sent (LongText), and each side refuses
// one that is not: a peer that kept its descriptor could otherwise change the bytes while
// they are used, or shrink them under a mapping.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/core/long_text.h"

namespace tavrin::platform::gtk::bridge_protocol {

inline constexpr const char* kCallMessage = "tavrin:call";
inline constexpr const char* kCallType = "(ayayaya(ayt))";
inline constexpr const char* kAnswerMessage = "tavrin:answer";
inline constexpr const char* kAnswerType = "(yay)";

// The global property through which the extension hands its native half to the bridge script,
// which takes it and deletes it before any page script runs.
inline constexpr const char* kNativeProperty = "__tavrinBridge";

// The page-side meaning of an answer, as the bridge script's `done(kind, value)` receives it.
enum class AnswerKind : uint8_t {
    nothing = 0,      // the program answered nothing: the promise resolves with undefined
    error = 1,        // the error text, inline
    json = 2,         // JSON text, inline
    json_bytes = 3,   // JSON text as UTF-8 bytes, in the memfd
    string_bytes = 4, // a JSON string's content, all ASCII without escapes, in the memfd
};

// Answers from this length on travel in a memfd.
inline constexpr size_t kLongAnswer = size_t(64) << 10;

// A new sealed text holding `bytes`; the errno when the system refuses.
inline std::expected<LongText, int> sealed_text(std::string_view bytes) {
    auto text = LongText::create();
    if (!text) return text;
    if (const int error = text->append(bytes)) return std::unexpected(error);
    if (const int error = text->seal()) return std::unexpected(error);
    return text;
}

// Reads the first `size` bytes of `fd` into `out`; false when it holds fewer or cannot be read.
inline bool read_exactly(int fd, char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace tavrin::platform::gtk::bridge_protocol
