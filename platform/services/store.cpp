/*
 * Keeps JSON objects in memory for the page and writes them to files in the app data folder. A
 * command finds its Store by resource id, and a change made under the store's mutex marks it dirty
 * and, with auto-save on, queues it with the registry. The registry's timer thread saves queued
 * stores once their delay has passed; closing a store, the exit event and the registry's
 * destructor save what is still dirty. The registry maps paths to weak pointers, so loading an
 * open path again gives the same id, and it releases its own mutex before any store writes its
 * file.
 */
#include "platform/services/store.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/fs/no_follow.h"
#include "platform/core/log.h"
#include "platform/core/strict_json.h"
#include "platform/services/file_util.h"
#include "platform/services/scopes.h"

namespace kestrin::services {

namespace {

constexpr std::chrono::milliseconds kDefaultAutoSave{100};
// A store holds the page's small records (preferences, counters); past this a page that keeps
// setting values would fill memory and the disk, so a set that would cross it is refused, and a
// file larger than it is not read.
constexpr std::size_t kMaxStoreBytes = std::size_t(8) << 20;

// What a key and its value take in the file, near enough.
std::size_t entry_bytes(const std::string& key, const Json& value) {
  // The 4 stands for the key's two quotes, the colon and the comma: key "theme" with value "dark"
  // counts 5 + 6 + 4 = 15. Invalid UTF-8 is replaced instead of throwing, so it cannot make the
  // measuring fail.
  return key.size() + value.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 4;
}

std::size_t store_bytes(const Json& data) {
  // Starts at 2 for the braces, so an empty object counts 2.
  std::size_t total = 2;
  for (const auto& [k, v] : data.items()) total += entry_bytes(k, v);
  return total;
}

}  // namespace

// ---- Store ------------------------------------------------------------------------------------

Store::Store(StoreRegistry& registry, std::filesystem::path path, Json defaults,
             std::optional<std::chrono::milliseconds> auto_save)
    : registry_(registry),
      path_(std::move(path)),
      real_(registry.real_path(path_)),
      auto_save_(auto_save) {
  // Defaults that are not an object are dropped and the member's empty object stays, so data_ is
  // an object from the start, as the key lookups need.
  if (defaults.is_object()) defaults_ = std::move(defaults);
  data_ = defaults_;
  bytes_ = store_bytes(data_);
}

// Everything that can fail on the file's side happens before mu_ is taken and data_ is touched,
// which is how a failed reload leaves the store unchanged. A successful one discards unsaved
// changes.
void Store::reload(bool ignore_defaults) {
  auto text = [&]() -> fs::IoResult<std::string> {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO with no writer.
    auto f = fs::open_no_follow(real_, O_RDONLY | O_NONBLOCK);
    if (!f) return std::unexpected(f.error());
    return fs::read_all(*fs::posix_fs(), f->fd(), kMaxStoreBytes);
  }();
  if (!text && text.error().not_found())
    throw StoreFailure("not-found", fmt::format("store file {} does not exist", path_.string()));
  if (!text && text.error().code == EFBIG)
    throw StoreFailure("corrupt", fmt::format("store file {} is larger than {} bytes",
                                              path_.string(), kMaxStoreBytes));
  if (!text)
    throw StoreFailure("io",
                       fmt::format("could not read {}: {}", path_.string(), text.error().text()));
  auto parsed = parse_strict_json(*text);
  if (!parsed)
    throw StoreFailure("corrupt", fmt::format("failed to deserialize store {}: {}", path_.string(),
                                              parsed.error().text()));
  if (!parsed->is_object())
    throw StoreFailure("corrupt", fmt::format("failed to deserialize store {}: not a JSON object",
                                              path_.string()));
  std::lock_guard lock(mu_);
  Json base = ignore_defaults ? Json::object() : defaults_;
  // The merge is by top-level key: defaults {"a":1,"b":2} and a file {"b":3} give {"a":1,"b":3},
  // or just {"b":3} when the defaults are ignored. A nested object from the file replaces the
  // default one whole.
  for (auto& [k, v] : parsed->items()) base[k] = v;
  data_ = std::move(base);
  bytes_ = store_bytes(data_);
  dirty_ = false;
  damaged_ = false;
}

void Store::load() {
  try {
    reload();
  } catch (const StoreFailure& e) {
    // A missing file is the normal first run: data_ still holds the defaults from the constructor,
    // and the store is neither dirty nor damaged. Every other failure, "io" included, marks it
    // damaged.
    if (e.code() == "not-found") return;
    // A damaged file is kept: a later save must not replace it with the defaults unasked.
    log::warn("kestrin::store", "{}", e.what());
    std::lock_guard lock(mu_);
    damaged_ = true;
  }
}

void Store::save() {
  // save_mu_ is taken before mu_; keep that order wherever both are needed. mu_ is released before
  // the disk work, so reads and changes go on while the file is written.
  std::lock_guard saving(save_mu_);
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (damaged_)
      throw StoreFailure("corrupt",
                         fmt::format("store file {} is damaged: reload, clear or reset the store "
                                     "before saving it",
                                     path_.string()));
    text = data_.dump(2);
    // Cleared together with the snapshot, not after the write: a change that arrives during the
    // write sets the flag again and is not mistaken for saved.
    dirty_ = false;
  }
  // The folder is made and opened following no link, and the temporary file and the rename are
  // named relative to it: a link swapped into the data folder cannot take the write elsewhere.
  auto written = [&]() -> fs::IoResult<void> {
    auto dir = fs::make_dirs_no_follow(real_.parent_path());
    if (!dir) return std::unexpected(dir.error());
    const std::string name = real_.filename().string();
    return fs::write_durable_at(*fs::posix_fs(), dir->fd(), name, text, temporary_name_for(name),
                                nullptr, 0600);
  }();
  if (!written) {
    std::lock_guard lock(mu_);
    // The snapshot did not reach the disk, so the store counts as unsaved again and a later
    // save_if_dirty retries it.
    dirty_ = true;
    throw StoreFailure(
        "io", fmt::format("could not write {}: {}", path_.string(), written.error().text()));
  }
}

