/*
 * Checks and repairs text by the decoder steps of utf8_step(), so both functions agree on what is
 * ill-formed; ASCII bytes take a fast path that never calls it.
 */
#include "platform/text/utf8.h"

namespace tavrin::platform {

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t run_start = 0;  // well-formed text is copied in runs
    for (size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid) {
            out.append(text.data() + run_start, i - run_start);
            out.append("\xEF\xBF\xBD");
            // Skips the bytes this U+FFFD replaced: a trailing "\xE2\x82" gives step {2, false},
            // one replacement, and the run restarts after both bytes.
            run_start = i + step.length;
        }
        i += step.length;
    }
    out.append(text.data() + run_start, text.size() - run_start);
    return out;
}

}  // namespace tavrin::platform
