// Fuzzes the reader of the message a later launch sends to the running instance. A frame that
// reads must write back to the same bytes; any list of texts must write a frame that reads.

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
