/*
 * Loads a toolkit module straight from bytes in memory: they go into an anonymous memory file, the
 * dynamic linker opens that file through its /proc path, and the named entry is looked up in the
 * result. Every failure returns a text with the same prefix.
 */
#include "platform/toolkit/toolkit_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/app.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_all.h"

namespace tavrin::platform {

std::expected<BackendFactory, std::string> load_toolkit_module(std::span<const unsigned char> image, const char* entry) {
    // MFD_CLOEXEC keeps the descriptor from passing to programs this process executes.
    UniqueFd fd(memfd_create("tavrin-toolkit", MFD_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("cannot load the display toolkit: " + os_error_text(errno));
    if (const int error = write_all(fd.get(), image.data(), image.size())) {
        return std::unexpected("cannot load the display toolkit: " + os_error_text(error));
    }
    // dlopen needs a path; this one names this process's open memory file.
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    // Resolved at once, so that a module that does not fit the program fails here and not
    // at its first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::unexpected("cannot load the display toolkit: " + std::string(dlerror()));
    // dlsym gives null for an absent symbol, reported as a missing entry.
    auto make = reinterpret_cast<BackendFactory>(dlsym(module, entry));
    if (!make) return std::unexpected("cannot load the display toolkit: the module has no " + std::string(entry));
    return make;
}

}  // namespace tavrin::platform
