/*
 * Turns PNG or ICO bytes into top-down RGBA pixels. decode_image caps the encoded size, then tells
 * the format from the first bytes. PNG goes to libpng's simplified reader, which converts the
 * stored colour type to RGBA. ICO goes to decode_ico, which picks one directory entry and decodes
 * its data either as a PNG, through the same decode_png, or as a device-independent bitmap. Both
 * paths call check_image_size on the declared dimensions before the pixel buffer is sized, so the
 * side cap bounds the pixel buffer each path allocates.
 */
#include "platform/codec/image_decode.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace tavrin::platform {

namespace {

// The fixed eight bytes a PNG stream opens with; an ICO entry whose data starts with them is
// decoded as PNG.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool starts_with_png(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// Little-endian reads, as ICO and bitmap headers store their fields; the caller must make sure at
// + 1 or at + 3 lies inside b.
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::unexpected<std::string> ico_error(std::string_view what) {
    return std::unexpected("malformed ICO image: " + std::string(what));
}

std::expected<RgbaPixels, std::string> decode_png(std::span<const uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::unexpected("malformed PNG image: " + std::string(image.message));
    }
    // Only the header has been read so far, so an oversize image is refused before its buffer is
    // allocated; from here on each failing return releases the image with png_image_free.
    if (auto fits = check_image_size(image.width, image.height); !fits) {
        png_image_free(&image);
        return std::unexpected(std::move(fits.error()));
    }
    // Setting the format after the header is read asks libpng to convert the stored pixels to
    // 8-bit RGBA, so PNG_IMAGE_SIZE comes to width × height × 4.
    image.format = PNG_FORMAT_RGBA;
    RgbaPixels out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 has libpng lay the rows out packed and top to bottom, as RgbaPixels
    // expects.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected("malformed PNG image: " + message);
    }
    return out;
}