bool Store::damaged() const {
  std::lock_guard lock(mu_);
  return damaged_;
}

// A damaged store is passed over quietly here, whereas save() throws for it; the timer, close and
// exit all come through this way.
void Store::save_if_dirty() {
  if (dirty() && !damaged()) save();
}

bool Store::dirty() const {
  std::lock_guard lock(mu_);
  return dirty_;
}

// The caller must hold mu_; this does not lock it, and locking again would deadlock.
void Store::changed() {
  dirty_ = true;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  // The new size is worked out before anything changes, so a refused set leaves both data_ and
  // bytes_ alone. In a store holding only "a": 1 (2 + 6 = 8 bytes), setting "a" to 100 gives 8 + 8
  // - 6 = 10.
  std::size_t total = bytes_ + entry_bytes(key, value);
  if (auto it = data_.find(key); it != data_.end()) total -= entry_bytes(key, *it);
  if (total > kMaxStoreBytes)
    throw StoreFailure("too-large", fmt::format("store {} would hold more than {} bytes",
                                                path_.string(), kMaxStoreBytes));
  data_[key] = std::move(value);
  bytes_ = total;
  changed();
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  // The entry's size must be taken off while its value still exists, before the erase. Removing an
  // absent key changes nothing and does not mark the store dirty.
  if (auto it = data_.find(key); it != data_.end()) bytes_ -= entry_bytes(key, *it);
  bool existed = data_.erase(key) > 0;
  if (existed) changed();
  return existed;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  data_ = Json::object();
  bytes_ = store_bytes(data_);
  // Emptying the store is an explicit choice to give up the damaged file's content, so saving over
  // it is allowed again. The same holds in reset().
  damaged_ = false;
  changed();
}

void Store::reset() {
  std::lock_guard lock(mu_);
  data_ = defaults_;
  bytes_ = store_bytes(data_);
  damaged_ = false;
  changed();
}

// Returns a copy, so callers can walk the entries without holding mu_.
Json Store::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

// Leaves the current data as it is: new defaults show only at the next reset, or at a reload that
// does not ignore them. Anything but an object becomes an empty one.
void Store::set_defaults(Json defaults) {
  std::lock_guard lock(mu_);
  defaults_ = defaults.is_object() ? std::move(defaults) : Json::object();
}

