/*
 * Character-class helpers and the percent-encode tables for the URL parser. Each EncodeSet gets a
 * 256-entry table, built at compile time and indexed by the enum's value, that marks which bytes
 * must become "%XX". append_encoded_byte writes one byte through such a table.
 */
#pragma once

// Helpers shared by the URL parser's source files; not part of the library's interface.

#include <array>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace tavrin::platform::url::detail {

// OR-ing 0x20 folds an uppercase letter onto its lowercase form, so 'A' (0x41) becomes 'a' (0x61)
// and one range test covers both cases.
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// Only meaningful when is_ascii_hex_digit(c) holds; for example, 'F' folds to 'f' and gives 15.
constexpr int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

using EncodeTable = std::array<bool, 256>;

constexpr EncodeTable make_encode_table(EncodeSet set) {
    EncodeTable t{};
    // Every byte outside printable ASCII 0x20..0x7E is encoded in every set, including C0
    // controls, DEL and all bytes of non-ASCII UTF-8 sequences.
    for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b > 0x7E;
    auto add = [&t](std::string_view chars) {
        for (char c : chars) t[static_cast<unsigned char>(c)] = true;
    };
    // The fallthroughs nest the sets: form_urlencoded contains component, which contains userinfo,
    // which contains path, which contains query. fragment and special_query stand alone, and
    // special_query is query plus '\''.
    switch (set) {
        case EncodeSet::c0_control:
            break;
        case EncodeSet::fragment:
            add(" \"<>`");
            break;
        case EncodeSet::form_urlencoded:
            add("!'()~");
            [[fallthrough]];
        case EncodeSet::component:
            add("$%&+,");
            [[fallthrough]];
        case EncodeSet::userinfo:
            add("/:;=@[\\]^|");
            [[fallthrough]];
        case EncodeSet::path:
            add("?^`{}");
            [[fallthrough]];
        case EncodeSet::query:
            add(" \"#<>");
            break;
        case EncodeSet::special_query:
            add(" \"#<>'");
            break;
    }
    return t;
}

// The order must match EncodeSet's declaration order, because encode_table indexes this array by
// the enum's value.
inline constexpr std::array<EncodeTable, 8> kEncodeTables = {
    make_encode_table(EncodeSet::c0_control),  make_encode_table(EncodeSet::fragment),
    make_encode_table(EncodeSet::query),       make_encode_table(EncodeSet::special_query),
    make_encode_table(EncodeSet::path),        make_encode_table(EncodeSet::userinfo),
    make_encode_table(EncodeSet::component),   make_encode_table(EncodeSet::form_urlencoded),
};

inline const EncodeTable& encode_table(EncodeSet set) {
    return kEncodeTables[static_cast<size_t>(set)];
}

// Appends one byte, as "%XX" when the table holds it.
inline void append_encoded_byte(std::string& out, unsigned char b, const EncodeTable& table) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (table[b]) {
        // The high nibble comes first, so a space (0x20) becomes "%20" and 0xE9 becomes "%E9".
        const char enc[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
        out.append(enc, 3);
    } else {
        out.push_back(static_cast<char>(b));
    }
}

}  // namespace tavrin::platform::url::detail
