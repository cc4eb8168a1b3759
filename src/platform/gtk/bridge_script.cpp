#include "platform/gtk/bridge_script.h"

#include "platform/core/json.h"

namespace tavrin::platform::gtk {
namespace {

// Everything the page could replace later is taken at document start.
constexpr std::string_view kBody = R"js(
  const stringify = JSON.stringify;
  const freeze = Object.freeze, defineProperty = Object.defineProperty;
  const listeners = new Map();
  let nextId = 1;

  // Top-level strings this long travel beside the JSON text, unescaped.
  const kLongString = 4096;
  const objectPrototype = Object.prototype, getPrototypeOf = Object.getPrototypeOf, keys = Object.keys;

  const invoke = (command, args = {}) => {
    if (args === undefined) args = {};
    const longNames = [], longValues = [];
    let rest = args;
    if (args !== null && typeof args === "object" && getPrototypeOf(args) === objectPrototype) {
      for (const name of keys(args)) {
        const value = args[name];
        if (typeof value !== "string" || value.length < kLongString) continue;
        if (rest === args) rest = { ...args };
        rest[name] = null;
        longNames.push(name);
        longValues.push(value);
      }
    }
    let text;
    try {
      text = stringify(rest);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(key, String(command), text === undefined ? "{}" : text, longNames, longValues);
  };

  const listen = (event, handler) => {
    event = String(event);
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    return invoke("plugin:event|listen", { event }).then((eventId) => {
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      const id = nextId++;
      handlers.set(id, handler);
      return () => {
        if (!handlers.delete(id)) return;
        invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
      };
    });
  };

  const emit = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler(freeze({ event, id, payload }));
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  defineProperty(window, "tavrin", {
    value: freeze({ invoke, listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)js";

}  // namespace

std::string bridge_script(std::string_view key, std::string_view transport_script) {
    std::string script = "(() => {\n  \"use strict\";\n  const key = ";
    script += Json(std::string(key)).dump();
    script += ";\n";
    script += transport_script;
    script += kBody;
    return script;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
    std::string script = "window.tavrin && window.tavrin.__emit(";
    script += Json(std::string(event)).dump();
    script += ", ";
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    return script;
}

}  // namespace tavrin::platform::gtk
