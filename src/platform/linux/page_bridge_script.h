#pragma once

#include <string_view>

namespace sayloom::platform {

// The one script the shell injects at the start of every page of its own origin (top frame
// only). It gives the page window.__sayloom:
//   invoke(name, args) -> Promise: resolves with the command's JSON answer, parsed, or is
//     rejected with the error text (a string);
//   listen(name, callback) -> Promise<unlisten>: callback(payload) for every event of that
//     name, with the payload parsed from JSON; calling unlisten() stops it.
// The shell delivers events by calling the hidden _emit(name, payloadJson) with arguments
// passed as values, never pasted into script text.
inline constexpr std::string_view kPageBridgeScript = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__sayloom')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.sayloom;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const listeners = new Map();
  let nextId = 1;
  const errorText = (error) =>
    error !== null && typeof error === 'object' && 'message' in error
      ? String(error.message)
      : String(error);
  const invoke = (name, args) => {
    if (post === null) return Promise.reject('the shell is not available');
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return post({ cmd: String(name), args: argsJson }).then(
      (text) => JSON.parse(text),
      (error) => Promise.reject(errorText(error)),
    );
  };
  const listen = (name, callback) => {
    if (typeof callback !== 'function') return Promise.reject('listen needs a callback');
    const event = String(name);
    const id = nextId++;
    let forEvent = listeners.get(event);
    if (forEvent === undefined) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, callback);
    const unlisten = () => {
      const current = listeners.get(event);
      if (current !== undefined) {
        current.delete(id);
        if (current.size === 0) listeners.delete(event);
      }
    };
    return Promise.resolve(unlisten);
  };
  const emit = (name, payloadJson) => {
    const forEvent = listeners.get(name);
    if (forEvent === undefined) return;
    const payload = JSON.parse(payloadJson);
    for (const callback of Array.from(forEvent.values())) {
      try {
        callback(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__sayloom', {
    value: Object.freeze({ invoke, listen, _emit: emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// The body that delivers one event; `name` and `payload` arrive as function arguments.
inline constexpr std::string_view kEmitEventBody =
    "const s = window.__sayloom; if (s !== undefined) s._emit(name, payload);";

}  // namespace sayloom::platform
