#pragma once

// Decoding of the images pages hand in: PNG, and ICO with PNG or bitmap entries. Pixels come
// out as RGBA, 8 bits a channel, not premultiplied, rows top to bottom.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavrin::platform {

// The largest image accepted, in pixels a side, and the most encoded bytes read.
inline constexpr uint32_t kMaxImageSide = 4096;
inline constexpr size_t kMaxEncodedImageBytes = 16 * 1024 * 1024;

struct RgbaPixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Whether a width and height are within the cap; the error says which cap was passed.
std::expected<void, std::string> check_image_size(uint64_t width, uint64_t height);

// Decodes PNG or ICO bytes, told apart by their first bytes. From an ICO, the largest entry
// (then the deepest) is taken. Errors name the format and what is wrong: "not a PNG or ICO
// image", "malformed PNG image: …", "malformed ICO image: …", or the size cap's text.
std::expected<RgbaPixels, std::string> decode_image(std::span<const uint8_t> bytes);

}  // namespace tavrin::platform
