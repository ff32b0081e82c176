#pragma once

// The `vantorel-library` plugin: the library core behind the command bridge. The library folder is
// opened once while the application is built; every command reads its arguments, asks the host's
// access hook, takes the open library and runs its work on the blocking pool while it holds the
// one library mutex. Replies are compact JSON (raw bytes for `read_object`); failures are the
// library's {code, message} object, argument errors the bridge's own plain text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/library/library.h"
#include "platform/core/plugin.h"
#include "plugins/library/scope.h"
#include "plugins/library/undo.h"

namespace kestrin::library_plugin {

inline constexpr std::string_view kPluginName = "vantorel-library";
// Every change the library makes, whoever asked for it (a command or the launch upkeep), reaches
// the pages as this event, its payload the change's JSON form (lib/library/changes.h).
inline constexpr std::string_view kChangedEvent = "plugin:vantorel-library:changed";

// The access class a command passes to the host's hook.
enum class Access : std::uint8_t {
  kRead = 0,    // reading, listing, measuring and exporting
  kDelete = 1,  // deleting and bin housekeeping; an undo that presents its token
  kWrite = 2,   // every other change
};

struct Denied {
  std::string message;
};

// Called from the async workers, possibly from several commands at once: must be thread-safe.
using AccessHook = std::function<std::expected<void, Denied>(Access)>;

// A folder picker of the host's own: blocks until the user closes it; nothing when cancelled.
struct FolderPicker {
  std::function<std::optional<std::filesystem::path>()> pick;
};

// The plugin's settings. The application keeps the defaults; tests change them.
struct Builder {
  // Absent: the folder `library` in the app data folder.
  std::optional<std::filesystem::path> root;
  std::chrono::nanoseconds undo_window = std::chrono::seconds(10);
  AccessHook access_hook;  // empty: every class is allowed
  bool open_eagerly = true;
  // Purges the expired bin entries and collects garbage once after the first ready event.
  bool maintain_at_launch = true;
  // Save a Copy may ask the host's native folder picker.
  bool host_dialogs = true;
  // Its wall clock stamps the records; its monotonic clock times the undo window.
  std::shared_ptr<Clock> clock = make_system_clock();
  std::shared_ptr<fs::Fs> fs = fs::posix_fs();

  Plugin build() const;
};

// Why the library could not be opened; kept for the life of the process.
struct OpenFailure {
  std::string message;
  bool locked = false;
  library::Error to_error() const;
};

// The open library behind the library mutex. `stopped` is set when a command's work ended with an
// internal fault while holding the mutex: the library may be half-changed in memory, so every
// later command refuses to touch it.
struct LockedLibrary {
  std::mutex mu;
  bool stopped = false;
  std::unique_ptr<library::Library> lib;
};
using LibraryHandle = std::shared_ptr<LockedLibrary>;

// The plugin's managed state.
class LibraryState {
 public:
  LibraryState(Builder settings, AppContext& ctx);

  // Fills the library cell once (a second call changes nothing).
  void open();
  // The open library, or why there is none.
  library::Result<LibraryHandle> library() const;
  library::Result<void> check_access(Access access) const;

  LibraryScope& scope() { return scope_; }
  UndoTickets& undo() { return undo_; }
  const Builder& settings() const { return settings_; }
  fs::Fs& fs() const { return *settings_.fs; }
  // The app data folder, or the text explaining why it is unknown.
  const std::variant<std::filesystem::path, std::string>& data_folder() const { return data_; }

 private:
  Builder settings_;
  std::variant<std::filesystem::path, std::string> data_;
  std::variant<std::filesystem::path, std::string> root_;
  library::Options options_;
  mutable std::mutex cell_mu_;
  bool filled_ = false;
  LibraryHandle library_;
  std::optional<OpenFailure> failure_;
  LibraryScope scope_;
  UndoTickets undo_;
};

// The plugin with the application's settings.
Plugin plugin();

// Start-up step of the application: creates `project-library` in the app data folder and adds it
// as a move-source folder. Returns the folder, or the failure to log.
library::Result<std::filesystem::path> add_project_library(AppContext& ctx);

// The 48 command names, in the dispatcher's order.
const std::vector<std::string>& command_names();

}  // namespace kestrin::library_plugin
