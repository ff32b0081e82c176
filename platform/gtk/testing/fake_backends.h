#pragma once

#include "platform/core/json.h"
#include "platform/gtk/gtk_host.h"

namespace kestrin::gtk::testing {

// Dialogs that never show: each request is reported ({"event":"dialog",…}) and answered at once,
// with the next scripted answer of its kind or else as cancelled (a message titled "Never
// answered…" without a scripted answer is left open). A tray that only reports. A system browser
// that only reports ({"event":"external","uri":…}).
HostBackends fake_backends();

// Activates a menu item of the fake tray as a click on it would (main thread); false when the
// tray or its handler does not exist.
bool activate_fake_tray_item(const std::string& tray, const std::string& item);

// Queues answers for the fake dialogs, in order: {"message": [bool …], "pick": [[paths] | null …]}
// (true confirms a message; a list of paths is a pick, null a cancelled one). False when `answers`
// is not of that shape, and then nothing is queued.
bool queue_dialog_answers(const Json& answers);

}  // namespace kestrin::gtk::testing
