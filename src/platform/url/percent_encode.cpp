// Percent-encoding and the application/x-www-form-urlencoded format.

#include "platform/text/utf8.h"
#include "platform/url/url_internal.h"

namespace tavrin::platform::url {

// A space becomes '+' only when space_as_plus is set, and this is decided before the table is
// consulted. Every other byte goes to append_encoded_byte with the chosen set's table.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
    const auto& table = detail::encode_table(set);
    for (char ch : input) {
        const auto b = static_cast<unsigned char>(ch);
        if (space_as_plus && b == ' ') {
            out.push_back('+');
        } else {
            detail::append_encoded_byte(out, b, table);
        }
    }
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(input.size());
    percent_encode_append(out, input, set, space_as_plus);
    return out;
}

// Only a '%' followed by two hex digits is decoded: "%41" gives "A", while "%4", "%zz" and a
// trailing '%' stay as written. The result may be ill-formed UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
            detail::is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                            detail::hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    // '+' becomes a space before percent-decoding, so an encoded "%2B" still decodes to '+'. Any
    // ill-formed UTF-8 left after decoding is repaired.
    auto decode = [](std::string_view bytes) {
        std::string plus_replaced(bytes);
        for (char& c : plus_replaced) {
            if (c == '+') c = ' ';
        }
        std::string decoded = percent_decode(plus_replaced);
        if (is_valid_utf8(decoded)) return decoded;
        return to_valid_utf8(decoded);
    };
    size_t start = 0;
    // The <= lets the text after the last '&' be read. Empty pieces, as in "a&&b" or an empty
    // input, add nothing. Only the first '=' splits, so "a=b=c" gives ("a", "b=c") and "a" alone
    // gives ("a", "").
    while (start <= input.size()) {
        size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view bytes = input.substr(start, end - start);
        if (!bytes.empty()) {
            const size_t eq = bytes.find('=');
            const std::string_view name = bytes.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : bytes.substr(eq + 1);
            output.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return output;
}

std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples) {
    std::string output;
    for (const auto& [name, value] : tuples) {
        if (!output.empty()) output.push_back('&');
        // Every pair writes '=', even with an empty value, so [("a", "")] serialises as "a=".
        percent_encode_append(output, name, EncodeSet::form_urlencoded, true);
        output.push_back('=');
        percent_encode_append(output, value, EncodeSet::form_urlencoded, true);
    }
    return output;
}

}  // namespace tavrin::platform::url
