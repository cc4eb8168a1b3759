// The set "image": images a page makes from RGBA pixels, from PNG or ICO bytes, or from a file,
// for tray icons and menu items.

#include <cerrno>
#include <fstream>

#include "platform/codec/base64.h"
#include "platform/codec/image_decode.h"
#include "platform/commands/page_objects.h"

namespace tavrin::platform::commands {

namespace {

// Bytes as a page hands them in: a list of whole numbers from 0 to 255, or a base64 text.
std::expected<std::vector<uint8_t>, std::string> bytes_argument(const Args& args, std::string_view key,
                                                                 size_t most) {
    // A missing key is refused before anything else is read; the cap `most` comes from the caller,
    // as a pixel count for `new` or the encoded-image cap for `from_bytes`.
    const Json* value = args.find(key);
    if (!value) return std::unexpected(args.error(key, "missing field `" + std::string(key) + "`"));
    const auto too_long = [&](size_t count) {
        return args.error(key, std::to_string(count) + " bytes are more than the " + std::to_string(most) +
                                   " an image may have");
    };
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        auto size = base64::decoded_size(text);
        // The decoded size is checked before decoding, so a base64 text that is too long is
        // refused without building its bytes.
        if (size && *size > most) return std::unexpected(too_long(*size));
        auto bytes = base64::decode(text);
        if (!bytes) return std::unexpected(args.error(key, "the base64 text is malformed: " + bytes.error()));
        return bytes;
    }
    if (!value->is_array()) {
        return std::unexpected(args.error(key, "invalid type: " + std::string(json_type_name(*value)) +
                                                   ", expected a list of bytes or a base64 text"));
    }
    // A list is refused by its length before any item is converted.
    if (value->size() > most) return std::unexpected(too_long(value->size()));
    std::vector<uint8_t> bytes;
    bytes.reserve(value->size());
    for (const Json& item : *value) {
        // Numbers as JSON text gives them, or as a program writes them (signed, or with a point).
        const double number = item.is_number() ? item.get<double>() : -1;
        // Non-numbers become -1 and fail the range test. Because `||` stops early, the cast to
        // uint8_t runs only on values from 0 to 255. Comparing the value with its cast back
        // refuses fractions: 12.5 casts to 12, and 12.0 ≠ 12.5. Values such as 3.0 or 255 pass.
        if (number < 0 || number > 255 || number != double(uint8_t(number))) {
            return std::unexpected(
                args.error(key, "item " + std::to_string(bytes.size()) + " is not a whole number from 0 to 255"));
        }
        bytes.push_back(uint8_t(number));
    }
    return bytes;
}

// Moves the pixels into a new image object. The answer is the bare id number, not an object
// reference. If `make_object` fails, nothing is filed and its error is passed on.
Answer filed_image(CommandCall& call, RgbaPixels pixels) {
    auto made = make_object(call, PageObject::Kind::image, [&](PageObject& image) -> std::expected<void, std::string> {
        image.image.width = pixels.width;
        image.image.height = pixels.height;
        image.image.rgba = std::move(pixels.rgba);
        return {};
    });
    if (!made) return std::unexpected(std::move(made.error()));
    return Json((*made)->rid);
}

Answer new_image(CommandCall& call) {
    auto width = call.args.whole_number("width");
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = call.args.whole_number("height");
    if (!height) return std::unexpected(std::move(height.error()));
    // The size check comes first, so the byte count below is worked out only for dimensions it
    // accepts. Its error is reported against `width`.
    if (auto fits = check_image_size(*width, *height); !fits) {
        return std::unexpected(call.args.error("width", fits.error()));
    }
    // Four bytes per pixel, R, G, B, A: 2×3 pixels take 2·3·4 = 24 bytes.
    const size_t expected = size_t(*width) * size_t(*height) * 4;
    // The cap is the exact count, so a longer input is refused while it is read. A shorter one is
    // caught by the equality test below.
    auto rgba = bytes_argument(call.args, "rgba", expected);
    if (!rgba) return std::unexpected(std::move(rgba.error()));
    if (rgba->size() != expected) {
        return std::unexpected(call.args.error("rgba", std::to_string(rgba->size()) + " bytes for " +
                                                           std::to_string(*width) + "×" + std::to_string(*height) +
                                                           " pixels, which take " + std::to_string(expected)));
    }
    return filed_image(call, RgbaPixels{uint32_t(*width), uint32_t(*height), std::move(*rgba)});
}

Answer from_bytes(CommandCall& call) {
    // The bytes are handed to `decode_image` whole, and its error is reported against the `bytes`
    // key.
    auto bytes = bytes_argument(call.args, "bytes", kMaxEncodedImageBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto pixels = decode_image(*bytes);
    if (!pixels) return std::unexpected(call.args.error("bytes", pixels.error()));
    return filed_image(call, std::move(*pixels));
}

Answer from_path(CommandCall& call) {
    auto path_text = call.args.text("path");
    if (!path_text) return std::unexpected(std::move(path_text.error()));
    const std::filesystem::path path(*path_text);
    // Only absolute paths are opened, so the answer never depends on the process's working folder.
    if (!path.is_absolute()) return std::unexpected(call.args.error("path", "the path is not absolute"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(call.args.error("path", "cannot open " + path.string() + ": " + os_error_text(errno)));
    // One byte more than the cap tells a file that is too long.
    std::vector<uint8_t> bytes(kMaxEncodedImageBytes + 1);
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case. Only
    // the bad bit counts as a read error.
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (in.bad()) return std::unexpected(call.args.error("path", "cannot read " + path.string() + ": " + os_error_text(errno)));
    // `gcount` is how many bytes the read actually got, so the buffer is cut down to the file's
    // length.
    bytes.resize(size_t(in.gcount()));
    auto pixels = decode_image(bytes);
    if (!pixels) return std::unexpected(call.args.error("path", path.string() + ": " + pixels.error()));
    return filed_image(call, std::move(*pixels));
}

// Answers the stored RGBA bytes of the image named by `rid`. Any other kind of object is refused
// by `object_argument`.
Answer rgba(CommandCall& call) {
    auto image = object_argument(call, "rid", {PageObject::Kind::image});
    if (!image) return std::unexpected(std::move(image.error()));
    return Json((*image)->image.rgba);
}

Answer size(CommandCall& call) {
    auto image = object_argument(call, "rid", {PageObject::Kind::image});
    if (!image) return std::unexpected(std::move(image.error()));
    return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
}

// Command names as pages call them, each with its handler; "new" runs `new_image`.
constexpr Command kCommands[] = {
    {"from_bytes", from_bytes}, {"from_path", from_path}, {"new", new_image}, {"rgba", rgba}, {"size", size},
};

}  // namespace

// The set answers to the name "image".
const CommandSet kImageCommands{"image", kCommands};

}  // namespace tavrin::platform::commands
