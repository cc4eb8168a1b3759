#pragma once

// How page calls travel between a web view's top frame and the program. The bridge script
// holds the page half, the backend the program half; the transport knows nothing of keys,
// permissions or commands, so a faster one can replace it behind this interface.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/long_text.h"

namespace tavrin::platform::gtk {

// One page call as the transport received it, before any check.
struct TransportCall {
    uint64_t stream = 0;     // the page's stream, and the call's number in it
    uint64_t number = 0;
    std::string key;
    std::string command;
    ArgsText args;           // JSON text of the arguments, unread; long strings are null here
    // The long top-level string members of the arguments object (name, UTF-8 text), carried
    // as they are: no JSON escaping on either side, no copy on this one.
    std::vector<std::pair<std::string, LongText>> long_strings;
    ReplyFn reply;           // answers the page exactly once; loop thread only
    // For a call that came on a web view's socket: the address of the document that made it,
    // as the web process says.
    std::optional<std::string> document;
    // Set for a call that came numbered but could not be read: when its turn comes it is
    // answered with this error, and the calls after it go on.
    std::optional<std::string> failure;
};

class BridgeTransport {
public:
    // Takes a call, in turn.
    using CallSink = std::function<void(TransportCall)>;
    // Whether `document`, as a socket call names it, is of the web view's committed document's
    // scheme, host and port.
    using DocumentCheck = std::function<bool(const std::string& document)>;
    virtual ~BridgeTransport() = default;

    // JavaScript run inside the bridge script's scope at document start, before any page
    // script. It defines `send(key, command, argsText, longNames, longValues)`: a Promise of
    // the answer, the value of its JSON text (undefined when the program answered nothing),
    // rejected with the error text.
    virtual std::string page_script() const = 0;

    // Connects a new web view: its calls go to `sink` on the loop thread, in the order in which
    // the page made them.
    virtual void attach(WebKitWebView* view, WebKitUserContentManager* manager, CallSink sink,
                        DocumentCheck is_committed) = 0;

    // The web view has committed a new document: calls that waited for it go on.
    virtual void committed(WebKitWebView* view) = 0;
};

// The transport this build uses: the program's web-process extension, with user messages of
// the web view for calls with long strings (those travel both ways in sealed memfds) and a
// socket of the view's own for small calls. Writes the extension into the
// user's runtime folder and points `context` at it, before any web process starts; fails with
// the text of what could not be written.
std::expected<std::unique_ptr<BridgeTransport>, std::string> make_bridge_transport(WebKitWebContext* context);

}  // namespace tavrin::platform::gtk
