/*
 * Stands in for the host's dialogs, tray and system browser, so that a test can drive the program
 * through its control channel with no user present. Answers queued by queue_dialog_answers wait in
 * one shared, locked script; each dialog request takes the next answer of its kind, reports itself
 * as an event line and then runs its callback. The tray keeps its configurations in memory and
 * registers itself in a global pointer, through which activate_fake_tray_item reaches the menu
 * handler. Answers must be queued before the dialog they are meant for is asked.
 */
#include "platform/gtk/testing/fake_backends.h"

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/gtk/testing/report.h"

namespace kestrin::gtk::testing {
namespace {

using PickAnswer = std::optional<std::vector<std::filesystem::path>>;

// Messages and picks wait in separate queues, so a pick never uses up an answer meant for a
// message. The one mutex guards both.
struct DialogScript {
  std::mutex mu;
  std::deque<bool> messages;
  // A queued nullopt is a scripted cancel and takes a place in the order; it is not the same as an
  // empty queue.
  std::deque<PickAnswer> picks;
};

DialogScript& script() {
  static DialogScript s;
  return s;
}

// Takes the front answer, or nullopt when nothing is queued. `queue` must belong to script(),
// whose mutex is locked here. The lock ends on return, so no dialog callback runs while it is
// held.
template <class T>
std::optional<T> take(std::deque<T>& queue) {
  std::lock_guard lock(script().mu);
  if (queue.empty()) return std::nullopt;
  T next = std::move(queue.front());
  queue.pop_front();
  return next;
}

const char* kind_name(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::kWarning:
      return "warning";
    case MessageDialog::Kind::kError:
      return "error";
    default:
      return "info";
  }
}

// Made on the main thread; reports whether each dialog was shown there, as GTK requires. A
// message titled "Never answered…" is left open.
class FakeDialogs final : public DialogBackend {
 public:
  void message(GtkWindow*, MessageDialog dialog, std::function<void(bool)> done) override {
    // Taken before the report, which shows the answer. With nothing queued the report says null,
    // although the callback below still gets false.
    auto answer = take(script().messages);
    report({{"event", "dialog"},
            {"kind", "message"},
            {"level", kind_name(dialog.kind)},
            {"title", dialog.title},
            {"message", dialog.message},
            {"ok", dialog.ok_label},
            {"cancel", dialog.cancel_label ? Json(*dialog.cancel_label) : Json(nullptr)},
            {"answer", answer ? Json(*answer) : Json(nullptr)},
            {"main_thread", std::this_thread::get_id() == main_}});
    // A user who never answers: the dialog stays open until the program ends.
    if (!answer && dialog.title.starts_with("Never answered"))
      return held_.push_back(std::move(done));
    done(answer.value_or(false));
  }
  void pick(GtkWindow*, FileDialog dialog, PickDone done) override {
    // take() gives an optional inside an optional. An empty queue and a queued null both flatten
    // to nullopt, a cancelled pick, while an empty list stays a pick and is reported as [].
    auto answer = take(script().picks).value_or(std::nullopt);
    Json paths = nullptr;
    if (answer) {
      paths = Json::array();
      for (const auto& path : *answer) paths.push_back(path.string());
    }
    report({{"event", "dialog"},
            {"kind", "pick"},
            {"title", dialog.title},
            {"answer", paths},
            {"main_thread", std::this_thread::get_id() == main_}});
    // Last, because the answer is moved away and the report above needed its paths.
    done(std::move(answer));
  }

