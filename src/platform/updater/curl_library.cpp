/*
 * Opens libcurl at run time, binds each function the updater uses, and initialises it globally;
 * load_curl() does this at most once and keeps the result, functions or error text, for every
 * later caller. curl_library() is the unchecked accessor for code that already knows the load
 * worked.
 */
#include "platform/updater/curl_library.h"

#include <dlfcn.h>

#include <cassert>

namespace tavrin::platform {

namespace {

std::expected<CurlLibrary, std::string> open_curl() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected("could not load libcurl: " + std::string(dlerror()));
    CurlLibrary curl{};
    std::string missing;
    // Stores each symbol cast to its member's own pointer type and remembers only the first
    // missing name, so the error names one function even when several are absent.
    auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (!function && missing.empty()) missing = name;
    };
    bind(curl.global_init, "curl_global_init");
    bind(curl.easy_init, "curl_easy_init");
    bind(curl.easy_cleanup, "curl_easy_cleanup");
    bind(curl.easy_setopt, "curl_easy_setopt");
    bind(curl.easy_getinfo, "curl_easy_getinfo");
    bind(curl.easy_strerror, "curl_easy_strerror");
    bind(curl.easy_header, "curl_easy_header");
    bind(curl.multi_init, "curl_multi_init");
    bind(curl.multi_cleanup, "curl_multi_cleanup");
    bind(curl.multi_add_handle, "curl_multi_add_handle");
    bind(curl.multi_remove_handle, "curl_multi_remove_handle");
    bind(curl.multi_perform, "curl_multi_perform");
    bind(curl.multi_poll, "curl_multi_poll");
    bind(curl.multi_wakeup, "curl_multi_wakeup");
    bind(curl.multi_info_read, "curl_multi_info_read");
    // The library stays loaded for the life of the process.
    if (!missing.empty()) return std::unexpected("could not load libcurl: it has no " + missing);
    // Run only after every function is bound, since global_init is itself one of them.
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return std::unexpected(std::string("could not load libcurl: it did not initialise"));
    }
    return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& load_curl() {
    // A function-local static is initialised once even with concurrent callers, so a failed load
    // is never retried.
    static const std::expected<CurlLibrary, std::string> loaded = open_curl();
    return loaded;
}

const CurlLibrary& curl_library() {
    // The assert checks only in builds that keep asserts; elsewhere the precondition goes
    // unchecked.
    assert(load_curl().has_value());
    return *load_curl();
}

}  // namespace tavrin::platform
