#include "platform/toolkit/deferred_backend.h"
#include "platform/toolkit/toolkit_module.h"

// The GTK toolkit module (src/platform/gtk/), placed in the program's read-only data by the
// assembler, so that the executable alone is the whole program.
asm(".section .rodata.tavrin_toolkit_module,\"a\"\n"
    ".balign 64\n"
    ".globl tavrin_toolkit_module_begin\n"
    ".hidden tavrin_toolkit_module_begin\n"
    "tavrin_toolkit_module_begin:\n"
    ".incbin \"" TAVRIN_TOOLKIT_MODULE_FILE "\"\n"
    ".globl tavrin_toolkit_module_end\n"
    ".hidden tavrin_toolkit_module_end\n"
    "tavrin_toolkit_module_end:\n"
    ".previous\n");

extern "C" const unsigned char tavrin_toolkit_module_begin[];
extern "C" const unsigned char tavrin_toolkit_module_end[];

namespace tavrin::platform {

std::unique_ptr<Backend> make_default_backend() {
    return std::make_unique<DeferredBackend>([]() -> std::expected<DeferredBackend::Factory, std::string> {
        auto make = load_toolkit_module({tavrin_toolkit_module_begin, tavrin_toolkit_module_end},
                                        "tavrin_gtk_backend_new");
        if (!make) return std::unexpected(std::move(make.error()));
        return [make = *make] { return std::unique_ptr<Backend>(make()); };
    });
}

}  // namespace tavrin::platform
