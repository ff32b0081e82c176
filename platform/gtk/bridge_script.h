#pragma once

#include <string_view>

namespace kestrin::gtk {

// Injected at document start into the app's own top frame only: defines the page's door to the
// host, window.__KESTRIN_IPC__ = { base, subscribe(event, handler) → unlisten }, which the page
// cannot replace.
std::string_view bridge_script();

// A function expression taking [[name, payload], …]: calls every subscriber of each event in
// order and evaluates to the number of handlers called (0 when the page has no bridge).
inline constexpr std::string_view kDeliverFunction =
    "(function(b){var i=window.__KESTRIN_IPC__;"
    "return i&&typeof i.__deliver==='function'?i.__deliver(b):0;})";

}  // namespace kestrin::gtk
