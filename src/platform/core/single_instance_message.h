#pragma once

// The message a later launch hands to the running instance: a frame of the tag 1542 and the
// text's length (both little-endian, 32 bits), then UTF-8 text "{cwd}|{arg0}|{arg1}…" and a NUL.
// The length counts the text and its NUL.
//
// The receiver splits the text at every "|": the first piece is the working folder, the rest
// are the arguments. The sender therefore hands an empty working folder when the folder's
// name holds a "|" (or cannot be read, or is not valid text), so the folder is always told
// right; an argument holding a "|" reaches the receiver as several arguments.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform::single_instance {

inline constexpr uint32_t kMessageTag = 1542;
inline constexpr size_t kHeaderSize = 8;
// The largest text (NUL included) a receiver accepts.
inline constexpr size_t kMaxTextSize = size_t{1} << 20;

struct LaunchMessage {
    std::string cwd;
    std::vector<std::string> args;  // the program path first
    friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// The text with its NUL. A cwd that holds "|" or is not valid UTF-8 is sent empty; arguments
// that are not valid UTF-8 have each bad sequence replaced by U+FFFD.
std::string encode_text(const LaunchMessage& message);
// Reads a text with its NUL: valid UTF-8, exactly one NUL at the end, at least one "|".
std::expected<LaunchMessage, std::string> decode_text(std::string_view text);

// The whole frame: header and text.
std::string encode_frame(const LaunchMessage& message);
// Reads a header; returns the length of the text that follows. Fails on another tag, on an
// empty text and on one longer than `max_text`.
std::expected<size_t, std::string> decode_header(std::string_view header, size_t max_text = kMaxTextSize);
// Reads a whole frame (header and exactly the text it announces).
std::expected<LaunchMessage, std::string> decode_frame(std::string_view frame, size_t max_text = kMaxTextSize);

// Reads one frame as its bytes come in, in pieces of any size, never past its end: the reader
// asks for the header, then for exactly the text the header announces.
class FrameReader {
public:
    explicit FrameReader(size_t max_text = kMaxTextSize) : max_text_(max_text) {}
    // Room for the next bytes: as many as the frame still needs (none once it is read whole
    // or its header is refused).
    std::span<char> space();
    // Counts `count` bytes written into space() as read.
    void filled(size_t count);
    bool done() const { return result_.has_value(); }
    // Once done: the message, or why the frame was refused.
    const std::expected<LaunchMessage, std::string>& result() const { return *result_; }

private:
    size_t max_text_;
    std::string bytes_;
    size_t read_ = 0;
    size_t wanted_ = kHeaderSize;
    std::optional<std::expected<LaunchMessage, std::string>> result_;
};

}  // namespace tavrin::platform::single_instance
