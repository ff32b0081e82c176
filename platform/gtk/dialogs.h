#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/host.h"

namespace kestrin::gtk {

using PickDone = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

// Message and file dialogs. Called on the main thread; each shows its dialog without running a
// nested loop and calls `done` exactly once, later, on the main thread.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual void message(GtkWindow* parent, MessageDialog dialog, std::function<void(bool)> done) = 0;
  virtual void pick(GtkWindow* parent, FileDialog dialog, PickDone done) = 0;
};

// GtkMessageDialog and GtkFileChooserNative (the desktop portal where there is one).
std::unique_ptr<DialogBackend> gtk_dialogs();

// "*.wav" matching "x.WAV" too: GTK's patterns are case-sensitive.
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace kestrin::gtk
