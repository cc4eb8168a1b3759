// Images pages hand in: any bytes decode to an image within the size cap, with exactly its
// pixels, or to an error text; never a crash or a read outside the input.
#include <cstdlib>

#include "platform/codec/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = tavrin::platform::decode_image(std::span<const uint8_t>(data, size));
  if (image) {
    if (image->width == 0 || image->height == 0) std::abort();
    if (image->width > tavrin::platform::kMaxImageSide || image->height > tavrin::platform::kMaxImageSide) std::abort();
    if (image->rgba.size() != size_t{image->width} * image->height * 4) std::abort();
  } else if (image.error().empty()) {
    std::abort();
  }
  return 0;
}
