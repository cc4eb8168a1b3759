#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform::gtk {

// The script injected into every top-level document at document start. It holds `key` and
// defines the frozen `window.tavrin`:
//   invoke(command, args = {}) → Promise: the JSON answer, or rejected with the error text;
//   listen(event, handler) → Promise of an unlisten function; `handler` gets {event, payload}.
// `transport_script` is the transport's page half (it defines `send`).
std::string bridge_script(std::string_view key, std::string_view transport_script);

// The JavaScript that hands `event` with `payload_json` (JSON text) to the listeners of the
// document it runs in, when that document's scheme, host and port are `site` ("https://host:port",
// as protocol + "//" + host): a document of another site that has replaced the one meant
// meanwhile gets nothing, whatever it has defined.
std::string emit_script(std::string_view event, std::string_view payload_json, std::string_view site);

}  // namespace tavrin::platform::gtk
