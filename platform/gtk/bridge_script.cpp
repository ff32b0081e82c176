/*
 * Holds the JavaScript that gives a page its side of the event bridge. It keeps subscribers in a
 * map from event name to a set of entries, which subscribe fills and deliver walks. A second run
 * in the same window returns at the first test, so existing subscriptions survive.
 */
#include "platform/gtk/bridge_script.h"

namespace kestrin::gtk {

// Each handler gets its own entry object, so a function subscribed twice is called twice and each
// unlisten removes just one. Delivery walks a copy of the set, so handlers may subscribe or
// unlisten meanwhile without changing the current round.
std::string_view bridge_script() {
  // A throwing handler must not keep later handlers from their event: its error is rethrown
  // on its own task, where the page's error reporting sees it.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KESTRIN_IPC__')) return;
  const handlers = new Map();
  const subscribe = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      throw new TypeError('subscribe(event: string, handler: function)');
    }
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    const entry = { handler };
    set.add(entry);
    return () => {
      set.delete(entry);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
    };
  };
  const deliver = (batch) => {
    let called = 0;
    for (const [name, payload] of batch) {
      const set = handlers.get(name);
      if (!set) continue;
      for (const entry of Array.from(set)) {
        called += 1;
        try {
          entry.handler(payload);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
    }
    return called;
  };
  Object.defineProperty(window, '__KESTRIN_IPC__', {
    value: Object.freeze({ base: 'kestrin-ipc://localhost/', subscribe, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  return kScript;
}

}  // namespace kestrin::gtk
