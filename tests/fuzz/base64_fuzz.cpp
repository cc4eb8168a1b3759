// Base64: the decoder accepts exactly the texts the encoder writes, and every form of the
// decoder agrees on the answer, decoding piece by piece included.
#include <cstdlib>
#include <cstring>

#include "platform/codec/base64.h"

namespace b64 = tavrin::platform::base64;

// decode_pieces answers what decode answers, bytes included.
void check_pieces(const std::string& text) {
  auto whole = b64::decode(text);
  std::vector<uint8_t> bytes;
  auto size = b64::decode_pieces(
      text.size(),
      [&](size_t offset, std::span<char> out) {
        std::memcpy(out.data(), text.data() + offset, out.size());
        return true;
      },
      [&](std::span<const uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
      });
  if (bool(whole) != bool(size)) std::abort();
  if (whole && (*size != whole->size() || bytes != *whole)) std::abort();
  if (!whole && size.error() != whole.error()) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = b64::decode(text);
  auto sized = b64::decoded_size(text);
  std::vector<uint8_t> room(size / 4 * 3);
  auto into = b64::decode_into(text, room.data());
  if (decoded) {
    if (b64::encode(*decoded) != text) std::abort();  // accepted but not canonical
    if (!sized || *sized != decoded->size()) std::abort();
    if (!into || *into != decoded->size()) std::abort();
    if (!decoded->empty() && std::memcmp(room.data(), decoded->data(), decoded->size()) != 0)
      std::abort();
  } else {
    if (into || into.error() != decoded.error()) std::abort();
    // decoded_size may pass a text whose symbols are bad, but its errors are decode's.
    if (!sized && sized.error() != decoded.error()) std::abort();
  }
  // Alone, and (for one input in eight: it is slow) after a run of symbols that puts it across
  // the border of the first piece.
  check_pieces(std::string(text));
  if (size % 8 == 5) check_pieces(std::string((size_t(192) << 10) - 4 * (size % 3), 'Q') + std::string(text));

  // The input as bytes round-trips.
  const std::span<const uint8_t> bytes(data, size);
  const std::string encoded = b64::encode(bytes);
  if (encoded.size() != b64::encoded_size(size)) std::abort();
  auto back = b64::decode(encoded);
  if (!back || *back != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
  return 0;
}
