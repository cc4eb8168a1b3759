#pragma once

// Keeps the program's loads of a web view from being undone by the failure of an earlier load.
// Two orders are not kept by WebKit: the failure of a load the program has just replaced can
// reach the UI after the new request (and WebKit's error page would then take the new load's
// place), and an error page asked for before the new request can commit after it, silently
// ending the new load.

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace tavrin::platform::gtk {

// The state of one web view; GTK-free so that the decisions can be tested alone.
class LoadOrder {
public:
    // The program starts a load of `url`; `under_way` is the address of a load in progress that
    // the program did not start ("" when none).
    void requested(std::string url, std::string_view under_way) {
        if (!requested_.empty()) {
            replaced_ = std::move(requested_);
        } else if (!under_way.empty()) {
            replaced_ = std::string(under_way);
        }
        requested_ = std::move(url);
    }

    // A load of `uri` failed, with an error for which WebKit shows a page: whether to let it.
    // Not for the failure of a load the program has replaced by another address since.
    bool may_show_error_page(std::string_view uri) {
        if (!replaced_.empty() && same_address(uri, replaced_) && !same_address(uri, requested_)) {
            replaced_.clear();
            return false;
        }
        error_page_ = std::string(uri);
        requested_.clear();
        replaced_.clear();
        return true;
    }

    // A load committed at `uri`. When that is an error page which took the place of a load the
    // program asked for after the failure, the address of that load, to be started again.
    std::optional<std::string> committed(std::string_view uri) {
        std::optional<std::string> again;
        if (!error_page_.empty() && !requested_.empty() && same_address(uri, error_page_)) again = requested_;
        requested_.clear();
        replaced_.clear();
        error_page_.clear();
        return again;
    }

    // Whether two addresses name one document (fragments aside).
    static bool same_address(std::string_view a, std::string_view b) {
        auto x = url::parse(a), y = url::parse(b);
        return x && y ? x->href(true) == y->href(true) : a == b;
    }

private:
    std::string requested_;   // the program's last load, until a load commits or fails
    std::string replaced_;    // the load that request replaced while it was under way
    std::string error_page_;  // the failure whose error page WebKit is loading
};

}  // namespace tavrin::platform::gtk
