#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Z85, ZeroMQ's base-85 text: every 4 bytes, read as a big-endian number, become 5 characters
// of its alphabet, most significant first.
namespace tavrin::platform {

// Encodes bytes whose count is a multiple of 4 (5 characters for every 4 bytes). Any other
// count is a programming error: throws std::invalid_argument.
std::string z85_encode(std::span<const uint8_t> bytes);

// Decodes a text whose length is a multiple of 5. Fails on a length that is not, on a
// character outside the alphabet (naming it and its offset) and on a group whose value does
// not fit in 32 bits.
std::expected<std::vector<uint8_t>, std::string> z85_decode(std::string_view text);

}  // namespace tavrin::platform
