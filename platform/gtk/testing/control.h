#pragma once

#include "platform/core/app.h"
#include "platform/gtk/gtk_host.h"

namespace kestrin::gtk::testing {

// The test build's control channel: one JSON request per line on standard input, one JSON
// answer per line on standard output ({"id":…,"ok":true,"value":…} or {"id":…,"ok":false,
// "error":…}), interleaved with event lines ({"event":…}). Operations, on window `main`:
//   eval {script}      runs `script` as the body of an async function in the page; its result
//   screenshot {path}  writes the visible page as a PNG file
//   window             size, position, visibility and state of the window
//   close              asks the window to close, as its close button does
//   activate_menu {path}  activates the menu bar item reached through the labels in `path`
//   activate_tray {item, tray?}  activates an item of the fake tray's menu (tray `main`)
//   answer_dialogs {answers}  queues answers for the fake dialogs (see queue_dialog_answers)
//   crash              ends the page's web content process
// The end of standard input quits the program.
void start_control(GtkHost& host, App& app);

}  // namespace kestrin::gtk::testing
