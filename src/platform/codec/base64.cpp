#include "platform/codec/base64.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/codec/symbol_values.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TAVRIN_BASE64_AVX2 1
#endif

namespace tavrin::platform::base64 {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word-wise loops below assume a little-endian machine");

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBad = 0xFFFFFFFF;

constexpr auto kValues = codec_detail::symbol_values(kAlphabet);

// One table per position in a group of 4 symbols. Each entry holds the symbol's 6 bits already
// placed in the group's 3 output bytes as they lie in a little-endian word, so a group decodes
// to d0[c0] | d1[c1] | d2[c2] | d3[c3]. Entries of non-symbols are all ones: any of them in a
// group sets bits 24 to 31, which the decoder collects and tests once at the end.
constexpr std::array<uint32_t, 256> make_decode_table(int position) {
  std::array<uint32_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    const int8_t v = kValues[c];
    if (v < 0) {
      t[c] = kBad;
      continue;
    }
    // Big-endian 24-bit group value, then its bytes in memory order.
    const uint32_t group = uint32_t(v) << (18 - 6 * position);
    t[c] = ((group >> 16) & 0xFF) | (((group >> 8) & 0xFF) << 8) | ((group & 0xFF) << 16);
  }
  return t;
}
constexpr auto kD0 = make_decode_table(0);
constexpr auto kD1 = make_decode_table(1);
constexpr auto kD2 = make_decode_table(2);
constexpr auto kD3 = make_decode_table(3);

// Two symbols for every 12-bit value, first symbol in the low byte.
constexpr std::array<uint16_t, 4096> make_pair_table() {
  std::array<uint16_t, 4096> t{};
  for (size_t v = 0; v < 4096; ++v)
    t[v] = uint16_t(uint8_t(kAlphabet[v >> 6]) | (uint16_t(uint8_t(kAlphabet[v & 63])) << 8));
  return t;
}
constexpr auto kPairs = make_pair_table();

#if TAVRIN_BASE64_AVX2
// 32 symbols to 24 bytes per step (the vector form of the tables above). Stops before the first
// block that holds a non-symbol; the word-wise loop then meets it and flags it. Answers the
// count of symbols consumed; writes 32 bytes per step, 8 of them beyond the block's output.
__attribute__((target("avx2"))) size_t decode_avx2(const unsigned char* s, size_t symbols,
                                                   uint8_t* out, size_t room) {
  // Validity: a symbol is bad when its low- and high-nibble classes share a bit.
  const __m256i lut_lo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  // Offset from symbol to value by high nibble; "/" shares its nibble with "+" and gets its own.
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                            0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_shuffle =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                       10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  size_t i = 0;
  size_t o = 0;
  while (i + 32 <= symbols && o + 32 <= room) {
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(str, mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i eq_2f = _mm256_cmpeq_epi8(str, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
    str = _mm256_add_epi8(str, roll);
    // Four 6-bit values to one 24-bit value per 32-bit word, then the 3 bytes of each word
    // big-endian and packed together.
    const __m256i pairs = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    words = _mm256_shuffle_epi8(words, pack_shuffle);
    words = _mm256_permutevar8x32_epi32(words, pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), words);
    i += 32;
    o += 24;
  }
  return i;
}

// 24 bytes to 32 symbols per step while 28 bytes can be read. Answers the bytes consumed.
__attribute__((target("avx2"))) size_t encode_avx2(const uint8_t* p, size_t n, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1,
                                          0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16,
                                       0, 0, 65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19,
                                       -16, 0, 0);
  size_t i = 0;
  while (i + 28 <= n) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Each 3 bytes to four 6-bit values, one per byte.
    in = _mm256_shuffle_epi8(in, spread);
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(t1, t3);
    // Value to symbol: add the offset of its range (A-Z, a-z, 0-9, "+", "/").
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(lut, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 3 * 4), symbols);
    i += 24;
  }
  return i;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

inline uint32_t decode_group(const unsigned char* s) {
  return kD0[s[0]] | kD1[s[1]] | kD2[s[2]] | kD3[s[3]];
}