void Store::close() {
  // Forgetting comes first: it drops any queued auto-save and hides the path from find(), and the
  // save below takes the place of the queued one. A failure is logged and does not leave close().
  registry_.forget(*this);
  try {
    save_if_dirty();
  } catch (const std::exception& e) {
    log::error("kestrin::store", "could not save {} on close: {}", path_.string(), e.what());
  }
}

// ---- registry ---------------------------------------------------------------------------------

StoreRegistry::StoreRegistry(std::filesystem::path data_folder)
    : data_folder_(std::move(data_folder)), timer_([this] { timer_loop(); }) {
  // The timer thread is already running here. That works because timer_ is declared last, so the
  // mutex, condition and maps exist before it starts, and its loop does not use real_folder_. If
  // the folder cannot be resolved, the path is used as given.
  auto real = resolve_path(data_folder_, FinalLink::kFollow);
  real_folder_ = real ? *real : data_folder_;
}

StoreRegistry::~StoreRegistry() {
  // Saving comes before the stop, since the timer loop ends without running what is still queued.
  save_all();
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so that the timer either sees it when it tests the loop condition or is
    // already waiting when the notification comes; otherwise the wake-up could be missed and
    // join() would hang.
    stopping_ = true;
  }
  cv_.notify_all();
  timer_.join();
}

std::filesystem::path StoreRegistry::resolve(const std::string& name) const {
  std::filesystem::path rel(name);
  bool ok = !name.empty() && rel.is_relative();
  // Refuses "..", "." and absolute or empty names, so "a/prefs.dat" passes while "../prefs.dat"
  // does not. A name ending in a slash, such as "a/", has an empty file name and is refused below.
  for (const auto& part : rel) ok = ok && part != ".." && part != ".";
  if (!ok || rel.filename().empty())
    throw std::runtime_error(
        fmt::format("store path must be a file name inside the app data folder: {}", name));
  return data_folder_ / rel;
}

std::filesystem::path StoreRegistry::real_path(const std::filesystem::path& path) const {
  // Works on the text of the paths alone: with /data/app resolved to /mnt/app, /data/app/prefs.dat
  // becomes /mnt/app/prefs.dat. The path must lie under data_folder_, as those from resolve() do.
  return real_folder_ / path.lexically_relative(data_folder_);
}

std::shared_ptr<Store> StoreRegistry::find(const std::filesystem::path& path,
                                           ResourceId* rid) const {
  std::lock_guard lock(mu_);
  auto it = stores_.find(path);
  if (it == stores_.end()) return nullptr;
  if (rid) *rid = it->second.second;
  // Null also when the entry is there but its store is gone. By then rid has been written, so
  // callers must test the pointer and not the id.
  return it->second.first.lock();
}

void StoreRegistry::remember(std::shared_ptr<Store> store, ResourceId rid) {
  std::lock_guard lock(mu_);
  // Held weakly, so the registry does not keep a store alive. A second store for the same path
  // replaces the entry.
  stores_[store->path()] = {store, rid};
}

void StoreRegistry::forget(const Store& store) {
  std::lock_guard lock(mu_);
  stores_.erase(store.path());
  // The cast only matches the map's key type; the pointer serves as an identity and the store is
  // not changed.
  due_.erase(const_cast<Store*>(&store));
}

void StoreRegistry::schedule_save(const std::shared_ptr<Store>& store,
                                  std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mu_);
    // Each change restarts the quiet time, so a burst of changes is written once.
    due_[store.get()] = {store, std::chrono::steady_clock::now() + delay};
  }
  // The timer may be sleeping without a deadline or towards a later one, and has to work out its
  // next wake-up afresh. With a 100 ms delay, changes at 0 and 60 ms lead to one save at about 160
  // ms.
  cv_.notify_all();
}

