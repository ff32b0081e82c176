#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::gtk {

// Turns a menu accelerator as plugins write it ("CmdOrCtrl+Q", "Ctrl+Shift+T", "F11") into
// GTK's form ("<Control>q"); nullopt when it names no key or an unknown one.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace kestrin::gtk
