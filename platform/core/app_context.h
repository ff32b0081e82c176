#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "platform/core/app_folders.h"
#include "platform/core/events.h"
#include "platform/core/host.h"
#include "platform/core/main_thread.h"
#include "platform/core/permissions.h"
#include "platform/core/task_runtime.h"

namespace kestrin {

struct AppIdentity {
  std::string product_name;  // "Kestrin"
  std::string version;       // "1.9.0"
  std::string bundle_id;     // "app.kestrin.desktop"
};

// Everything a plugin or command may reach: identity, folders, threads, events and the managed
// state registry (one value per type, registered once).
class AppContext {
 public:
  AppContext(AppIdentity identity, AppFolders folders, MainThread& main_thread,
             TaskRuntime& runtime, Host& host)
      : identity_(std::move(identity)),
        folders_(std::move(folders)),
        main_thread_(main_thread),
        runtime_(runtime),
        host_(host) {}

  const AppIdentity& identity() const { return identity_; }
  const AppFolders& folders() const { return folders_; }
  MainThread& main_thread() { return main_thread_; }
  TaskRuntime& runtime() { return runtime_; }
  EventBus& events() { return events_; }
  // Windows, menus, tray and dialogs (main thread, except the dialogs).
  Host& host() { return host_; }
  // The windows' grants and scopes, for application commands that must respect the same folder
  // scopes as the plugin commands (set when the application is built).
  const PermissionSet& permissions() const { return permissions_ ? *permissions_ : no_grants_; }
  void set_permissions(const PermissionSet* permissions) { permissions_ = permissions; }

  // Registers the managed value of type T; returns false (and keeps the first) if one exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  T& state() const {
    auto p = try_state<T>();
    if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }

  // Process control, provided by the host (exit ends the event loop with `code`).
  void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }
  void exit(int code) {
    if (exit_handler_) exit_handler_(code);
  }
  // Asks that the process start itself again, with the same arguments, once its loop has ended
  // (the start-up routine does it after the exit event). Call before `exit`.
  void request_restart() { restart_requested_ = true; }
  bool restart_requested() const { return restart_requested_; }
  // Set once the event loop ends: long work started by a command checks it and stops, so it
  // does not hold the program's exit.
  const std::atomic<bool>& stopping() const { return stopping_; }
  void set_stopping() { stopping_ = true; }

 private:
  AppIdentity identity_;
  AppFolders folders_;
  MainThread& main_thread_;
  TaskRuntime& runtime_;
  Host& host_;
  EventBus events_;
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::function<void(int)> exit_handler_;
  const PermissionSet* permissions_ = nullptr;
  PermissionSet no_grants_;
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace kestrin
