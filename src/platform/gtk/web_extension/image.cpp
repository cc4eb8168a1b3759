#include "platform/gtk/web_extension/image.h"

#include "platform/core/embedded_file.h"

// The web-process module this program was built with.
TAVRIN_EMBED_FILE(tavrin_web_extension, TAVRIN_WEB_EXTENSION_FILE);

namespace tavrin::platform::gtk {

std::span<const unsigned char> web_extension_image() {
    return {tavrin_web_extension_begin, tavrin_web_extension_end};
}

}  // namespace tavrin::platform::gtk
