/*
 * Stands in for a desktop by keeping windows, menus and trays in memory and taking dialog answers
 * from queues. A test sets up windows, switches and queued answers, runs the code under test, then
 * reads back the state and the recorded dialogs. One mutex guards the maps, records and queues,
 * and it is not recursive: code holding `mu` must touch the fields directly and not call a method
 * that locks.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "platform/core/host.h"

namespace kestrin::testing {

// A Host that keeps windows, menus and the tray as plain values and answers dialogs from a
// script (tests, and the headless host).
class FakeHost : public Host {
 public:
  struct Window {
    bool visible = true;
    bool focused = false;
    bool minimized = false;
    int close_requests = 0;
    int reloads = 0;
  };
  struct Tray {
    TrayConfig config;
    Bytes icon;
  };

  // Adding a label that exists changes only its visibility; the focus flag and counters stay as
  // they were.
  void add_window(const std::string& label, bool visible = true) {
    std::lock_guard l(mu);
    windows[label].visible = visible;
  }

  bool has_window(const std::string& label) const override {
    std::lock_guard l(mu);
    return windows.contains(label);
  }
  bool is_visible(const std::string& label) const override {
    std::lock_guard l(mu);
    auto it = windows.find(label);
    return it != windows.end() && it->second.visible;
  }
  bool show(const std::string& label) override {
    return with(label, [](Window& w) { w.visible = true; });
  }
  bool hide(const std::string& label) override {
    return with(label, [](Window& w) { w.visible = false; });
  }
  // Other windows keep their flag, so two can be focused at once.
  bool focus(const std::string& label) override {
    return with(label, [](Window& w) { w.focused = true; });
  }
  bool unminimize(const std::string& label) override {
    return with(label, [](Window& w) { w.minimized = false; });
  }
  // A refused request returns before the lookup and is not counted. An accepted one only raises
  // the count: the window stays in the map and `has_window` still answers true.
  bool request_close(const std::string& label) override {
    if (!accept_close) return false;
    return with(label, [](Window& w) { ++w.close_requests; });
  }
  bool reload(const std::string& label) override {
    return with(label, [](Window& w) { ++w.reloads; });
  }

  Menu default_app_menu() const override { return default_menu; }
  bool set_app_menu(const Menu& menu, std::function<void(const std::string&)> handler) override {
    std::lock_guard l(mu);
    app_menu = menu;
    app_menu_handler = std::move(handler);
    return true;
  }

  bool create_tray(TrayConfig config) override {
    std::lock_guard l(mu);
    if (fail_tray) return false;
    // Both are copied out before `config` is moved from below. The icon then lives twice, and
    // `set_tray_icon` replaces only `Tray::icon`, while `config.icon` keeps the one given at
    // creation. A repeated id replaces the whole tray.
    auto id = config.id;
    Bytes icon = config.icon;
    trays[id] = Tray{std::move(config), std::move(icon)};
    return true;
  }
  bool has_tray(const std::string& id) const override {
    std::lock_guard l(mu);
    return trays.contains(id);
  }
  bool set_tray_menu(const std::string& id, std::optional<Menu> menu) override {
    std::lock_guard l(mu);
    auto it = trays.find(id);
    if (it == trays.end()) return false;
    it->second.config.menu = std::move(menu);
    return true;
  }
  bool set_tray_icon(const std::string& id, const Bytes& icon) override {
    std::lock_guard l(mu);
    auto it = trays.find(id);
    if (it == trays.end()) return false;
    it->second.icon = icon;
    return true;
  }

  void message(MessageDialog dialog, std::function<void(bool)> done) override {
    bool answer;
    {
      std::lock_guard l(mu);
      messages.push_back(dialog);
      answer = message_answers.empty() ? false : message_answers.front();
      if (!message_answers.empty()) message_answers.pop_front();
    }
    // Called once the lock is released, so the callback may use the host again without deadlock.
    // It runs on the caller's thread before `message` returns.
    done(answer);
  }
  void pick(FileDialog dialog,
            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
    // Stays empty when the script has run out, which the callback cannot tell from a scripted
    // cancel.
    std::optional<std::vector<std::filesystem::path>> answer;
    {
      std::lock_guard l(mu);
      picks.push_back(dialog);
      if (!pick_answers.empty()) {
        answer = pick_answers.front();
        pick_answers.pop_front();
      }
    }
    done(answer);
  }

  // Test controls and records.
  mutable std::mutex mu;
  std::map<std::string, Window> windows;
  std::map<std::string, Tray> trays;
  Menu default_menu;
  Menu app_menu;
  std::function<void(const std::string&)> app_menu_handler;
  bool accept_close = true;
  bool fail_tray = false;
  std::vector<MessageDialog> messages;
  std::deque<bool> message_answers;
  std::vector<FileDialog> picks;
  std::deque<std::optional<std::vector<std::filesystem::path>>> pick_answers;

 private:
  // Runs `f` under the lock, so `f` must not call a locking method. An unknown label gives false
  // and creates no entry.
  template <class F>
  bool with(const std::string& label, F f) {
    std::lock_guard l(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    f(it->second);
    return true;
  }
};

}  // namespace kestrin::testing
