#pragma once

// Owning handles for GLib objects and buffers, so no code here unrefs by hand.

#include <glib-object.h>

#include <memory>
#include <string>

namespace tavrin::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Owns one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a `_new` result).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference and owns it.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GVariantUnref {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};

// Owns one reference of a GVariant (a `_get_child_value` result).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a g_malloc'd buffer (a gchar* result).
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The message of a GError, the text above the seam shows; "unknown error" for none.
inline std::string error_text(const GError* error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace tavrin::platform::gtk
