#pragma once

#include "platform/gtk/gtk_host.h"

namespace kestrin::gtk::testing {

// Dialogs that never show: each request is reported ({"event":"dialog",…}) and answered at once
// as cancelled (except a message titled "Never answered…", left open). A tray that only reports. A
// system browser that only reports
// ({"event":"external","uri":…}).
HostBackends fake_backends();

// Activates a menu item of the fake tray as a click on it would (main thread); false when the
// tray or its handler does not exist.
bool activate_fake_tray_item(const std::string& tray, const std::string& item);

}  // namespace kestrin::gtk::testing