std::string invalid_symbol(uint8_t byte, size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// How the text divides into body and fill, per the order of checks in the header.
struct Shape {
  size_t body;  // symbols before the final run of "="
  size_t fill;  // length of that run
};

Shape shape_of(std::string_view text) {
  size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  return {body, text.size() - body};
}

bool fill_fits(const Shape& s) {
  switch (s.body % 4) {
    case 0: return s.fill == 0;
    case 2: return s.fill == 2;
    case 3: return s.fill == 1;
    default: return false;
  }
}

size_t bytes_of(const Shape& s) {
  const size_t r = s.body % 4;
  return s.body / 4 * 3 + (r == 0 ? 0 : r - 1);
}

// The first non-symbol among the first `body` bytes of `text`, as an error, if any. `text`
// starts `base` characters into the whole text, which the offset counts from.
std::expected<void, std::string> check_symbols(std::string_view text, size_t body, size_t base = 0) {
  for (size_t i = 0; i < body; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (kValues[c] < 0) return std::unexpected(invalid_symbol(c, base + i));
  }
  return {};
}

// The error for a text of `length` characters whose fill does not fit its body and whose body
// holds only symbols (checks 3 and 4 of the header).
std::string fill_error(const Shape& s, size_t length) {
  if (s.body % 4 == 1) {
    if (s.fill == 0) return "Invalid input length: " + std::to_string(length);
    return invalid_symbol('=', s.body);
  }
  return "Invalid padding";
}

// The error for a text whose fill does not fit its body (checks 2 to 4 of the header).
std::string shape_error(std::string_view text, const Shape& s) {
  if (auto symbols = check_symbols(text, s.body); !symbols) return std::move(symbols.error());
  return fill_error(s, text.size());
}

// Decodes a text whose shape fits into out, which has room for `room` bytes (at least the
// decoded size). `text` starts `base` characters into the whole text, which error offsets
// count from.
std::expected<size_t, std::string> decode_body(std::string_view text, const Shape& shape,
                                               uint8_t* out, size_t room, size_t base = 0) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t groups = shape.body / 4;
  uint32_t flags = 0;
  size_t g = 0;
  size_t o = 0;
#if TAVRIN_BASE64_AVX2
  if (have_avx2()) {
    const size_t used = decode_avx2(s, groups * 4, out, room);
    s += used;
    g = used / 4;
    o = g * 3;
  }
#endif
  // Four groups per step, stored as two overlapping 8-byte words while room allows.
  while (g + 4 <= groups && o + 14 <= room) {
    const uint32_t a = decode_group(s);
    const uint32_t b = decode_group(s + 4);
    const uint32_t c = decode_group(s + 8);
    const uint32_t d = decode_group(s + 12);
    flags |= a | b | c | d;
    const uint64_t ab = uint64_t(a) | (uint64_t(b) << 24);
    const uint64_t cd = uint64_t(c) | (uint64_t(d) << 24);
    std::memcpy(out + o, &ab, 8);
    std::memcpy(out + o + 6, &cd, 8);
    s += 16;
    o += 12;
    g += 4;
  }
  for (; g < groups; ++g) {
    const uint32_t a = decode_group(s);
    flags |= a;
    out[o] = uint8_t(a);
    out[o + 1] = uint8_t(a >> 8);
    out[o + 2] = uint8_t(a >> 16);
    s += 4;
    o += 3;
  }
  const size_t rest = shape.body % 4;
  if (rest != 0) {
    // 2 or 3 symbols: the missing ones decode as zero bits.
    uint32_t a = kD0[s[0]] | kD1[s[1]];
    if (rest == 3) a |= kD2[s[2]];
    flags |= a;
    out[o++] = uint8_t(a);
    if (rest == 3) out[o++] = uint8_t(a >> 8);
    if ((flags >> 24) == 0) {
      // The bits that would have gone into the next byte must be zero.
      const uint32_t spill = rest == 2 ? (a >> 8) & 0xFF : (a >> 16) & 0xFF;
      if (spill != 0) {
        const size_t at = shape.body - 1;
        return std::unexpected("Invalid last symbol " + std::to_string(uint8_t(text[at])) +
                               ", offset " + std::to_string(base + at) + ".");
      }
    }
  }
  if ((flags >> 24) != 0) {
    auto symbols = check_symbols(text, shape.body, base);
    return std::unexpected(symbols ? std::string("Invalid symbol") : std::move(symbols.error()));
  }
  return o;
}

}  // namespace

size_t encoded_size(size_t n) { return (n + 2) / 3 * 4; }

