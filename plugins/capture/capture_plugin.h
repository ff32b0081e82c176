#pragma once

// `vantorel-capture`: the capture engine behind the bridge. Every reply is JSON, every failure
// the error's display text; the plugin sends no events (the page polls `status` and `meters`).
// Session commands run on the blocking pool holding the one session slot's mutex, so no two
// of them overlap; they answer from the pool, never holding an async worker while they wait.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/capture/live_takes.h"
#include "lib/capture/session.h"
#include "platform/audio/audio_input.h"
#include "platform/core/clock.h"
#include "platform/core/fs/fs.h"
#include "platform/core/plugin.h"

namespace kestrin::capture_plugin {

inline constexpr std::string_view kPluginName = "vantorel-capture";
inline constexpr std::string_view kRecordingsFolder = "usb-recordings";
inline constexpr std::string_view kCommandNames[] = {"availability",
                                                     "list_inputs",
                                                     "check_permission",
                                                     "request_permission",
                                                     "open_settings",
                                                     "profiles",
                                                     "open",
                                                     "close",
                                                     "status",
                                                     "meters",
                                                     "monitor",
                                                     "record",
                                                     "marker",
                                                     "stop",
                                                     "cancel",
                                                     "recover",
                                                     "recordings_dir"};

// The session slot. A command that ends abnormally while holding it marks it poisoned: the
// session may be half changed, so later commands refuse rather than trust it.
struct CaptureState {
  std::mutex mu;
  bool poisoned = false;
  std::unique_ptr<capture::CaptureSession> session;
  capture::SessionDeps deps;
};

struct Recordings {
  fs::Path root;
};

// The recordings folder name must be one plain name; the refusal otherwise, or none.
std::optional<std::string> check_folder_name(std::string_view name);

// The plugin over `input`; `clock` defaults to the real clocks. `folder` is the recordings
// folder's name inside the app data folder.
Plugin plugin(std::shared_ptr<audio::AudioInput> input, std::shared_ptr<Clock> clock = nullptr,
              std::string folder = std::string(kRecordingsFolder));

}  // namespace kestrin::capture_plugin
