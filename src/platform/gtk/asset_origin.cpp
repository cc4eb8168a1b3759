/*
 * Serves the program's assets on the custom scheme. register_asset_origin gives WebKit a handler
 * that turns each request into a path. The handler passes that path to the AssetServer when the
 * host is the asset origin, and to not_found otherwise. respond then turns the ServedAsset into a
 * scheme response with its type and a no-store header.
 */
#include "platform/gtk/asset_origin.h"

#include <libsoup/soup.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace tavrin::platform::gtk {
namespace {

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return nullptr;
    }
}

// Guesses the type from the name when the server named none.
std::string mime_type_of(std::string_view path, const std::string& given) {
    // A type named by the server wins; otherwise the file name's ending decides, and any other
    // ending gets application/octet-stream.
    if (!given.empty()) return given;
    auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends_with(".html") || ends_with(".htm")) return "text/html; charset=utf-8";
    if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, ServedAsset asset, std::string_view path) {
    // The body moves to the heap so GBytes can wrap it without copying; the free function deletes
    // it when the last reference goes.
    auto* body = new std::vector<uint8_t>(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); },
                                               body);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    const auto size = gint64(g_bytes_get_size(bytes));
    // The stream keeps its own reference, so the body outlives this one; the size is read before
    // it is dropped.
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), guint(asset.status), reason_phrase(asset.status));
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type_of(path, asset.mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

ServedAsset not_found() {
    ServedAsset asset;
    asset.status = 404;
    asset.mime_type = "text/plain; charset=utf-8";
    const std::string_view text = "not found";
    asset.body.assign(text.begin(), text.end());
    return asset;
}

}  // namespace

void register_asset_origin(WebKitWebContext* context, AssetServer serve) {
    // This copy belongs to the scheme registration, and the destroy function passed last deletes
    // it.
    auto* server = new AssetServer(std::move(serve));
    webkit_web_context_register_uri_scheme(
        context, kAssetScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) {
            auto& serve = *static_cast<AssetServer*>(data);
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            const char* raw_path = webkit_uri_scheme_request_get_path(request);
            // A missing or empty path counts as the root, and the root serves "/index.html".
            std::string path = raw_path && *raw_path ? raw_path : "/";
            if (path == "/") path = "/index.html";
            // Requests that name another host get the 404 answer instead of the asset.
            const bool own_host = uri && is_asset_origin_url(uri);
            respond(request, own_host ? serve(path) : not_found(), path);
        },
        server, +[](gpointer data) { delete static_cast<AssetServer*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

std::string asset_url(std::string_view path) {
    std::string url(kAssetOrigin);
    if (!path.starts_with('/')) url += '/';
    url += path;
    return url;
}

bool is_asset_origin_url(std::string_view uri) {
    if (!uri.starts_with(kAssetOrigin)) return false;
    const std::string_view rest = uri.substr(kAssetOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace tavrin::platform::gtk
