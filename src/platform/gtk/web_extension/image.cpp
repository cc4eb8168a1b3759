#include "platform/gtk/web_extension/image.h"

// The module file, placed in the program's read-only data by the assembler, so that the
// executable alone is the whole program.
asm(".section .rodata.tavrin_web_extension,\"a\"\n"
    ".balign 64\n"
    ".globl tavrin_web_extension_begin\n"
    ".hidden tavrin_web_extension_begin\n"
    "tavrin_web_extension_begin:\n"
    ".incbin \"" TAVRIN_WEB_EXTENSION_FILE "\"\n"
    ".globl tavrin_web_extension_end\n"
    ".hidden tavrin_web_extension_end\n"
    "tavrin_web_extension_end:\n"
    ".previous\n");

extern "C" const unsigned char tavrin_web_extension_begin[];
extern "C" const unsigned char tavrin_web_extension_end[];

namespace tavrin::platform::gtk {

std::span<const unsigned char> web_extension_image() {
    return {tavrin_web_extension_begin, tavrin_web_extension_end};
}

}  // namespace tavrin::platform::gtk
