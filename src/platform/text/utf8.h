#pragma once

// UTF-8 as the Encoding standard's decoder reads it: no overlong forms, no surrogates, nothing
// above U+10FFFF. The one definition of well-formed text for every layer.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::platform {

// One decoder step at text[i] (i < text.size()): the length of the well-formed sequence there,
// or, with valid false, the length of the maximal subpart that one U+FFFD replaces (at least 1).
struct Utf8Step {
    size_t length;
    bool valid;
};

inline Utf8Step utf8_step(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {1, true};
    size_t needed;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return {1, false};
    }
    for (size_t k = 1; k <= needed; ++k) {
        if (i + k >= text.size()) return {k, false};
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (b < lower || b > upper) return {k, false};
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true};
}

// Decodes the sequence at text[i] (i < text.size()) into cp; returns its length, or 0 when the
// bytes there are ill-formed (cp is then unchanged).
inline size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
    const Utf8Step step = utf8_step(text, i);
    if (!step.valid) return 0;
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = static_cast<unsigned char>(text[i]) & kLeadBits[step.length];
    for (size_t k = 1; k < step.length; ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    cp = value;
    return step.length;
}

// Whether every byte of `text` belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view text);

// `text` with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tavrin::platform