void StoreRegistry::run_due(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<Store>> ready;
  {
    std::lock_guard lock(mu_);
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->second.second <= now) {
        if (auto s = it->second.first.lock()) ready.push_back(std::move(s));
        // The entry goes before the save runs, so a change made during the save can queue a new
        // one. A failed save is not queued again; the store stays dirty until the next change,
        // close or exit.
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Saved after mu_ is released, so slow disk work does not block find() or schedule_save(). Each
  // failure is caught on its own: the other stores still get their turn, and no exception escapes
  // the timer thread, which would end the program.
  for (const auto& s : ready) {
    try {
      s->save_if_dirty();
    } catch (const std::exception& e) {
      log::error("kestrin::store", "auto-save of {} failed: {}", s->path().string(), e.what());
    }
  }
}

void StoreRegistry::save_all() {
  std::vector<std::shared_ptr<Store>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [path, entry] : stores_)
      if (auto s = entry.first.lock()) all.push_back(std::move(s));
    // Queued saves are dropped because the loop below covers the same stores now.
    due_.clear();
  }
  for (const auto& s : all) {
    try {
      s->save_if_dirty();
    } catch (const std::exception& e) {
      log::error("kestrin::store", "could not save {} at exit: {}", s->path().string(), e.what());
    }
  }
}

void StoreRegistry::timer_loop() {
  std::unique_lock lock(mu_);
  // Each pass recomputes the earliest deadline, so a notification, a spurious wake-up or a removed
  // entry needs no special handling.
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [_, entry] : due_) next = std::min(next, entry.second);
    if (cv_.wait_until(lock, next) == std::cv_status::timeout) {
      // run_due locks mu_ itself and the mutex is not recursive, so it must be released around the
      // call.
      lock.unlock();
      run_due(std::chrono::steady_clock::now());
      lock.lock();
    }
  }
}

// ---- plugin -----------------------------------------------------------------------------------

namespace {

StoreRegistry& registry(AppContext& ctx) {
  return ctx.state<StoreRegistry>();
}

std::shared_ptr<Store> store_of(CommandCall& call) {
  return resources(call.ctx()).get<Store>(call.args().required<ResourceId>("rid"));
}

void after_change(CommandCall& call, const std::shared_ptr<Store>& store,
                  std::optional<std::chrono::milliseconds> auto_save) {
  // Without a delay nothing is queued: the change stays in memory as dirty until a save command,
  // close or exit.
  if (auto_save) registry(call.ctx()).schedule_save(store, *auto_save);
}

struct LoadOptions {
  Json defaults = Json::object();
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSave;
  bool create_new = false;
  bool override_defaults = false;
};

// autoSave may be true or null (100 ms), false (off) or a count such as 250 (250 ms); negative and
// fractional numbers and other types are rejected. The other options fall back to their defaults
// when they have the wrong type.
LoadOptions read_options(const Args& args) {
  LoadOptions o;
  auto opts = args.optional<Json>("options");
  if (!opts || !opts->is_object()) return o;
  if (auto d = opts->find("defaults"); d != opts->end() && d->is_object()) o.defaults = *d;
  if (auto a = opts->find("autoSave"); a != opts->end()) {
    if (a->is_boolean()) {
      o.auto_save = a->get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
    } else if (a->is_number_unsigned()) {
      o.auto_save = std::chrono::milliseconds(a->get<std::uint64_t>());
    } else if (!a->is_null()) {
      args.fail("options", "invalid type for `autoSave`, expected a boolean or milliseconds");
    }
  }
  if (auto c = opts->find("createNew"); c != opts->end() && c->is_boolean())
    o.create_new = c->get<bool>();
  if (auto c = opts->find("overrideDefaults"); c != opts->end() && c->is_boolean())
    o.override_defaults = c->get<bool>();
  return o;
}

// The change runs first, so a refused set throws before any save is queued. A delete that removed
// nothing still queues one, but save_if_dirty then finds nothing to write.
Response mutate(CommandCall& call, const std::function<Json(Store&)>& change) {
  auto store = store_of(call);
  Json out = change(*store);
  after_change(call, store, store->auto_save());
  return Response::json(std::move(out));
}

}  // namespace

