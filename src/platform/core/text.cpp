/*
 * Checks and repairs UTF-8. sequence_at measures one sequence from its lead byte; is_valid_utf8
 * fails on the first negative answer, and to_valid_utf8 puts one U+FFFD in place of each
 * ill-formed prefix.
 */
#include "platform/core/text.h"

#include <cstdint>

namespace tavrin::platform {

namespace {

// Length of the well-formed sequence at `i`, or the length of the maximal ill-formed prefix
// negated (at least -1).
int sequence_at(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    int need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // Only the first continuation byte is narrowed: E0 needs A0..BF (no overlong form), ED
        // needs 80..9F (no surrogate), F0 needs 90..BF and F4 needs 80..8F (nothing above
        // U+10FFFF).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The ill-formed prefix is k bytes long, the lead plus k-1 good continuations: "\xE2\x82"
        // at the end of the text returns -2 and becomes one U+FFFD.
        if (i + k >= s.size()) return -k;
        const uint8_t b = byte(i + k);
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const int n = sequence_at(text, i);
        if (n < 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const int n = sequence_at(text, i);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += -n;
        }
    }
    return out;
}

}  // namespace tavrin::platform
