#pragma once

// The placeholder page "/index.html", brotli-compressed at build time and compiled in.

#include <cstdint>
#include <span>

namespace tavrin {

std::span<const uint8_t> compressed_placeholder_page();

}  // namespace tavrin
