#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin::platform::codec_detail {

// For each byte, its index in the alphabet, or -1 when the byte is not a symbol of it.
constexpr std::array<int8_t, 256> symbol_values(std::string_view alphabet) {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) v[static_cast<uint8_t>(alphabet[i])] = int8_t(i);
  return v;
}

}  // namespace tavrin::platform::codec_detail
