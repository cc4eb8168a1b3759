// The host parser: domains (through UTS 46), IPv4 and IPv6 addresses, opaque hosts.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"
#include "platform/url/url_internal.h"

namespace tavrin::platform::url {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// Bytes that may not appear in an opaque host; a domain forbids more (below). The check is per
// byte, so no byte at or above 0x80 is forbidden here.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// A domain also refuses every C0 control, '%' and DEL. This is applied to the ASCII result of
// domain_to_ascii, so a '%' that survives decoding makes the host invalid: "a%25b" decodes to
// "a%b" and fails.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One UTS 46 processor per strictness, opened once and shared: ICU allows concurrent use of a
// UIDNA object.
class Uts46 {
public:
    // Both processors use nontransitional processing with the Bidi and ContextJ checks; only the
    // strict one adds STD3 rules. If ICU cannot open one, idna_ stays null and every to_ascii call
    // on it returns nothing.
    explicit Uts46(bool be_strict) {
        UErrorCode err = U_ZERO_ERROR;
        uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                           UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
        if (be_strict) options |= UIDNA_USE_STD3_RULES;
        idna_ = uidna_openUTS46(options, &err);
        if (U_FAILURE(err)) idna_ = nullptr;
    }
    ~Uts46() {
        if (idna_) uidna_close(idna_);
    }
    Uts46(const Uts46&) = delete;
    Uts46& operator=(const Uts46&) = delete;

    // ToASCII; errors in `ignored` do not count (CheckHyphens and VerifyDnsLength off).
    std::optional<std::string> to_ascii(std::string_view domain, uint32_t ignored) const {
        if (!idna_) return std::nullopt;
        // Twice the input plus 64 bytes fits most names in one pass. On U_BUFFER_OVERFLOW_ERROR,
        // ICU reports the length it needs, the buffer is resized to that and the call is made once
        // more. A second overflow gives nothing.
        std::string out(domain.size() * 2 + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode err = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t len = uidna_nameToASCII_UTF8(
                idna_, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                static_cast<int32_t>(out.size()), &info, &err);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                out.assign(static_cast<size_t>(len), '\0');
                continue;
            }
            // info.errors collects the UTS 46 processing errors. Masking with ~ignored lets the
            // lenient caller accept, say, an empty label or a leading hyphen, while any other
            // error still refuses the domain.
            if (U_FAILURE(err) || (info.errors & ~ignored) != 0) return std::nullopt;
            out.resize(static_cast<size_t>(len));
            return out;
        }
        return std::nullopt;
    }

private:
    UIDNA* idna_ = nullptr;
};

// These are masked together only in lenient mode. The strict processor is given no mask, so there
// any of these errors refuses the domain.
constexpr uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
constexpr uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Decides whether domain_to_ascii may skip ICU: any byte at or above 0x80 sends the domain through
// UTS 46.
bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The IPv4 number parser; values beyond 32 bits saturate, which keeps every comparison the
// parser makes.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part fails. A lone "0x" leaves no digits and parses as 0. A leading "0" followed by
    // more digits means octal, so "010" is 8 and "08" fails; "0" alone is decimal 0.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Capping at 2^40 keeps value*16+digit inside 64 bits for any number of digits. Since 2^40
    // exceeds every limit parse_ipv4 tests (255, and at most 2^32), a capped value fails those
    // tests exactly as the true value would.
    constexpr uint64_t kCap = uint64_t{1} << 40;
    uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = detail::hex_value(c);
        } else if (is_ascii_digit(c) && c - '0' < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        if (value > kCap) value = kCap;
    }
    return value;
}

// Looks only at the last label, ignoring one trailing dot. "1.2.3." and "a.0x1f" end in numbers
// and "example.com" does not. An empty last label, as in "a..", does not either, because
// parse_ipv4_number refuses it.
bool ends_in_a_number(std::string_view input) {
    std::string_view rest = input;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    const size_t dot = rest.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Splits on dots after dropping one trailing dot. Each part goes through parse_ipv4_number, and a
// fifth part or any part that fails refuses the whole host.
std::optional<uint32_t> parse_ipv4(std::string_view input) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot - start);
        if (count == 4) return std::nullopt;  // more than 4 parts
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const uint64_t limit = uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