// A device-independent bitmap as ICO entries hold it: the header, a palette for up to 8 bits a
// pixel, the colour rows bottom up, then the 1-bit transparency mask of the same height.
std::expected<RgbaPixels, std::string> decode_ico_bitmap(std::span<const uint8_t> dib) {
    // 40 bytes is the smallest header whose fields are read below; a larger header_size is skipped
    // over whole, and the palette starts right after it.
    if (dib.size() < 40) return ico_error("the bitmap header is cut short");
    const uint32_t header_size = u32(dib, 0);
    const auto raw_width = int32_t(u32(dib, 4));
    const auto raw_height = int32_t(u32(dib, 8));
    const uint16_t bits = u16(dib, 14);
    const uint32_t compression = u32(dib, 16);
    const uint32_t colours_used = u32(dib, 32);
    if (header_size < 40 || header_size > dib.size()) return ico_error("the bitmap header size is wrong");
    // The stored height covers the colour rows and the mask together, so it must be even: a 16×16
    // icon stores 32. Negative heights are refused as well.
    if (raw_width <= 0 || raw_height <= 0 || raw_height % 2 != 0) return ico_error("the bitmap size is wrong");
    if (compression != 0) return ico_error("compressed bitmaps are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return ico_error(std::to_string(bits) + " bits a pixel are not supported");
    }
    const uint32_t width = uint32_t(raw_width), height = uint32_t(raw_height) / 2;
    if (auto fits = check_image_size(width, height); !fits) return std::unexpected(std::move(fits.error()));

    size_t at = header_size;
    std::vector<uint32_t> palette;
    if (bits <= 8) {
        // A colours_used of 0 means a full palette: 16 entries at 4 bits, 256 at 8.
        const uint32_t entries = colours_used ? colours_used : (1u << bits);
        if (entries > (1u << bits)) return ico_error("the palette is too long");
        if (dib.size() - at < size_t{entries} * 4) return ico_error("the palette is cut short");
        // Each entry holds blue, green, red and a spare byte; read little-endian, blue lands in
        // the low byte, which is how the palette lookup below unpacks it.
        for (uint32_t i = 0; i < entries; ++i) palette.push_back(u32(dib, at + size_t{i} * 4));
        at += size_t{entries} * 4;
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 4 bits take (20 + 31) / 32 × 4 = 4
    // bytes, and at 24 bits (120 + 31) / 32 × 4 = 16.
    const size_t stride = (size_t{width} * bits + 31) / 32 * 4;
    const size_t mask_stride = (size_t{width} + 31) / 32 * 4;
    // at never passes dib.size() here, so the subtraction cannot wrap.
    if (dib.size() - at < stride * height) return ico_error("the pixels are cut short");
    const std::span<const uint8_t> pixels = dib.subspan(at, stride * height);
    at += stride * height;
    // 32-bit entries carry their own alpha and may leave the mask out.
    const bool has_mask = dib.size() - at >= mask_stride * height;
    if (!has_mask && bits != 32) return ico_error("the transparency mask is cut short");
    const std::span<const uint8_t> mask = has_mask ? dib.subspan(at, mask_stride * height) : std::span<const uint8_t>();

    RgbaPixels out;
    out.width = width;
    out.height = height;
    out.rgba.resize(size_t{width} * height * 4);
    bool any_alpha = false;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stored bottom up, so output row y reads stored row height − 1 − y.
        const uint8_t* row = pixels.data() + size_t{height - 1 - y} * stride;
        uint8_t* dst = out.rgba.data() + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x, dst += 4) {
            uint8_t b = 0, g = 0, r = 0, a = 255;
            if (bits == 32 || bits == 24) {
                const uint8_t* p = row + size_t{x} * (bits / 8);
                b = p[0], g = p[1], r = p[2];
                if (bits == 32) {
                    a = p[3];
                    // any_alpha records whether any 32-bit pixel has a non-zero alpha; when none
                    // has, the mask decides transparency below.
                    any_alpha = any_alpha || a != 0;
                }
            } else {
                const size_t bit = size_t{x} * bits;
                // Indices are packed from the high bits down: at 4 bits, x = 2 gives bit 8 and
                // takes the high nibble of row[1], and x = 3 gives bit 12 and its low nibble.
                const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // With a palette shorter than 2^bits, a packed index can point past it; the whole
                // decode then fails.
                if (index >= palette.size()) return ico_error("a pixel names a colour the palette does not have");
                const uint32_t colour = palette[index];
                b = uint8_t(colour), g = uint8_t(colour >> 8), r = uint8_t(colour >> 16);
            }
            dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
        }
    }
    // Without alpha of its own, a pixel is transparent where its mask bit is set.
    if (has_mask && (bits != 32 || !any_alpha)) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = mask.data() + size_t{height - 1 - y} * mask_stride;
            for (uint32_t x = 0; x < width; ++x) {
                // Mask bits run from the most significant bit of each byte, one per pixel.
                const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
                out.rgba[(size_t{y} * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return out;
}

std::expected<RgbaPixels, std::string> decode_ico(std::span<const uint8_t> bytes) {
    if (bytes.size() < 6) return ico_error("the header is cut short");
    const uint16_t count = u16(bytes, 4);
    if (count == 0) return ico_error("it holds no image");
    if (bytes.size() < 6 + size_t{count} * 16) return ico_error("the directory is cut short");
    size_t best = 0;
    uint64_t best_area = 0;
    uint16_t best_bits = 0;
    // Picks the entry with the most pixels, and among equal areas the most bits a pixel; a full
    // tie keeps the earlier entry. A width or height byte of 0 stands for 256, so a 0×0 entry
    // beats a 48×48 one. Only the chosen entry's data is checked, and its own header, not the
    // directory, gives the decoded size.
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + i * 16;
        const uint64_t w = bytes[entry] ? bytes[entry] : 256, h = bytes[entry + 1] ? bytes[entry + 1] : 256;
        const uint16_t bits = u16(bytes, entry + 6);
        if (w * h > best_area || (w * h == best_area && bits > best_bits)) {
            best = entry, best_area = w * h, best_bits = bits;
        }
    }
    const uint32_t size = u32(bytes, best + 8), offset = u32(bytes, best + 12);
    // Comparing offset first keeps bytes.size() − offset from wrapping; an empty entry is refused
    // too.
    if (offset > bytes.size() || size > bytes.size() - offset || size == 0) {
        return ico_error("an entry lies outside the file");
    }
    const std::span<const uint8_t> data = bytes.subspan(offset, size);
    if (starts_with_png(data)) return decode_png(data);
    return decode_ico_bitmap(data);
}

}  // namespace

std::expected<void, std::string> check_image_size(uint64_t width, uint64_t height) {
    // 64-bit sides let callers pass raw header values without truncation; a zero side is refused
    // before the cap is looked at.
    if (width == 0 || height == 0) return std::unexpected(std::string("the image has no pixels"));
    if (width > kMaxImageSide || height > kMaxImageSide) {
        return std::unexpected("the image is " + std::to_string(width) + "×" + std::to_string(height) +
                               " pixels; at most " + std::to_string(kMaxImageSide) + "×" +
                               std::to_string(kMaxImageSide) + " are taken");
    }
    return {};
}

std::expected<RgbaPixels, std::string> decode_image(std::span<const uint8_t> bytes) {
    // The encoded size is checked before any parsing, so neither decoder is handed more than
    // kMaxEncodedImageBytes.
    if (bytes.size() > kMaxEncodedImageBytes) {
        return std::unexpected("the image is " + std::to_string(bytes.size()) + " bytes; at most " +
                               std::to_string(kMaxEncodedImageBytes) + " are taken");
    }
    if (starts_with_png(bytes)) return decode_png(bytes);
    // ICO: reserved 0, then type 1 (icon) or 2 (cursor).
    if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0) {
        return decode_ico(bytes);
    }
    return std::unexpected(std::string("not a PNG or ICO image"));
}

}  // namespace tavrin::platform