 private:
  // The thread that constructs the object counts as the main one, so fake_backends() has to be
  // called there for `main_thread` to be meaningful.
  std::thread::id main_ = std::this_thread::get_id();
  // Callbacks of dialogs left open: kept alive with this object and never run.
  std::vector<std::function<void(bool)>> held_;
};

class FakeTray;
FakeTray* g_tray = nullptr;  // the program's one tray backend, touched on the main thread only

class FakeTray final : public TrayBackend {
 public:
  FakeTray() { g_tray = this; }
  // Clears the pointer only if it still names this tray: a newer one may have registered itself
  // before this one was destroyed.
  ~FakeTray() override {
    if (g_tray == this) g_tray = nullptr;
  }
  // Runs the handler before returning. `item` is not looked up in the menu, so an id that the menu
  // lacks reaches the handler too.
  bool activate(const std::string& id, const std::string& item) {
    auto it = trays_.find(id);
    if (it == trays_.end() || !it->second.on_menu) return false;
    report({{"event", "tray"}, {"op", "activate"}, {"id", id}, {"item", item}});
    // A copy: the handler may replace the tray's configuration.
    auto handler = it->second.on_menu;
    handler(item);
    return true;
  }
  bool create(TrayConfig config) override {
    if (trays_.contains(config.id)) return false;
    report({{"event", "tray"}, {"op", "create"}, {"id", config.id}});
    // The map entry's key is built before its value, so the id is copied before `config` is moved
    // from.
    trays_.emplace(config.id, std::move(config));
    return true;
  }
  bool has(const std::string& id) const override { return trays_.contains(id); }
  // Leaves `on_menu` alone, so items can still be activated after the menu is replaced or removed.
  // Unlike an icon change, this sends no report.
  bool set_menu(const std::string& id, std::optional<Menu> menu) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    it->second.menu = std::move(menu);
    return true;
  }
  bool set_icon(const std::string& id, const Bytes& icon) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    it->second.icon = icon;
    // A digest keeps the event line short and still lets a test tell two pictures apart.
    report({{"event", "tray"}, {"op", "icon"}, {"id", id}, {"sha256", to_hex(Sha256::of(icon))}});
    return true;
  }

 private:
  std::map<std::string, TrayConfig> trays_;
};

}  // namespace

bool activate_fake_tray_item(const std::string& tray, const std::string& item) {
  return g_tray && g_tray->activate(tray, item);
}

// Reads everything into local lists first and touches the shared queues only once the whole input
// has passed. A missing key adds nothing, other keys are ignored, and {} succeeds.
bool queue_dialog_answers(const Json& answers) {
  if (!answers.is_object()) return false;
  std::vector<bool> messages;
  std::vector<PickAnswer> picks;
  if (auto it = answers.find("message"); it != answers.end()) {
    if (!it->is_array()) return false;
    for (const auto& a : *it) {
      if (!a.is_boolean()) return false;
      messages.push_back(a.get<bool>());
    }
  }
  if (auto it = answers.find("pick"); it != answers.end()) {
    if (!it->is_array()) return false;
    for (const auto& a : *it) {
      if (a.is_null()) {
        picks.emplace_back(std::nullopt);
        continue;
      }
      if (!a.is_array()) return false;
      std::vector<std::filesystem::path> paths;
      for (const auto& p : a) {
        if (!p.is_string()) return false;
        paths.emplace_back(p.get<std::string>());
      }
      picks.emplace_back(std::move(paths));
    }
  }
  // One lock covers both appends, so a dialog on another thread never sees half of a batch. New
  // answers go behind those still waiting.
  std::lock_guard lock(script().mu);
  script().messages.insert(script().messages.end(), messages.begin(), messages.end());
  for (auto& p : picks) script().picks.push_back(std::move(p));
  return true;
}

HostBackends fake_backends() {
  HostBackends b;
  b.dialogs = std::make_unique<FakeDialogs>();
  // Called when the host wants its tray; constructing the FakeTray is what makes
  // activate_fake_tray_item find it.
  b.tray = [](const AppIdentity&, const AppFolders&) { return std::make_unique<FakeTray>(); };
  b.open_externally = [](const std::string& uri) { report({{"event", "external"}, {"uri", uri}}); };
  return b;
}

}  // namespace kestrin::gtk::testing
