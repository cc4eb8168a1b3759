/*
 * Defines the backend seam's out-of-line helpers: an owned copy of an image's pixels, the
 * missing-window error text, and a shortcut's display text.
 */
#include "platform/core/backend.h"

namespace tavrin::platform {

OwnedImage OwnedImage::copy_of(const RgbaImage& image) {
    return OwnedImage{image.width, image.height, std::vector<uint8_t>(image.rgba.begin(), image.rgba.end())};
}

std::string no_window_text(std::string_view label) { return "window not found: " + std::string(label); }

std::string Shortcut::text() const {
    // Modifiers always come in the order Ctrl, Alt, Shift, Super, so the text is stable.
    std::string out;
    if (modifiers.control) out += "Ctrl+";
    if (modifiers.alt) out += "Alt+";
    if (modifiers.shift) out += "Shift+";
    if (modifiers.super) out += "Super+";
    switch (key) {
        case Key::n:
            out += 'N';
            break;
        case Key::space:
            out += "Space";
            break;
        default:
            // The digits follow digit0 in the enum, so digit5 gives '0' + 5 = '5'.
            out += static_cast<char>('0' + (static_cast<int>(key) - static_cast<int>(Key::digit0)));
            break;
    }
    return out;
}

}  // namespace tavrin::platform
