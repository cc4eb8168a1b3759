// Fuzzes the reader of the message a later launch sends to the running instance. A frame that
// reads must write back to the same bytes; any list of texts must write a frame that reads; the
// reader that takes a frame in pieces reads what the whole-frame reader reads.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/single_instance_message.h"

namespace si = tavrin::platform::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto message = si::decode_frame(input)) {
        if (si::encode_frame(*message) != input) std::abort();
    }
    if (input.size() >= si::kHeaderSize) (void)si::decode_header(input.substr(0, si::kHeaderSize));

    // The input in pieces whose sizes come from its own bytes, small ones for small frames.
    si::FrameReader reader(size_t{1} << 16);
    size_t at = 0;
    while (!reader.done() && at < input.size()) {
        const std::span<char> space = reader.space();
        const size_t piece = std::min({space.size(), input.size() - at, size_t{1} + uint8_t(input[at]) % 7});
        std::copy_n(input.data() + at, piece, space.data());
        reader.filled(piece);
        at += piece;
    }
    if (reader.done()) {
        const auto whole = si::decode_frame(input.substr(0, at), size_t{1} << 16);
        if (whole.has_value() != reader.result().has_value()) std::abort();
        if (whole && *whole != *reader.result()) std::abort();
    } else if (si::decode_frame(input, size_t{1} << 16)) {
        std::abort();  // a whole frame left the reader waiting
    }

    // The input as a working folder and arguments, split at NUL bytes.
    si::LaunchMessage message;
    size_t start = 0;
    bool first = true;
    for (;;) {
        const size_t end = input.find('\0', start);
        const std::string_view piece = input.substr(start, end == std::string_view::npos ? end : end - start);
        if (first) {
            message.cwd = std::string(piece);
            first = false;
        } else {
            message.args.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::string frame = si::encode_frame(message);
    auto read = si::decode_frame(frame, frame.size());
    if (!read) std::abort();
    if (!message.args.empty() && read->args.size() < message.args.size()) std::abort();
    return 0;
}
