/*
 * Encodes and decodes Z85 text using the 85-symbol alphabet below, with kValues as its reverse
 * lookup built at compile time. Encoding packs every 4 bytes, big-endian, into a 32-bit number and
 * writes its five base-85 digits. Decoding reverses this group by group, checking every symbol and
 * the value of each group.
 */
#include "platform/codec/z85.h"

#include <array>
#include <stdexcept>

#include "platform/codec/symbol_values.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Bytes outside kAlphabet map to -1, which z85_decode tests for.
constexpr auto kValues = codec_detail::symbol_values(kAlphabet);

}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0)
    throw std::invalid_argument("z85_encode: byte count " + std::to_string(bytes.size()) +
                                " is not a multiple of 4");
  std::string text(bytes.size() / 4 * 5, '\0');
  char* out = text.data();
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) |
                 (uint32_t(bytes[i + 2]) << 8) | bytes[i + 3];
    // Digits are filled from the group's last position back, so the most significant digit comes
    // first: the value 85 becomes "00010".
    for (int k = 4; k >= 0; --k) {
      out[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out += 5;
  }
  return text;
}

std::expected<std::vector<uint8_t>, std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0)
    return std::unexpected("Z85 text length " + std::to_string(text.size()) +
                           " is not a multiple of 5");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (size_t i = 0; i < text.size(); i += 5) {
    // The accumulator is 64-bit because five digits can reach 85^5 - 1 = 4437053124, which is
    // above 2^32 - 1 and would wrap in 32 bits.
    uint64_t v = 0;
    for (size_t k = 0; k < 5; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      const int8_t d = kValues[c];
      if (d < 0)
        return std::unexpected("invalid Z85 symbol " + std::to_string(c) + " at offset " +
                               std::to_string(i + k));
      v = v * 85 + uint64_t(d);
    }
    if (v > 0xFFFFFFFFu)
      return std::unexpected("Z85 group at offset " + std::to_string(i) +
                             " does not fit in 32 bits");
    bytes.push_back(uint8_t(v >> 24));
    bytes.push_back(uint8_t(v >> 16));
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
  }
  return bytes;
}

}  // namespace tavrin::platform