Plugin store_plugin() {
  Plugin p;
  p.name = "store";
  p.setup = [](AppContext& ctx) {
    ctx.manage(std::make_shared<StoreRegistry>(ctx.folders().data));
  };
  p.on_event = [](AppContext& ctx, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::kExit) registry(ctx).save_all();
  };
  // File failures reach the page as {code, message}, so it can tell a missing file from a
  // damaged one without reading the text.
  auto add = [&p](const char* name, Command::Handler handler) {
    // Store files are read, written and flushed: the blocking pool.
    p.commands.add(Command::blocking(name, [handler](CommandCall& call) {
      // The handler is copied into the command because it runs long after add() has returned. Only
      // StoreFailure is turned into a reply here; other exceptions, such as the one from
      // resolve(), pass through.
      try {
        return handler(call);
      } catch (const StoreFailure& e) {
        return Response::error(Json{{"code", e.code()}, {"message", e.what()}});
      }
    }));
  };

  add("load", [](CommandCall& call) {
    auto& reg = registry(call.ctx());
    auto path = reg.resolve(call.args().required<std::string>("path"));
    auto opts = read_options(call.args());
    ResourceId rid = 0;
    // One store per path: a second load gets the existing id, and its autoSave and createNew are
    // ignored. New defaults are taken only with overrideDefaults.
    if (auto existing = reg.find(path, &rid)) {
      if (opts.override_defaults) existing->set_defaults(opts.defaults);
      return Response::json(rid);
    }
    auto store = std::make_shared<Store>(reg, path, opts.defaults, opts.auto_save);
    // With createNew the file is not read. It is not touched either until a save, because a new
    // store starts out clean.
    if (!opts.create_new) store->load();
    rid = resources(call.ctx()).add(store);
    // Comes after add() because the registry records the id that add() gives out.
    reg.remember(store, rid);
    return Response::json(rid);
  });
  add("get_store", [](CommandCall& call) {
    auto& reg = registry(call.ctx());
    ResourceId rid = 0;
    if (!reg.find(reg.resolve(call.args().required<std::string>("path")), &rid))
      return Response::null();
    return Response::json(rid);
  });
  add("set", [](CommandCall& call) {
    auto key = call.args().required<std::string>("key");
    auto value = call.args().required<Json>("value");
    return mutate(call, [&](Store& s) {
      s.set(key, std::move(value));
      return Json(nullptr);
    });
  });
  add("get", [](CommandCall& call) {
    auto v = store_of(call)->get(call.args().required<std::string>("key"));
    // The second element tells a key stored as null, [null, true], from a missing one, [null,
    // false].
    return Response::json(Json::array({v ? *v : Json(nullptr), v.has_value()}));
  });
  add("has", [](CommandCall& call) {
    return Response::json(
        store_of(call)->get(call.args().required<std::string>("key")).has_value());
  });
  add("delete", [](CommandCall& call) {
    auto key = call.args().required<std::string>("key");
    return mutate(call, [&](Store& s) { return Json(s.remove(key)); });
  });
  add("clear", [](CommandCall& call) {
    return mutate(call, [](Store& s) {
      s.clear();
      return Json(nullptr);
    });
  });
  add("reset", [](CommandCall& call) {
    return mutate(call, [](Store& s) {
      s.reset();
      return Json(nullptr);
    });
  });
  add("keys", [](CommandCall& call) {
    Json out = Json::array();
    // The snapshot needs a name of its own: items() only refers to the object it walks, so that
    // object must outlive the loop.
    Json all = store_of(call)->snapshot();
    for (auto& [k, v] : all.items()) out.push_back(k);
    return Response::json(std::move(out));
  });
  add("values", [](CommandCall& call) {
    Json out = Json::array();
    Json all = store_of(call)->snapshot();
    for (auto& [k, v] : all.items()) out.push_back(v);
    return Response::json(std::move(out));
  });
  add("entries", [](CommandCall& call) {
    Json out = Json::array();
    Json all = store_of(call)->snapshot();
    // Each entry is a pair, so {"a":1} becomes [["a",1]].
    for (auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
    return Response::json(std::move(out));
  });
  add("length",
      [](CommandCall& call) { return Response::json(store_of(call)->snapshot().size()); });
  add("reload", [](CommandCall& call) {
    bool ignore = call.args().optional<bool>("ignoreDefaults").value_or(false);
    store_of(call)->reload(ignore);
    return Response::null();
  });
  add("save", [](CommandCall& call) {
    store_of(call)->save();
    return Response::null();
  });
  return p;
}

}  // namespace kestrin::services
