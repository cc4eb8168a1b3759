/*
 * Builds and reads the launch message. encode_text and decode_text turn a LaunchMessage into the
 * bar-separated text and back, and encode_frame and decode_frame wrap that text in the eight-byte
 * header. FrameReader reads one frame in pieces, as bytes arrive on a non-blocking socket: it
 * calls decode_header once the header is in, and decode_text once the announced text is. Every
 * decoder returns an error text instead of throwing.
 */
#include "platform/core/single_instance_message.h"

#include "platform/text/utf8.h"

namespace tavrin::platform::single_instance {

namespace {

// Appends the four bytes lowest first: a length of 9 gives 09 00 00 00.
void put_u32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

uint32_t get_u32(std::string_view bytes) {
    uint32_t value = 0;
    // Takes the highest byte first and shifts it up, which reads back the little-endian order
    // put_u32 writes; `bytes` must hold at least four bytes.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    return value;
}

}  // namespace

std::string encode_text(const LaunchMessage& message) {
    std::string text;
    const bool cwd_usable = is_valid_utf8(message.cwd) && message.cwd.find('|') == std::string::npos &&
                            message.cwd.find('\0') == std::string::npos;
    if (cwd_usable) text += message.cwd;
    for (const std::string& arg : message.args) {
        text += '|';
        text += to_valid_utf8(arg);
    }
    // With no arguments a lone bar is still sent, because decode_text refuses a text without one;
    // such a text reads back as a single empty argument.
    if (message.args.empty()) text += '|';
    text += '\0';
    return text;
}

std::expected<LaunchMessage, std::string> decode_text(std::string_view text) {
    if (text.empty() || text.back() != '\0') return std::unexpected(std::string("the text does not end with NUL"));
    text.remove_suffix(1);
    if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("the text holds a NUL"));
    if (!is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
    size_t bar = text.find('|');
    if (bar == std::string_view::npos) return std::unexpected(std::string("the text holds no \"|\""));

    LaunchMessage message;
    message.cwd = std::string(text.substr(0, bar));
    for (;;) {
        const size_t start = bar + 1;
        bar = text.find('|', start);
        // A count of npos takes the rest of the text, so the piece after the last bar is always
        // kept, even when empty: "/home|a|" gives the arguments "a" and "".
        message.args.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) break;
    }
    return message;
}

std::string encode_frame(const LaunchMessage& message) {
    const std::string text = encode_text(message);
    std::string frame;
    frame.reserve(kHeaderSize + text.size());
    put_u32(frame, kMessageTag);
    put_u32(frame, static_cast<uint32_t>(text.size()));
    frame += text;
    return frame;
}

std::expected<size_t, std::string> decode_header(std::string_view header, size_t max_text) {
    if (header.size() != kHeaderSize) return std::unexpected(std::string("the header is not 8 bytes"));
    if (get_u32(header) != kMessageTag) return std::unexpected(std::string("the tag is not 1542"));
    const size_t length = get_u32(header.substr(4));
    if (length == 0) return std::unexpected(std::string("the text is empty"));
    if (length > max_text) return std::unexpected(std::string("the text is too long"));
    return length;
}

std::expected<LaunchMessage, std::string> decode_frame(std::string_view frame, size_t max_text) {
    if (frame.size() < kHeaderSize) return std::unexpected(std::string("the frame is shorter than its header"));
    auto length = decode_header(frame.substr(0, kHeaderSize), max_text);
    if (!length) return std::unexpected(std::move(length.error()));
    // The size check above keeps this subtraction from wrapping.
    if (frame.size() - kHeaderSize != *length) {
        return std::unexpected(std::string("the frame's length does not match its text"));
    }
    return decode_text(frame.substr(kHeaderSize));
}

std::span<char> FrameReader::space() {
    if (done()) return {};
    // Grows the buffer to the whole frame wanted so far; the bytes already read stay in place.
    bytes_.resize(wanted_);
    return std::span<char>(bytes_).subspan(read_);
}

void FrameReader::filled(size_t count) {
    read_ += count;
    if (read_ < wanted_) return;
    // A header has just completed, and its length extends the wanted size. decode_header refuses a
    // length of 0, so wanted_ then exceeds kHeaderSize and the next completion takes the text
    // branch below.
    if (wanted_ == kHeaderSize) {
        auto length = decode_header(bytes_, max_text_);
        if (!length) {
            result_ = std::unexpected(std::move(length.error()));
            return;
        }
        wanted_ += *length;
        return;
    }
    result_ = decode_text(std::string_view(bytes_).substr(kHeaderSize));
}

}  // namespace tavrin::platform::single_instance
