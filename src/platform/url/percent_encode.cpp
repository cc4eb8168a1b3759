// Percent-encoding, UTF-8 repair and the application/x-www-form-urlencoded format.

#include "platform/url/url_internal.h"

namespace tavrin::platform::url {

namespace detail {

namespace {

// One step of the Encoding standard's UTF-8 decoder at in[i]: a well-formed sequence, or the
// bytes one U+FFFD replaces (the lead byte and the continuation bytes still acceptable).
struct Utf8Step {
    size_t length;
    bool valid;
};

Utf8Step utf8_step(std::string_view in, size_t i) {
    const auto b0 = static_cast<unsigned char>(in[i]);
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
        if (i + k >= in.size()) return {k, false};
        const auto b = static_cast<unsigned char>(in[i + k]);
        if (b < lower || b > upper) return {k, false};
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
    for (size_t i = 0; i < input.size();) {
        const Utf8Step step = utf8_step(input, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view input) {
    size_t run_start = 0;  // well-formed text is copied in runs
    for (size_t i = 0; i < input.size();) {
        const Utf8Step step = utf8_step(input, i);
        if (!step.valid) {
            out.append(input.data() + run_start, i - run_start);
            out.append("\xEF\xBF\xBD");
            run_start = i + step.length;
        }
        i += step.length;
    }
    out.append(input.data() + run_start, input.size() - run_start);
}

}  // namespace detail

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
    auto decode = [](std::string_view bytes) {
        std::string plus_replaced(bytes);
        for (char& c : plus_replaced) {
            if (c == '+') c = ' ';
        }
        std::string decoded = percent_decode(plus_replaced);
        if (detail::is_valid_utf8(decoded)) return decoded;
        std::string repaired;
        detail::append_utf8_lossy(repaired, decoded);
        return repaired;
    };
    size_t start = 0;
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
        percent_encode_append(output, name, EncodeSet::form_urlencoded, true);
        output.push_back('=');
        percent_encode_append(output, value, EncodeSet::form_urlencoded, true);
    }
    return output;
}

}  // namespace tavrin::platform::url
