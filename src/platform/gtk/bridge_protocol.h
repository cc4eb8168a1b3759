#pragma once

// What the program and its web-process extension say to each other about page calls. Both
// halves include this header.
//
// A call travels from the web process as the user message kCallMessage with the parameters
// kCallType: the page's stream and the call's number in it (below), the key, the command and
// the JSON text of the arguments (bytes, not NUL-terminated), then one (name, byte count) for
// each long string, whose UTF-8 bytes are in the memfd of the same index in the message's
// descriptor list.
//
// Calls take two ways (below), which are not ordered with each other; so the extension numbers
// the calls of each page from 1, in the order the page makes them, and the program runs them
// in that order, holding back one that overtook another. A page's numbers form a stream, named
// by a random number the extension draws for the page: a page in a new web process starts a
// stream of its own.
//
// The reply has the parameters kAnswerType: an AnswerKind and the text of the answer when it
// travels inline; a long answer travels as the only memfd of the reply.
//
// Small calls take a quicker way once the page has it: a socket of its own between the web
// process and the program (kConnectMessage, with the page's stream, asks for it; the reply
// carries the web process's end as its only descriptor). On it each call is one packet,
// [number: 8 bytes][address "\n" key "\n" command "\n" argsText], and each answer one packet,
// [number][AnswerKind: 1 byte][text], a long answer's memfd passed beside it. The program knows
// the socket's web view because it made the socket for that view's request; and it credits a
// call with the document it has committed, never one the web process names. As the socket is
// not ordered with the web view's own messages, a call from a document the program has not yet
// seen committed could arrive early, or one of a document that has gone could arrive late: so
// each packet carries the address of the document that made it, and a call whose address is
// not of the committed document's scheme, host and port waits (and the calls after it) until
// the program sees the next commit, or a later call of the page that shows it is from a
// document that has gone.
//
// Every memfd is sealed against change before it is sent (LongText), and each side refuses
// one that is not: a peer that kept its descriptor could otherwise change the bytes while
// they are used, or shrink them under a mapping.

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string_view>

#include "platform/core/long_text.h"

namespace tavrin::platform::gtk::bridge_protocol {

inline constexpr const char* kCallMessage = "tavrin:call";
inline constexpr const char* kCallType = "(ttayayaya(ayt))";
inline constexpr const char* kConnectType = "(t)";
inline constexpr const char* kAnswerMessage = "tavrin:answer";
inline constexpr const char* kAnswerType = "(yay)";
inline constexpr const char* kConnectMessage = "tavrin:connect";
inline constexpr const char* kChannelMessage = "tavrin:channel";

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
inline constexpr size_t kLongAnswer = size_t(60) << 10;

// The largest packet on the socket; a call that would not fit takes a user message.
inline constexpr size_t kMaxPacket = size_t(64) << 10;
inline constexpr size_t kPacketHeader = 8;

// Sends one packet, with `fd` beside it unless it is -1; answers 0 or the errno.
inline int send_packet(int socket, std::string_view head, std::string_view body, int fd, int flags) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        if (sendmsg(socket, &message, flags | MSG_NOSIGNAL) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Receives one packet without waiting: its length, with `fd` set to a descriptor that came
// beside it (else -1). 0 when none is waiting, -1 when the socket has ended or failed, -2 for
// a packet too long for `buffer`, which is dropped.
inline ssize_t receive_packet(int socket, char* buffer, size_t size, int& fd) {
    fd = -1;
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); n >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (fd < 0) {
                fd = passed;
            } else {
                close(passed);
            }
        }
    }
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0) close(fd);
        fd = -1;
        return n == 0 ? -1 : -2;
    }
    return n;
}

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
