/*
 * Tests decode_image on PNGs written through libpng and on ICO files assembled byte by byte, with
 * PNG entries and uncompressed bitmap entries at 32, 24 and 4 bits. ico_of lays out the header and
 * directory, and dib_of builds a bitmap entry from its rows and mask. Both build on put16/put32,
 * which write little-endian. Each good input should decode to the same 2×2 RGBA pixels, top row
 * first. The largest ICO entry must be the one chosen, and each malformed or oversized input must
 * fail with a known error prefix.
 */
#include "platform/codec/image_decode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace tavrin::platform {
namespace {

// A PNG of the pixels, written by libpng.
std::vector<uint8_t> png_of(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    // The simplified libpng API needs `version` set to PNG_IMAGE_VERSION, and it starts from a
    // zeroed struct.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer, this call only stores the needed byte count in `size`. The second call
    // writes the PNG, and `size` is then cut to what was written.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// Low byte first, so 0x0102 is written as 02 01.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// The low half is written first, so 0x11223344 is written as 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// An ICO file of one entry per `data`, each declared as width × width pixels at `bits`.
struct IcoEntry {
    // Written as both the width byte and the height byte of the directory entry. It is only the
    // declared size: one case declares side 0 for a 2×5000 bitmap.
    uint8_t side;
    uint16_t bits;
    std::vector<uint8_t> data;
};
// The header is reserved 0, type 1 and the entry count. Each entry then has a 16-byte directory
// record, and the data blocks follow the directory in entry order.
std::vector<uint8_t> ico_of(const std::vector<IcoEntry>& entries) {
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, uint16_t(entries.size()));
    // The first data block starts after the 6-byte header and all directory records, so one entry
    // puts it at 22 and three entries at 54.
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const auto& e : entries) {
        out.push_back(e.side);
        out.push_back(e.side);
        // Colour count and reserved byte, both zero.
        out.push_back(0);
        out.push_back(0);
        // One plane, then the bit depth, the data size and the data offset.
        put16(out, 1);
        put16(out, e.bits);
        put32(out, uint32_t(e.data.size()));
        put32(out, offset);
        // Each block starts where the previous one ends.
        offset += uint32_t(e.data.size());
    }
    for (const auto& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

// A bitmap entry: the header, `palette` (BGRA words), the rows as given (bottom row first),
// then the mask rows (bottom row first).
std::vector<uint8_t> dib_of(int32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& palette,
                            const std::vector<uint8_t>& rows, const std::vector<uint8_t>& mask) {
    std::vector<uint8_t> out;
    // 40 is the size of the bitmap header.
    put32(out, 40);
    put32(out, uint32_t(width));
    // The height is stored doubled because the bitmap covers both the colour rows and the mask
    // rows, so a 2×2 image declares height 4.
    put32(out, uint32_t(height * 2));
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);  // no compression
    // The image size field is the byte count of the colour rows plus the mask rows.
    put32(out, uint32_t(rows.size() + mask.size()));
    put32(out, 0);
    put32(out, 0);
    // The number of palette words that follow the header. The reserved field that comes next is
    // zero.
    put32(out, uint32_t(palette.size()));
    put32(out, 0);
    for (uint32_t colour : palette) put32(out, colour);
    out.insert(out.end(), rows.begin(), rows.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

// 2 × 2 pixels: red, green / blue, half-transparent white (top row first).
const std::vector<uint8_t> kPixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

TEST(DecodeImage, ReadsPngAndEveryKindOfIcoEntry) {
    // 32-bit rows, bottom up, BGRA, each 8 bytes (already a multiple of 4); the mask is ignored
    // because the pixels carry alpha.
    const std::vector<uint8_t> rows32 = {255, 0, 0, 255, 255, 255, 255, 128, 0, 0, 255, 255, 0, 255, 0, 255};
    // Each mask row is one 1-bit row padded to 4 bytes, with the left pixel in the top bit. 0xc0
    // marks both pixels of a row, and the test expects that marking to have no effect because
    // 32-bit pixels carry alpha.
    const std::vector<uint8_t> mask2 = {0xc0, 0, 0, 0, 0xc0, 0, 0, 0};
    // 24-bit: no alpha; the mask makes the bottom right pixel transparent. Rows of 6 bytes
    // padded to 8.
    const std::vector<uint8_t> rows24 = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    // The first mask row is the bottom row, and 0x40 marks its second pixel, so the bottom-right
    // pixel comes out with alpha 0.
    const std::vector<uint8_t> mask24 = {0x40, 0, 0, 0, 0x00, 0, 0, 0};
    // 4-bit: palette indexes 1, 2 / 3, 0 (top row first); rows padded to 4 bytes.
    const std::vector<uint32_t> palette = {0x00ffffff, 0x00ff0000, 0x0000ff00, 0x000000ff};
    // The high nibble is the left pixel. The bottom row 0x30 gives indexes 3, 0 (blue, white) and
    // the top row 0x12 gives 1, 2 (red, green). A word such as 0x00ff0000 lands as bytes B=0, G=0,
    // R=255, so it is red. The palette words carry alpha 0, yet the expected alpha is 255.
    const std::vector<uint8_t> rows4 = {0x30, 0, 0, 0, 0x12, 0, 0, 0};
    const std::vector<uint8_t> opaque_mask = {0, 0, 0, 0, 0, 0, 0, 0};

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> rgba;
    };
    const Case cases[] = {
        {"png", png_of(2, 2, kPixels), kPixels},
        {"ico with a png entry", ico_of({{2, 32, png_of(2, 2, kPixels)}}), kPixels},
        {"ico 32-bit", ico_of({{2, 32, dib_of(2, 2, 32, {}, rows32, mask2)}}), kPixels},
        {"ico 32-bit without a mask", ico_of({{2, 32, dib_of(2, 2, 32, {}, rows32, {})}}), kPixels},
        {"ico 24-bit with a mask", ico_of({{2, 24, dib_of(2, 2, 24, {}, rows24, mask24)}}),
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0}},
        {"ico 4-bit palette", ico_of({{2, 4, dib_of(2, 2, 4, palette, rows4, opaque_mask)}}),
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.bytes);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 2u);
        EXPECT_EQ(image->rgba, c.rgba);
    }
}

