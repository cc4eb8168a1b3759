/*
 * Builds the two pieces of JavaScript the program runs in a web view. bridge_script joins, in
 * order, an opening of a strict function with the call key, the transport's page half and kBody,
 * which closes that function and calls it. That body takes the built-ins it needs before page
 * script can replace them. It then defines invoke, which moves each top-level string of 4096 or
 * more characters out of plain-object arguments, and listen and emit over prototype-less handler
 * tables. emit_script makes the guarded expression that hands one event to those handlers.
 */
#include "platform/gtk/bridge_script.h"

#include "platform/core/json.h"

namespace tavrin::platform::gtk {
namespace {

// Everything the page could replace later is taken at document start.
constexpr std::string_view kBody = R"js(
  const stringify = JSON.stringify, apply = Reflect.apply;
  const freeze = Object.freeze, defineProperty = Object.defineProperty, create = Object.create;
  const hasOwn = Object.hasOwn, keys = Object.keys, getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype, promiseThen = Promise.prototype.then, promiseReject = Promise.reject;
  const PromiseType = Promise, StringOf = String, later = setTimeout;
  // This document's listeners: event name → id → handler. Tables without a prototype, read
  // with the functions above: nothing a page script replaces (Map.prototype.get, an array
  // iterator, a setter on Object.prototype) is ever called with an event or its payload.
  const listeners = create(null);
  let nextId = 1;

  // Top-level strings this long travel beside the JSON text, unescaped.
  const kLongString = 4096;

  const invoke = (command, args = {}) => {
    if (args === undefined) args = {};
    const longNames = [], longValues = [];
    let rest = args;
    if (args !== null && typeof args === "object" && getPrototypeOf(args) === objectPrototype) {
      const names = keys(args);
      for (let i = 0; i < names.length; i++) {
        const name = names[i], value = args[name];
        if (typeof value !== "string" || value.length < kLongString) continue;
        if (rest === args) rest = { ...args };
        rest[name] = null;
        defineProperty(longNames, longNames.length, { value: name, writable: true, enumerable: true, configurable: true });
        defineProperty(longValues, longValues.length, { value, writable: true, enumerable: true, configurable: true });
      }
    }
    let text;
    try {
      text = stringify(rest);
    } catch (e) {
      return apply(promiseReject, PromiseType, [StringOf(e)]);
    }
    return send(key, StringOf(command), text === undefined ? "{}" : text, longNames, longValues);
  };

  const listen = (event, handler) => {
    event = StringOf(event);
    if (typeof handler !== "function") return apply(promiseReject, PromiseType, ["handler must be a function"]);
    return apply(promiseThen, invoke("plugin:event|listen", { event }), [(eventId) => {
      let handlers = hasOwn(listeners, event) ? listeners[event] : undefined;
      if (!handlers) defineProperty(listeners, event, { value: (handlers = create(null)), enumerable: true, configurable: true });
      const id = nextId++;
      defineProperty(handlers, id, { value: handler, enumerable: true, configurable: true });
      return () => {
        if (!hasOwn(handlers, id)) return;
        delete handlers[id];
        apply(promiseThen, invoke("plugin:event|unlisten", { event, eventId }), [undefined, () => {}]);
      };
    }]);
  };

  // Called by the program for an event this document listens to; a document that registered
  // no listener for it (another document in the same view) has nothing to hand on.
  const emit = (event, payload) => {
    if (typeof event !== "string" || !hasOwn(listeners, event)) return;
    const handlers = listeners[event];
    const ids = keys(handlers);
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i];
      if (!hasOwn(handlers, id)) continue;  // removed by a handler before it
      const handler = handlers[id];
      try {
        handler(freeze({ event, id: +id, payload }));
      } catch (e) {
        later(() => { throw e; });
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
    // The key is declared before the transport half and kBody because invoke reads it. The
    // transport half comes before kBody because it defines the send that invoke calls.
    std::string script = "(() => {\n  \"use strict\";\n  const key = ";
    // Dumping the key as JSON gives a quoted, escaped string, so quotes, backslashes or newlines
    // in the key stay inside the literal.
    script += Json(std::string(key)).dump();
    script += ";\n";
    script += transport_script;
    // kBody ends with "})();", so it must come last: it closes the function opened above and runs
    // it at once.
    script += kBody;
    return script;
}

std::string emit_script(std::string_view event, std::string_view payload_json, std::string_view site) {
    // `location` and its members cannot be redefined by page script.
    std::string script = "location.protocol + \"//\" + location.host === ";
    script += Json(std::string(site)).dump();
    // A document without the bridge, where window.tavrin is undefined, ends the expression here
    // instead of throwing.
    script += " && window.tavrin && window.tavrin.__emit(";
    script += Json(std::string(event)).dump();
    script += ", ";
    // The payload is pasted as a JavaScript expression, not quoted, so it must already be JSON
    // text. An empty payload becomes null, which keeps the argument list valid: __emit("name",
    // null).
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    return script;
}

}  // namespace tavrin::platform::gtk
