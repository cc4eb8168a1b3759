/*
 * Supplies the default backend: a DeferredBackend whose preparation, run on its own thread, loads
 * the GTK module embedded in the program and finds its creating function.
 */
#include "platform/core/embedded_file.h"
#include "platform/toolkit/deferred_backend.h"
#include "platform/toolkit/toolkit_module.h"

// The GTK toolkit module (src/platform/gtk/).
TAVRIN_EMBED_FILE(tavrin_toolkit_module, TAVRIN_TOOLKIT_MODULE_FILE);

namespace tavrin::platform {

std::unique_ptr<Backend> make_default_backend() {
    return std::make_unique<DeferredBackend>([]() -> std::expected<DeferredBackend::Factory, std::string> {
        auto make = load_toolkit_module({tavrin_toolkit_module_begin, tavrin_toolkit_module_end},
                                        "tavrin_gtk_backend_new");
        if (!make) return std::unexpected(std::move(make.error()));
        // The raw Backend pointer the module's function returns is owned by a unique_ptr from here
        // on.
        return [make = *make] { return std::unique_ptr<Backend>(make()); };
    });
}

}  // namespace tavrin::platform