// The entries are declared 2, 4 and 1 pixels wide, and the 4×4 one, filled with 7s, must win even
// though it is neither first nor last.
TEST(DecodeImage, TakesTheLargestIcoEntry) {
    std::vector<uint8_t> big(4 * 4 * 4, 7);
    auto image = decode_image(ico_of({{2, 32, png_of(2, 2, kPixels)}, {4, 32, png_of(4, 4, big)}, {1, 32, png_of(1, 1, {1, 2, 3, 4})}}));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->rgba, big);
}

TEST(DecodeImage, RefusesMalformedAndOversizedInput) {
    std::vector<uint8_t> png = png_of(2, 2, kPixels);
    // The first half of a valid PNG.
    std::vector<uint8_t> cut(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
    std::vector<uint8_t> bad_crc = png;
    // Flips one byte twenty bytes before the end of the PNG.
    bad_crc[bad_crc.size() - 20] ^= 0xff;  // inside the image data
    // One row of 4097 pixels, one wider than the 4096 cap.
    std::vector<uint8_t> wide_row(4097 * 4, 0);
    std::vector<uint8_t> ico_outside = ico_of({{2, 32, png}});
    // Byte 18 is the low byte of the first entry's data offset, found at 6 header bytes plus 12
    // bytes into the record. Setting it turns offset 22 into 255.
    ico_outside[6 + 12] = 0xff;  // the entry's offset points past the end
    const std::vector<uint8_t> rows = {0, 0, 0, 0, 0, 0, 0, 0};

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error_start;
    };
    // "ico without entries" declares count 0. "ico directory cut short" declares 2 entries but has
    // only 3 bytes after the header. The last case is one byte over kMaxEncodedImageBytes, which
    // puts the cap at 16777216 bytes.
    const Case cases[] = {
        {"empty", {}, "not a PNG or ICO image"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a PNG or ICO image"},
        {"png cut short", cut, "malformed PNG image: "},
        {"png with a broken checksum", bad_crc, "malformed PNG image: "},
        {"png wider than the cap", png_of(4097, 1, wide_row), "the image is 4097×1 pixels; at most 4096×4096"},
        {"ico without entries", {0, 0, 1, 0, 0, 0}, "malformed ICO image: it holds no image"},
        {"ico directory cut short", {0, 0, 1, 0, 2, 0, 1, 2, 3}, "malformed ICO image: the directory is cut short"},
        {"ico entry outside the file", ico_outside, "malformed ICO image: an entry lies outside the file"},
        {"ico 16-bit", ico_of({{2, 16, dib_of(2, 2, 16, {}, rows, rows)}}), "malformed ICO image: 16 bits"},
        {"ico pixels cut short", ico_of({{2, 32, dib_of(2, 2, 32, {}, {1, 2, 3}, {})}}),
         "malformed ICO image: the pixels are cut short"},
        {"ico palette index past the palette", ico_of({{2, 4, dib_of(2, 2, 4, {0, 0}, {0x55, 0, 0, 0, 0x55, 0, 0, 0}, rows)}}),
         "malformed ICO image: a pixel names a colour"},
        {"ico bitmap too tall", ico_of({{0, 32, dib_of(2, 5000, 32, {}, {}, {})}}), "the image is 2×5000 pixels"},
        {"more bytes than the cap", std::vector<uint8_t>(kMaxEncodedImageBytes + 1, 0), "the image is 16777217 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.bytes);
        ASSERT_FALSE(image);
        // Only the start of the error text is compared, so whatever detail follows it may vary.
        EXPECT_TRUE(image.error().starts_with(c.error_start)) << image.error();
    }
}

}  // namespace
}  // namespace tavrin::platform
