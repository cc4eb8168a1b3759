// Draws the program's artwork, an anchor on a dark rounded square, and writes what the build
// needs of it:
//   OUT_SOURCE         C++ source with the 32 × 32 and 512 × 512 pictures as raw RGBA arrays
//   ICON_DIR/NxN.png   PNG icons of 32, 128, 256 and 512 pixels for the desktop entry
//   ICON_DIR/icon.ico  the six-image icon group (32, 16, 24, 48, 64, 256), PNG entries
//
// usage: tavrin_icon_tool OUT_SOURCE ICON_DIR
//
// Every size is drawn afresh from the same outline, so small icons stay sharp. The raw arrays
// and the PNG files are written from the same straight-alpha pixels, and the first image of the
// icon group is read back and compared with the 32-pixel array before anything is written.

#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCanvas = 512;  // the outline is drawn in these units

struct Rgb {
    double r, g, b;
};
constexpr Rgb kBackground{11 / 255.0, 11 / 255.0, 11 / 255.0};
constexpr Rgb kInk{244 / 255.0, 241 / 255.0, 234 / 255.0};

// Straight-alpha RGBA, top row first.
struct Image {
    int size = 0;
    std::vector<uint8_t> rgba;
};

void rounded_square(cairo_t* cr, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -kPi / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, kPi / 2);
    cairo_arc(cr, radius, size - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, radius, radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// One fluke: a barb at the end of an arm, pointing up and outwards. `side` is -1 for the left
// arm, +1 for the right one.
void fluke(cairo_t* cr, double tip_x, double tip_y, double side) {
    cairo_move_to(cr, tip_x + side * 30, tip_y - 70);                // barb point
    cairo_line_to(cr, tip_x + side * 42, tip_y + 14);                // outer base
    cairo_line_to(cr, tip_x - side * 34, tip_y + 4);                 // inner base
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw_anchor(cairo_t* cr) {
    cairo_set_source_rgb(cr, kInk.r, kInk.g, kInk.b);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Ring at the head.
    cairo_set_line_width(cr, 24);
    cairo_new_path(cr);
    cairo_arc(cr, 256, 112, 38, 0, 2 * kPi);
    cairo_stroke(cr);

    // Shank, from the ring down to the crown; it starts inside the ring's stroke.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 34);
    cairo_move_to(cr, 256, 148);
    cairo_line_to(cr, 256, 418);
    cairo_stroke(cr);

    // Stock, the cross bar below the ring.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 30);
    cairo_move_to(cr, 168, 198);
    cairo_line_to(cr, 344, 198);
    cairo_stroke(cr);

    // Arms: the lower part of a circle around the shank, ending in the flukes.
    const double cx = 256, cy = 272, radius = 148;
    const double from = 18 * kPi / 180, to = 162 * kPi / 180;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 32);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, from, to);
    cairo_stroke(cr);

    fluke(cr, cx + radius * std::cos(from), cy + radius * std::sin(from), +1);
    fluke(cr, cx + radius * std::cos(to), cy + radius * std::sin(to), -1);

    // Crown: a round knob where the shank meets the arms.
    cairo_new_path(cr);
    cairo_arc(cr, 256, cy + radius, 26, 0, 2 * kPi);
    cairo_fill(cr);
}

Image draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_scale(cr, size / kCanvas, size / kCanvas);

    cairo_set_source_rgb(cr, kBackground.r, kBackground.g, kBackground.b);
    rounded_square(cr, kCanvas, 112);
    cairo_fill(cr);
    draw_anchor(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is premultiplied, one native-endian word a pixel.
    Image image{size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, data + static_cast<size_t>(y) * stride + x * 4, 4);
            const uint32_t a = pixel >> 24;
            uint8_t* out = &image.rgba[(static_cast<size_t>(y) * size + x) * 4];
            if (a == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            const uint32_t channels[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((channels[c] * 255 + a / 2) / a);
            out[3] = static_cast<uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

std::vector<uint8_t> encode_png(const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.size);
    png.height = static_cast<png_uint_32>(image.size);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    if (!png_image_write_to_memory(&png, nullptr, &length, 0, image.rgba.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG size: ") + png.message);
    }
    std::vector<uint8_t> bytes(length);
    if (!png_image_write_to_memory(&png, bytes.data(), &length, 0, image.rgba.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG encoding: ") + png.message);
    }
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> decode_png(const uint8_t* bytes, size_t length) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, length)) {
        throw std::runtime_error(std::string("PNG reading: ") + png.message);
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG decoding: ") + png.message);
    }
    return rgba;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// An icon group whose entries are whole PNG files, in the order given.
std::vector<uint8_t> build_ico(const std::vector<std::pair<int, std::vector<uint8_t>>>& entries) {
    std::vector<uint8_t> out;
    put16(out, 0);  // reserved
    put16(out, 1);  // type: icon
    put16(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (const auto& [size, png] : entries) {
        out.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
        out.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<uint32_t>(png.size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(png.size());
    }
    for (const auto& entry : entries) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

// The PNG data of the first entry of an icon group.
std::vector<uint8_t> first_ico_image(const std::vector<uint8_t>& ico) {
    auto read32 = [&](size_t at) {
        return static_cast<uint32_t>(ico.at(at)) | static_cast<uint32_t>(ico.at(at + 1)) << 8 |
               static_cast<uint32_t>(ico.at(at + 2)) << 16 | static_cast<uint32_t>(ico.at(at + 3)) << 24;
    };
    const uint32_t length = read32(6 + 8), offset = read32(6 + 12);
    return decode_png(ico.data() + offset, length);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    const auto part = std::filesystem::path(path.string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, path);
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

void append_array(std::string& out, const char* name, const Image& image) {
    out += "alignas(16) const uint8_t ";
    out += name;
    out += "[" + std::to_string(image.rgba.size()) + "] = {\n";
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        out += std::to_string(image.rgba[i]);
        out += (i + 1) % 32 == 0 ? ",\n" : ",";
    }
    out += "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " OUT_SOURCE ICON_DIR\n";
        return 2;
    }
    try {
        const std::filesystem::path source = argv[1], icon_dir = argv[2];
        std::filesystem::create_directories(icon_dir);
        std::filesystem::create_directories(source.parent_path());

        const Image window = draw(32);
        const Image tray = draw(512);

        std::vector<std::pair<int, std::vector<uint8_t>>> ico_entries;
        for (int size : {32, 16, 24, 48, 64, 256}) {
            ico_entries.emplace_back(size, encode_png(size == 32 ? window : draw(size)));
        }
        const std::vector<uint8_t> ico = build_ico(ico_entries);
        if (first_ico_image(ico) != window.rgba) {
            std::cerr << "the icon group's first image differs from the window image\n";
            return 1;
        }

        for (int size : {32, 128, 256, 512}) {
            const Image& image = size == 32 ? window : size == 512 ? tray : draw(size);
            const std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
            write_file(icon_dir / name, encode_png(image));
        }
        write_file(icon_dir / "icon.ico", ico);

        std::string out;
        out += "// Generated by tavrin_icon_tool from the anchor outline; do not edit.\n";
        out += "#include \"settings/artwork.h\"\n\n";
        out += "namespace tavrin::artwork {\n\n";
        append_array(out, "windowImage", window);
        append_array(out, "trayImage", tray);
        out += "}  // namespace tavrin::artwork\n";
        write_file(source, out);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