void encode(std::span<const uint8_t> in, char* out) {
  const uint8_t* p = in.data();
  size_t n = in.size();
#if TAVRIN_BASE64_AVX2
  if (have_avx2()) {
    const size_t used = encode_avx2(p, n, out);
    p += used;
    n -= used;
    out += used / 3 * 4;
  }
#endif
  // Six bytes to eight symbols per step; the 8-byte load reads two bytes ahead.
  while (n >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    x = __builtin_bswap64(x);
    const uint32_t hi = uint32_t(x >> 40);
    const uint32_t lo = uint32_t(x >> 16) & 0xFFFFFF;
    const uint64_t w = uint64_t(kPairs[hi >> 12]) | (uint64_t(kPairs[hi & 0xFFF]) << 16) |
                       (uint64_t(kPairs[lo >> 12]) << 32) | (uint64_t(kPairs[lo & 0xFFF]) << 48);
    std::memcpy(out, &w, 8);
    p += 6;
    n -= 6;
    out += 8;
  }
  while (n >= 3) {
    const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    const uint32_t w = uint32_t(kPairs[v >> 12]) | (uint32_t(kPairs[v & 0xFFF]) << 16);
    std::memcpy(out, &w, 4);
    p += 3;
    n -= 3;
    out += 4;
  }
  if (n == 1) {
    out[0] = kAlphabet[p[0] >> 2];
    out[1] = kAlphabet[(p[0] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (n == 2) {
    out[0] = kAlphabet[p[0] >> 2];
    out[1] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    out[2] = kAlphabet[(p[1] & 15) << 2];
    out[3] = '=';
  }
}

std::string encode(std::span<const uint8_t> in) {
  std::string text;
  // Reserving first sidesteps a libstdc++ 12 fault that sets the size to the grown capacity.
  const size_t size = encoded_size(in.size());
  text.reserve(size);
  text.resize_and_overwrite(size, [&](char* buf, size_t n) {
    encode(in, buf);
    return n;
  });
  return text;
}

std::expected<size_t, std::string> decoded_size(std::string_view text) {
  const Shape shape = shape_of(text);
  if (!fill_fits(shape)) return std::unexpected(shape_error(text, shape));
  return bytes_of(shape);
}

std::expected<size_t, std::string> decode_into(std::string_view text, uint8_t* out) {
  const Shape shape = shape_of(text);
  if (!fill_fits(shape)) return std::unexpected(shape_error(text, shape));
  return decode_body(text, shape, out, text.size() / 4 * 3);
}

std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text) {
  const Shape shape = shape_of(text);
  if (!fill_fits(shape)) return std::unexpected(shape_error(text, shape));
  std::vector<uint8_t> bytes(bytes_of(shape));
  auto n = decode_body(text, shape, bytes.data(), bytes.size());
  if (!n) return std::unexpected(std::move(n.error()));
  return bytes;
}

std::expected<size_t, std::string> decode_pieces(size_t length, const ReadPiece& read, const TakeBytes& take) {
  if (length == 0) return 0;
  const auto stopped = [] { return std::unexpected(std::string()); };
  // Whole AVX2 blocks and whole groups; the last piece may be longer by a partial group and fill.
  constexpr size_t kPiece = size_t(192) << 10;
  const auto text = std::make_unique_for_overwrite<char[]>(kPiece + 8);
  const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(kPiece / 4 * 3 + 8);

  // The fill: the run of "=" at the very end, read backwards a piece at a time.
  size_t body = length;
  for (;;) {
    const size_t from = body > kPiece ? body - kPiece : 0;
    if (!read(from, std::span<char>(text.get(), body - from))) return stopped();
    size_t kept = body - from;
    while (kept > 0 && text[kept - 1] == '=') --kept;
    body = from + kept;
    if (kept > 0 || from == 0) break;
  }
  const Shape shape{body, length - body};

  if (!fill_fits(shape)) {
    for (size_t at = 0; at < body; at += kPiece) {
      const size_t n = std::min(kPiece, body - at);
      if (!read(at, std::span<char>(text.get(), n))) return stopped();
      if (auto symbols = check_symbols(std::string_view(text.get(), n), n, at); !symbols) {
        return std::unexpected(std::move(symbols.error()));
      }
    }
    return std::unexpected(fill_error(shape, length));
  }

  // Pieces of whole groups while more than a piece of them is left; the last piece then takes
  // the rest of the text, partial group and fill included.
  const size_t groups_end = body / 4 * 4;
  size_t at = 0;
  size_t total = 0;
  for (;;) {
    const bool last = groups_end - at <= kPiece;
    const size_t n = last ? length - at : kPiece;
    if (!read(at, std::span<char>(text.get(), n))) return stopped();
    const Shape piece = last ? Shape{body - at, shape.fill} : Shape{kPiece, 0};
    auto decoded = decode_body(std::string_view(text.get(), n), piece, bytes.get(), n / 4 * 3, at);
    if (!decoded) return decoded;
    if (take && *decoded > 0 && !take(std::span<const uint8_t>(bytes.get(), *decoded))) return stopped();
    total += *decoded;
    if (last) return total;
    at += kPiece;
  }
}

}  // namespace tavrin::platform::base64
