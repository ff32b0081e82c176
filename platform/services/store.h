#pragma once

// The key-value store: JSON files in the app data folder (`preferences.dat`, `telemetry.dat` …)
// that the page loads by name, changes key by key and saves (on request, after a short quiet
// time when auto-save is on, when closed, and at exit).

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/core/json.h"
#include "platform/core/plugin.h"
#include "platform/services/resources.h"

namespace kestrin::services {

class StoreRegistry;

// A store file that could not be read or written. `code` is what the page tests:
// "not-found", "corrupt" or "io".
class StoreFailure : public std::runtime_error {
 public:
  StoreFailure(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class Store : public Resource {
 public:
  Store(StoreRegistry& registry, std::filesystem::path path, Json defaults,
        std::optional<std::chrono::milliseconds> auto_save);

  const std::filesystem::path& path() const { return path_; }
  std::optional<std::chrono::milliseconds> auto_save() const { return auto_save_; }

  // Reads the file over the defaults (the file's keys win). Throws StoreFailure ("not-found",
  // "corrupt", "io") and leaves the store as it was.
  void reload(bool ignore_defaults = false);
  // As reload, but a missing or damaged file leaves the defaults; a damaged one marks the store
  // so that it is not saved over the file until the page reloads, clears or resets it.
  void load();
  // Writes every key now (pretty JSON, replaced atomically). Throws StoreFailure.
  void save();
  void save_if_dirty();
  bool damaged() const;

  void set(const std::string& key, Json value);
  std::optional<Json> get(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  void reset();  // back to the defaults
  Json snapshot() const;
  void set_defaults(Json defaults);
  bool dirty() const;

  void close() override;

 private:
  void changed();

  StoreRegistry& registry_;
  const std::filesystem::path path_;  // as the page and the messages know it
  // The same file in the data folder as it was resolved at start: opened and written from the
  // root following no link, so a link in the data folder leads nowhere.
  const std::filesystem::path real_;
  // Held from snapshot to rename, so two saves land in the order they took their snapshots.
  std::mutex save_mu_;
  mutable std::mutex mu_;
  Json data_ = Json::object();
  std::size_t bytes_ = 0;  // what data_ takes as text (store_bytes), kept as it changes
  Json defaults_ = Json::object();
  std::optional<std::chrono::milliseconds> auto_save_;
  bool dirty_ = false;
  bool damaged_ = false;
};

// Every loaded store of the app, and the auto-save timer.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path data_folder);
  ~StoreRegistry();

  // The store file for a page-given name: a relative path inside the app data folder.
  std::filesystem::path resolve(const std::string& name) const;
  // A store file's path with the data folder resolved through links (once, at start).
  std::filesystem::path real_path(const std::filesystem::path& path) const;

  std::shared_ptr<Store> find(const std::filesystem::path& path, ResourceId* rid = nullptr) const;
  void remember(std::shared_ptr<Store> store, ResourceId rid);
  void forget(const Store& store);

  void schedule_save(const std::shared_ptr<Store>& store, std::chrono::milliseconds delay);
  // Saves every store with unsaved changes (exit, and tests).
  void save_all();
  // Runs the saves whose quiet time is over (the timer thread; tests call it directly).
  void run_due(std::chrono::steady_clock::time_point now);

 private:
  void timer_loop();

  std::filesystem::path data_folder_;
  std::filesystem::path real_folder_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::filesystem::path, std::pair<std::weak_ptr<Store>, ResourceId>> stores_;
  std::map<Store*, std::pair<std::weak_ptr<Store>, std::chrono::steady_clock::time_point>> due_;
  bool stopping_ = false;
  std::thread timer_;
};

Plugin store_plugin();

}  // namespace kestrin::services