// Writes the four bytes most significant first, in decimal and without leading zeros.
std::string serialize_ipv4(uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    const size_t n = input.size();
    auto c_at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon must be part of "::". piece_index moves past one slot, and compress records
    // where the pieces after "::" begin; the compress step at the end shifts those pieces to the
    // back.
    if (c_at(p) == ':') {
        if (c_at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (c_at(p) != -1) {
        // An input that would need a ninth piece fails here.
        if (piece_index == 8) return std::nullopt;
        if (c_at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits form a piece. A fifth hex digit is then neither '.', ':' nor the
        // end, so the input fails.
        while (length < 4 && is_ascii_hex_digit(c_at(p))) {
            value = value * 0x10 + static_cast<unsigned>(detail::hex_value(c_at(p)));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin an embedded IPv4 address. p rewinds over them so
        // they are read again as decimal, and since that address fills two pieces, piece_index may
        // be at most 6.
        if (c_at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c_at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c_at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c_at(p))) return std::nullopt;
                while (is_ascii_digit(c_at(p))) {
                    const unsigned number = static_cast<unsigned>(c_at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (c_at(p) == ':') {
            ++p;
            // A colon that ends the input fails, as in "1::2:". A colon followed by another colon
            // is treated as "::" on the next pass.
            if (c_at(p) == -1) return std::nullopt;
        } else if (c_at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // The pieces written after "::" move to the end, and the slots in between stay zero. For
    // "1::2", the pieces are 1 at index 0 and 2 at index 2, with compress 2; one swap moves the 2
    // to index 7, giving 1:0:0:0:0:0:0:2. Without "::", all eight pieces must be given.
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<size_t> compress;
    // longest starts at 1, so a single zero piece is never compressed, and the strict comparison
    // keeps the first of two equal runs. For 1:0:0:2:0:0:0:3, the run at index 4 wins and the
    // result is "[1:0:0:2::3]".
    size_t longest = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(41);
    out.push_back('[');
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        // After "::" is written, the rest of the zero run is skipped. At the start both colons are
        // written; elsewhere the previous piece already added one, so a single ':' completes it. A
        // run that reaches the end gives, for example, "[1::]".
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const uint16_t piece = address[i];
        bool started = false;
        // Hex digits are written without leading zeros. The lowest digit is always written, so a
        // zero piece prints "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// An opaque host is neither decoded nor lowercased, and '%' is allowed in it. Apart from the
// forbidden bytes it passes through the C0 control encode set. An empty input gives an empty host.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    std::string repaired;
    // Ill-formed UTF-8 is repaired first, so ICU only ever receives well-formed input. `repaired`
    // must outlive the view that domain then holds.
    if (!is_valid_utf8(domain)) {
        repaired = to_valid_utf8(domain);
        domain = repaired;
    }
    std::optional<std::string> result;
    // An ASCII domain is only lowercased, even where UTS 46 would refuse one of its "xn--"
    // labels: sites with such labels are in use.
    if (!be_strict && is_ascii(domain)) {
        result.emplace(domain);
        for (char& c : *result) c = detail::ascii_lower(c);
    } else {
        static const Uts46 lenient(false);
        static const Uts46 strict(true);
        result = be_strict ? strict.to_ascii(domain, 0)
                           : lenient.to_ascii(domain, kDnsLengthErrors | kHyphenErrors);
        if (!result) return std::nullopt;
    }
    // Only the lenient result is checked for emptiness and for forbidden code points; the strict
    // result is returned as ICU produced it.
    if (!be_strict) {
        if (result->empty()) return std::nullopt;
        for (char c : *result) {
            if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" or an unclosed bracket fails.
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;
    const std::string decoded = percent_decode(input);
    auto ascii_domain = domain_to_ascii(decoded, false);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

}  // namespace tavrin::platform::url
