#pragma once

// One running Kestrin per user and data folder. The first launch listens on a Unix socket in
// `$XDG_RUNTIME_DIR/<bundle-id>/` (or `/tmp/<bundle-id>-<uid>/`, a folder of mode 0700 that must
// be the user's own); a later launch hands its arguments and working folder to it and ends with
// status 0.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/app_folders.h"
#include "platform/core/json.h"
#include "platform/core/plugin.h"

namespace kestrin::services {

struct SingleInstancePayload {
  std::vector<std::string> args;  // program path first
  std::string cwd;

  Json to_json() const;
};

// The folder of the socket: under XDG_RUNTIME_DIR when it is an absolute folder of ours, else the
// per-user folder under /tmp.
std::filesystem::path single_instance_folder(std::string_view bundle_id,
                                             const AppFolders::Env& env);

// Creates (mode 0700) or checks the folder: a real folder, not a link, owned by this user, with
// no access for others (tightened when it is ours). The reason when it cannot be used.
std::optional<std::string> prepare_private_folder(const std::filesystem::path& folder);

class SingleInstance {
 public:
  enum class Role {
    kFirst,        // this launch runs; later launches reach `on_second_launch`
    kHandedOver,   // a running instance took this launch's arguments
    kUnavailable,  // no socket could be used; this launch runs on its own
  };
  using Callback = std::function<void(SingleInstancePayload)>;

  // `key` names this instance's socket within the folder (one per data folder).
  SingleInstance(std::filesystem::path folder, std::string key);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the instance or hands `payload` over. The callback runs on the listener thread.
  Role start(const SingleInstancePayload& payload, Callback on_second_launch);
  void stop();

  std::filesystem::path socket_path() const;
  std::string last_error() const { return error_; }

 private:
  bool hand_over(int fd, const SingleInstancePayload& payload);
  void listen_loop(Callback callback);

  std::filesystem::path folder_;
  std::string key_;
  std::string error_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread listener_;
};

struct SingleInstanceOptions {
  std::optional<std::filesystem::path> folder;   // default: single_instance_folder()
  std::optional<SingleInstancePayload> payload;  // default: own arguments and working folder
  // How a handed-over launch ends (default: flush and _exit).
  std::function<void(int)> exit_process;
};

// The single-instance plugin: set-up either makes this launch the instance or hands it over and
// ends the process. `on_second_launch` runs on the main thread.
Plugin single_instance_plugin(
    std::function<void(AppContext&, const SingleInstancePayload&)> on_second_launch,
    SingleInstanceOptions options = {});

}  // namespace kestrin::services
