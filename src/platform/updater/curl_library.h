#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace tavrin::platform {

// The libcurl functions the updater calls. The library is loaded when the first transfer
// starts, not with the program: most starts make no transfer, and every library loaded with the
// program makes the display toolkit's own loading slower.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_header) easy_header;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
};

// Loads and initialises libcurl once; later calls answer what the first found.
const std::expected<CurlLibrary, std::string>& load_curl();

// The loaded library; only after load_curl() has succeeded.
const CurlLibrary& curl_library();

}  // namespace tavrin::platform
