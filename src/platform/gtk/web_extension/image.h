#pragma once

#include <span>

namespace tavrin::platform::gtk {

// The bytes of the web-process extension module this program was built with.
std::span<const unsigned char> web_extension_image();

}  // namespace tavrin::platform::gtk
