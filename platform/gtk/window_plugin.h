#pragma once

#include "platform/core/plugin.h"
#include "platform/gtk/gtk_host.h"

namespace kestrin::gtk {

// Plugin `window`: the page's answers to a close request, its own close, and bringing the
// window forward.
//   close        {label?}  asks the window to close, as its close button does
//   destroy      {label?}  closes the window now (the page has finished its work)
//   cancel_close {label?}  keeps the window open after a close request
//   is_visible, is_minimized {label?} → bool; show, unminimize, set_focus {label?} → null
// `label` defaults to the calling window.
Plugin window_plugin(GtkHost& host);

}  // namespace kestrin::gtk
