#pragma once

// The program's picture, an anchor on a dark rounded square, drawn at build time and compiled in
// as raw pixels: four bytes a pixel (red, green, blue, straight alpha), rows top to bottom.

#include <cstddef>
#include <cstdint>

namespace tavrin::artwork {

inline constexpr uint32_t kWindowImageSize = 32;
inline constexpr uint32_t kTrayImageSize = 512;

// The first image of the executable's icon group, pixel for pixel.
extern const uint8_t windowImage[kWindowImageSize * kWindowImageSize * 4];
// The picture of the tray entry.
extern const uint8_t trayImage[kTrayImageSize * kTrayImageSize * 4];

}  // namespace tavrin::artwork
