/*
 * Opens a library folder, keeps its records in memory tables and writes changes back one JSON file
 * at a time. Opening takes the file lock, settles the identity in `library.json`, loads the record
 * folders and then runs recovery, in that order, since recovery needs the loaded tables. The put
 * and drop methods go through two shared helpers that change the disk first and the table after,
 * so the two agree even when a flush fails. Code inside `Impl` reports errors by raising them, and
 * the public methods mostly forward to it, with `guard` turning a raised error into a Result.
 */
#include "lib/library/library.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "lib/library/impl.h"
#include "platform/core/strict_json.h"
#include "platform/core/uuid.h"

namespace kestrin::library {

// Turns a JSON exception into the library's own error, so callers of the writers have one error
// type to handle.
std::string record_text(const Json& record) {
  try {
    return file_form(record);
  } catch (const Json::exception& e) {
    raise(Error::json(e.what()));
  }
}

namespace {

// Made under the root on every open. A folder that has gone missing is back before `load` lists
// it, which matters because `load` raises when a listing fails.
constexpr const char* kFolders[] = {"assets", "recycle", "journal",         "devices",
                                    "legacy", "staging", "staging/uploads", "objects/sha256"};

// Ties a record type to its parser, so `load` and `read_record` can be written once. The general
// template has no body: using a record type without a specialisation fails to compile.
template <class T>
struct RecordKind;
template <>
struct RecordKind<AssetManifest> {
  static constexpr std::string_view folder = "assets";
  static ReadResult<AssetManifest> parse(std::string_view t) { return parse_asset(t); }
};
template <>
struct RecordKind<RecycleEntry> {
  static constexpr std::string_view folder = "recycle";
  static ReadResult<RecycleEntry> parse(std::string_view t) { return parse_entry(t); }
};
template <>
struct RecordKind<Op> {
  static constexpr std::string_view folder = "journal";
  static ReadResult<Op> parse(std::string_view t) { return parse_op(t); }
};
template <>
struct RecordKind<DeviceInstance> {
  static constexpr std::string_view folder = "devices";
  static ReadResult<DeviceInstance> parse(std::string_view t) { return parse_device(t); }
};
template <>
struct RecordKind<LegacyMarker> {
  static constexpr std::string_view folder = "legacy";
  static ReadResult<LegacyMarker> parse(std::string_view t) { return parse_marker(t); }
};

// Works out the comparison forms of the name and tags once, so lookups need not fold them again.
// The manifest is moved in last because the folds above still read it.
AssetSlot make_slot(AssetManifest a) {
  AssetSlot s;
  s.name_nfc = fold(a.name, false);
  s.name_folded = fold(a.name, true);
  s.tags_folded.reserve(a.tags.size());
  for (const auto& t : a.tags) s.tags_folded.push_back(fold(t, true));
  s.asset = std::move(a);
  return s;
}

// Pool threads that may help read a folder of records (besides the calling thread).
std::size_t load_helpers() {
  // The count may be 0 when the platform cannot tell, which gives one helper. Otherwise one core
  // is left for the calling thread: 4 cores give 3 helpers, and 8 or more give 7.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 7);
}

// Where a data error stopped reading: the end of the text.
std::string at_end(std::string_view text) {
  std::size_t line = 1, col = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace

// `fs` and `store` are built from the members `root` and `options`, not from the moved-from
// parameters. Members are initialised in the order the class declares them, so those two must stay
// declared ahead of their users.
Library::Impl::Impl(Path r, Options o, fs::File l)
    : root(std::move(r)),
      options(std::move(o)),
      fs(*options.fs),
      store(fs, root, options.blocking),
      lock(std::move(l)) {}

// ---- opening ------------------------------------------------------------------------------------

Result<std::unique_ptr<Library>> Library::open(const std::filesystem::path& root, Options options) {
  return guard([&]() -> std::unique_ptr<Library> {
    // A caller can set these to null despite the defaults in Options, so they are filled in before
    // first use.
    if (!options.fs) options.fs = fs::posix_fs();
    if (!options.clock) options.clock = make_system_clock();
    fs::Fs& fs = *options.fs;
    // The root has to exist before the lock file can be created in it.
    make_folders(fs, root);
    auto lock = ok(fs::File::open(fs, root / "library.lock", O_RDWR | O_CREAT, 0666));
    // Taken before anything is read or repaired: two opens working at once could both clean up and
    // recover the same records. Only EWOULDBLOCK means that another open holds the lock; other
    // failures are reported as I/O errors.
    if (auto l = fs.lock_exclusive(lock.fd()); !l) {
      if (l.error().code == EWOULDBLOCK) raise(Error::locked());
      raise_io(l.error());
    }
    for (const char* f : kFolders) make_folders(fs, root / f);
    const std::uint64_t now = options.clock->epoch_millis();

    LibraryInfo info;
    auto text = fs::read_file(fs, root / "library.json");
    if (!text) {
      // Only a missing file means a new library. Any other read failure stops the open, or an
      // existing library could be given a new identity.
      if (!text.error().not_found()) raise_io(text.error());
      info.schema_version = kSchemaVersion;
      info.library_id = new_uuid_v4();
      info.created_at = now;
      // The identity is on disk before the open goes on, so the next open finds the same library
      // id.
      write_durable_file(fs, root, "library.json", record_text(to_json(info)));
    } else {
      auto j = parse_strict_json(*text);
      if (!j) raise(Error::corrupt("library.json: " + j.error().text()));
      auto i = read_library_info(*j);
      if (!i) raise(Error::corrupt("library.json: " + i.error() + at_end(*text)));
      info = *i;
    }
    // Refused before `load_all` and `recover` run, since loading deletes leftover temporary files
    // and recovery may change records whose form this code does not know.
    if (info.schema_version > kSchemaVersion)
      raise(Error::invalid("this library was written by a newer version (schema " +
                           std::to_string(info.schema_version) + ")"));

    // The lock moves into the Impl and stays held as long as the library object lives. The `fs`
    // reference above stays good, because moving the shared pointer does not move the file system
    // object.
    auto impl = std::make_unique<Impl>(root, std::move(options), std::move(lock));
    impl->info = info;
    impl->load_all();
    impl->recover();
    // Taken after recovery, so it lists the operations that still need attention rather than those
    // just settled.
    impl->report = impl->fresh_status();
    // The constructor is private, so `make_unique` cannot call it.
    return std::unique_ptr<Library>(new Library(std::move(impl)));
  });
}

// Fills the tables from the record folders. A file that cannot be used is noted in `unreadable`
// and does not stop the open; a folder that cannot be listed or opened does.
void Library::Impl::load_all() {
  auto loaded = load<AssetManifest>("assets");
  // The folded names are made in chunks on the pool too, then moved into the table.
  std::vector<std::map<std::string, AssetManifest>::iterator> order;
  order.reserve(loaded.size());
  for (auto it = loaded.begin(); it != loaded.end(); ++it) order.push_back(it);
  std::vector<AssetSlot> slots(order.size());
  constexpr std::size_t kChunk = 1024;
  // The chunk count is rounded up: 2500 assets make 3 chunks, the last covering 2048 to 2499, and
  // no assets make none. Each index belongs to one chunk, so the workers never write the same
  // slot. The map itself is not changed meanwhile, which keeps the iterators valid.
  for_each_shared(options.blocking, load_helpers(), (order.size() + kChunk - 1) / kChunk,
                  [&](std::size_t c) {
                    const std::size_t end = std::min(order.size(), (c + 1) * kChunk);
                    for (std::size_t i = c * kChunk; i < end; ++i)
                      slots[i] = make_slot(std::move(order[i]->second));
                  });
  assets.reserve(order.size());
  // Only the mapped values were moved out above, so the keys can still be read here.
  for (std::size_t i = 0; i < order.size(); ++i)
    assets.emplace(order[i]->first, std::move(slots[i]));
  entries = load<RecycleEntry>("recycle");
  ops = load<Op>("journal");
  devices = load<DeviceInstance>("devices");
  markers = load<LegacyMarker>("legacy");
}

template <class T>
std::map<std::string, T> Library::Impl::load(std::string_view folder) {
  // Works in three steps: list and filter the names, read and parse the files in parallel, then
  // decide on one thread what is kept. Only the last step touches `unreadable` and the result map,
  // so neither needs a lock.
  const Path d = dir(folder);
  auto entries = ok(fs.list_dir_typed(d));
  // Every entry is typed by the listing where it can be and read through the folder's
  // descriptor: a path walk per file was most of an open's system time.
  fs::File folder_fd = ok(fs::File::open(fs, d, O_RDONLY | O_DIRECTORY));
  std::vector<std::string> kept;
  for (auto& e : entries) {
    std::string& name = e.name;
    if (name.size() < 5) continue;
    if (name.starts_with(".tmp-")) {
      (void)fs.unlink(d / name);  // left by an interrupted durable write
      continue;
    }
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    // Some file systems do not give the type in a listing, and then each file is asked for it.
    // `lstat` does not follow links, so a symbolic link is not a regular file and is passed over
    // without being reported.
    const bool regular =
        e.known() ? e.is_regular() : ok(fs.lstat_at(folder_fd.fd(), name)).is_regular();
    if (regular) kept.push_back(std::move(name));
  }
  // Directory order is arbitrary. Sorting makes the order of the `unreadable` labels repeatable
  // and lets the map below be filled at its end.
  std::sort(kept.begin(), kept.end());
  // Records are read and parsed in chunks shared with the caller's pool (a large library is
  // mostly system calls per file), each into its own place; what is set aside is decided in the
  // names' order afterwards, as a serial read would.
  struct Loaded {
    // Either `rec` is filled or `unreadable` is set once the workers are done; the checks after
    // the parallel part count on that.
    std::optional<T> rec;
    bool unreadable = false;
  };
  std::vector<Loaded> loaded(kept.size());
  constexpr std::size_t kChunk = 256;
  // With 600 names there are 3 chunks: 0 to 255, 256 to 511 and 512 to 599.
  for_each_shared(options.blocking, load_helpers(), (kept.size() + kChunk - 1) / kChunk,
                  [&](std::size_t c) {
                    // One buffer serves a whole chunk, which saves an allocation per file. The
                    // text read is a view into it, good only until the next file is read, so it is
                    // parsed straight away.
                    std::string buf;
                    const std::size_t end = std::min(kept.size(), (c + 1) * kChunk);
                    for (std::size_t i = c * kChunk; i < end; ++i) {
                      const std::string& name = kept[i];
                      // Not following links: the name was checked to be a plain file just above.
                      auto text = [&]() -> fs::IoResult<std::string_view> {
                        auto fd = fs.open_at(folder_fd.fd(), name, O_RDONLY | O_NOFOLLOW);
                        if (!fd) return std::unexpected(fd.error());
                        fs::File f(fs, *fd);
                        auto n = fs::read_rest(fs, f.fd(), buf);
                        if (!n) return std::unexpected(n.error());
                        return std::string_view(buf.data(), *n);
                      }();
                      if (!text) {
                        // Recorded rather than raised, so one bad file costs one record and not
                        // the whole open.
                        loaded[i].unreadable = true;
                        continue;
                      }
                      auto rec = RecordKind<T>::parse(*text);
                      if (rec)
                        loaded[i].rec = std::move(*rec);
                      else
                        loaded[i].unreadable = true;
                    }
                  });
  std::map<std::string, T> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string& name = kept[i];
    std::string_view expected = name;
    while (expected.ends_with(".json")) expected.remove_suffix(5);
    std::optional<T>& rec = loaded[i].rec;
    // A record whose id is not canonical could never be rewritten or removed: set it aside too,
    // so one stray file cannot make later operations on it fail.
    if (loaded[i].unreadable || rec->id != expected || !is_canonical_uuid(rec->id)) {
      unreadable.push_back(std::string(folder) + "/" + lossy_utf8(name));
      continue;
    }
    // A record of a newer schema may parse and still mean something this code does not know, so it
    // is reported and left untouched on disk.
    if (rec->schema_version > kSchemaVersion) {
      unreadable.push_back(std::string(folder) + "/" + rec->id + ".json");
      continue;
    }
    // Copied before the record is moved into the map, because the move would take the id with it.
    std::string id = rec->id;
    // Names arrive sorted, so a new id (a UUID) goes at the end of the map.
    out.insert_or_assign(out.end(), std::move(id), std::move(*rec));
  }
  return out;
}

// Reads one record from disk without consulting or changing the tables. Every failure gives
// nothing rather than an error, so a caller cannot tell a missing file from a damaged one.
template <class T>
std::optional<T> Library::Impl::read_record(std::string_view folder, std::string_view id) const {
  // The id becomes part of a file name; a canonical UUID has no slash or dot, so the path stays
  // inside the folder.
  if (!is_canonical_uuid(id)) return std::nullopt;
  auto text = fs::read_file(fs, dir(folder) / (std::string(id) + ".json"), O_NOFOLLOW);
  if (!text) return std::nullopt;
  auto rec = RecordKind<T>::parse(*text);
  if (!rec || rec->id != id || rec->schema_version > kSchemaVersion) return std::nullopt;
  return std::move(*rec);
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here. A new record type used elsewhere needs its own line.
template std::optional<AssetManifest> Library::Impl::read_record<AssetManifest>(
    std::string_view, std::string_view) const;
template std::optional<RecycleEntry> Library::Impl::read_record<RecycleEntry>(
    std::string_view, std::string_view) const;

// Starts from the stored report, which keeps the fields not refreshed here, and replaces the lists
// instead of adding to them, so repeated calls do not pile up entries.
OpenReport Library::Impl::fresh_status() const {
  OpenReport r = report;
  r.library_id = info.library_id;
  r.recovery_required.clear();
  for (const auto& [id, op] : ops)
    if (op.state == OpState::kRecoveryRequired) r.recovery_required.push_back(id);
  std::sort(r.recovery_required.begin(), r.recovery_required.end());
  r.corrupt = unreadable;
  return r;
}

// Relies on the "folder/file" labels that `load` builds; changing their form there would break
// this test.
bool Library::Impl::journal_unreadable() const {
  return std::any_of(unreadable.begin(), unreadable.end(),
                     [](const std::string& l) { return l.starts_with("journal/"); });
}

// ---- record writers -----------------------------------------------------------------------------

void Library::Impl::write_record(std::string_view folder, const std::string& id, const Json& record,
                                 const std::function<void()>& apply) {
  const std::string name = record_file(id);
  // The text is made before any file is touched, so a record that cannot be serialised leaves both
  // disk and memory as they were.
  const std::string text = record_text(record);
  bool in_place = false;
  try {
    // `in_place` tells the two kinds of failure apart: false means the old record still stands and
    // memory is left alone, true means the new one is already visible on disk.
    write_durable_file(fs, dir(folder), name, text, &in_place);
  } catch (...) {
    // The rename happened and only the folder flush failed: the disk holds the new record, so
    // memory must too.
    if (in_place) apply();
    throw;
  }
  // Reached only when the write succeeded in full, so `apply` runs once at most on either path.
  apply();
}

// The mirror of `write_record`: the table entry goes only once the file is gone, including when
// the removal happened but a later step failed. The error is still passed on in that case.
void Library::Impl::remove_record(std::string_view folder, const std::string& id,
                                  const std::function<void()>& apply) {
  const std::string name = record_file(id);
  bool removed = false;
  try {
    remove_durable_file(fs, dir(folder) / name, &removed);
  } catch (...) {
    if (removed) apply();
    throw;
  }
  apply();
}

void Library::Impl::set_asset(AssetManifest a) {
  // The id is copied in its own statement because the order in which arguments are evaluated is
  // not fixed: reading `a.id` beside the move of `a` could find it empty.
  std::string id = a.id;
  assets.insert_or_assign(std::move(id), make_slot(std::move(a)));
}

// The slot is rebuilt from the manifest after each write, so the folded name and tags cannot lag
// behind a rename or a tag change.
void Library::Impl::put_asset(const AssetManifest& a) {
  write_record("assets", a.id, to_json(a), [&] { set_asset(a); });
}

void Library::Impl::put_entry(const RecycleEntry& e) {
  write_record("recycle", e.id, to_json(e), [&] { entries.insert_or_assign(e.id, e); });
}

void Library::Impl::drop_asset(const std::string& id) {
  remove_record("assets", id, [&] { assets.erase(id); });
}

void Library::Impl::drop_entry(const std::string& id) {
  remove_record("recycle", id, [&] { entries.erase(id); });
}

// Each state an operation passes through is written over the same journal file, so the journal
// holds its latest state together with its history.
void Library::Impl::put_op(const Op& op) {
  write_record("journal", op.id, to_json(op), [&] { ops.insert_or_assign(op.id, op); });
}

void Library::Impl::put_device(const DeviceInstance& d) {
  write_record("devices", d.id, to_json(d), [&] { devices.insert_or_assign(d.id, d); });
}

// Returns a copy. Changing it affects nothing until it is handed to `put_asset`.
AssetManifest Library::Impl::get_asset(std::string_view id) const {
  auto it = assets.find(std::string(id));
  if (it == assets.end()) raise(Error::not_found(asset_detail(id)));
  return it->second.asset;
}

RecycleEntry Library::Impl::entry(std::string_view id) const {
  auto it = entries.find(std::string(id));
  if (it == entries.end()) raise(Error::not_found(entry_detail(id)));
  return it->second;
}

// Builds the entry in memory only; it joins the bin when `put_entry` stores it.
RecycleEntry Library::Impl::new_entry(std::string kind, std::string name, RecycleBody body) const {
  RecycleEntry e;
  e.schema_version = kSchemaVersion;
  e.id = new_uuid_v4();
  e.kind = std::move(kind);
  e.name = std::move(name);
  e.deleted_at = now();
  // The sum stops at the largest value instead of wrapping, since a wrapped expiry would lie in
  // the past and make a new entry look expired.
  e.expires_at = saturating_add(e.deleted_at, kBinRetentionMs);
  e.body = std::move(body);
  return e;
}

// ---- kinds and names ----------------------------------------------------------------------------

KindRegistration Library::Impl::kind(std::string_view id) const {
  auto it = kinds.find(std::string(id));
  if (it == kinds.end()) raise(Error(ErrorKind::kUnknownKind, std::string(id)));
  return it->second;
}

// Returns the names in the form the kind compares them by, so a candidate must be folded the same
// way before it is looked up. `except` lets an asset being renamed keep its own name without
// clashing with itself.
NameSet Library::Impl::names_in_use(const KindRegistration& k,
                                    std::optional<std::string_view> except) const {
  NameSet out;
  for (const auto& [id, slot] : assets) {
    if (slot.asset.kind != k.id || (except && id == *except)) continue;
    out.insert(k.case_insensitive_names ? slot.name_folded : slot.name_nfc);
  }
  return out;
}

namespace {

std::optional<std::string> home_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    // The first variable that is set decides, even if it is empty: an empty HOME means no home
    // folder, and USERPROFILE is not tried.
    if (const char* v = std::getenv(var)) return *v ? std::optional<std::string>(v) : std::nullopt;
  }
  return std::nullopt;
}

// Compares whole components, not characters: "/home/al/x" lies under "/home/al", but
// "/home/alba/x" does not, though the text begins the same. A path equal to the base counts as
// under it.
bool lies_under(const Path& path, const Path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing slash of the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// "/a/b/", "/a/b/." and "/a/b/./" all name b: a trailing slash must not leave nothing.
std::string last_component(const Path& p) {
  std::string last;
  // The relative part leaves out the root, so "/" has no components and gives an empty name.
  for (const auto& c : p.relative_path()) {
    const std::string& n = c.native();
    if (n.empty() || n == ".") continue;
    last = n;
  }
  // A final ".." names no folder by itself, so the result is empty rather than "..".
  if (last == "..") return "";
  return lossy_utf8(last);
}

}  // namespace

std::optional<std::string> Library::Impl::clean_locator(
    const std::optional<std::string>& locator) const {
  if (!locator) return std::nullopt;
  const std::string& l = *locator;
  if (l.empty()) return l;
  const bool absolute = l.front() == '/';
  // An existing "/mnt/kits/kick.wav" becomes "kick.wav", while a relative locator is kept as given
  // even if it exists.
  if (fs.stat(l)) return absolute ? last_component(Path(l)) : l;
  auto home = home_folder();
  // Covers files that have since gone: a missing path under the home folder is still shortened. A
  // missing absolute path elsewhere, or a locator that is not a path, is returned unchanged.
  if (home && absolute && lies_under(Path(l), Path(*home))) return last_component(Path(l));
  return l;
}

// ---- member checks ------------------------------------------------------------------------------

void Library::Impl::verify_member(const Member& m) {
  // The hash text is parsed first, so a malformed one raises before the store is asked. The store
  // reads the object and returns its real size, which catches a member whose hash is right but
  // whose recorded size is not.
  std::string hex = value_or_raise(parse_hash(m.hash));
  std::uint64_t size = store.verify(hex);
  if (size != m.bytes) raise(Error::hash_mismatch(object_detail(m.hash) + " has the wrong size"));
}

// Stops at the first member that fails; `member_failures` is the one that goes through the whole
// list.
void Library::Impl::verify_members(const std::vector<Member>& ms) {
  for (const auto& m : ms) verify_member(m);
}

std::vector<std::string> Library::Impl::member_failures(const std::vector<Member>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) {
    try {
      verify_member(m);
    } catch (const Error& e) {
      // A fault says nothing about the member, so it ends the call instead of being listed as a
      // damaged file.
      if (e.kind() == ErrorKind::kFault) throw;
      out.push_back(m.path + ": " + e.message());
    }
  }
  return out;
}

// Costs one `stat` per member, so it suits a quick check before relying on the objects. Changed
// content of the same length passes here; `verify_member` is needed to notice that.
void Library::Impl::check_published(const std::vector<Member>& ms) const {
  for (const auto& m : ms) {
    std::string hex = value_or_raise(parse_hash(m.hash));
    auto st = fs.stat(store.object_path(hex));
    if (!st) raise(Error::not_found(object_detail(m.hash)));
    if (st->size != m.bytes)
      raise(Error::hash_mismatch(object_detail(m.hash) + " has the wrong size"));
  }
}

// ---- journal primitives -------------------------------------------------------------------------

Op Library::Impl::new_op(OpKind kind, std::optional<std::string> asset_id,
                         std::optional<std::string> entry_id) const {
  // The clock is read once, so the creation time, the update time and the first history item are
  // equal.
  const std::uint64_t t = now();
  Op op;
  op.schema_version = kSchemaVersion;
  op.id = new_uuid_v4();
  op.kind = kind;
  op.state = OpState::kPlanned;
  op.asset_id = std::move(asset_id);
  op.entry_id = std::move(entry_id);
  // A null detail is valid: `detail_list` treats it as having no items.
  op.detail = nullptr;
  op.history = {{OpState::kPlanned, t}};
  op.created_at = t;
  op.updated_at = t;
  return op;
}

// Returns only after the planned operation is in the journal, so the work that follows can be
// found by recovery if the process stops midway.
Op Library::Impl::op_create(OpKind kind, std::optional<std::string> asset_id,
                            std::optional<std::string> entry_id) {
  Op op = new_op(kind, std::move(asset_id), std::move(entry_id));
  put_new_op(op);
  return op;
}

// The id is new, so finding it in `ops` after a throw can only mean that `write_record` applied
// the record before passing the error on. If it is absent, nothing was journaled and there is
// nothing to settle.
void Library::Impl::put_new_op(const Op& op) {
  try {
    put_op(op);
  } catch (const Error& e) {
    // Only the folder flush failed: the operation exists, so settle it now rather than leave it
    // holding what it names until the next open.
    if (ops.contains(op.id)) after_failure(op.id, e);
    throw;
  }
}

// Records the step but does not check that it is allowed from the current state; that is up to the
// caller. The caller's own `op` is updated too, so it can be passed on to the next move.
void Library::Impl::op_move(Op& op, OpState state) {
  const std::uint64_t t = now();
  op.state = state;
  op.updated_at = t;
  op.history.push_back({state, t});
  put_op(op);
}

// Gathers the bin entries that unfinished operations depend on. An entry may be named as the
// operation's subject, as its recovery copy or, for a bin delete, in the list inside its detail;
// the set merges repeats.
std::set<std::string> Library::Impl::held_entries() const {
  std::set<std::string> out;
  for (const auto& [id, op] : ops) {
    if (op.settled()) continue;
    if (op.entry_id) out.insert(*op.entry_id);
    if (op.recovery_entry_id) out.insert(*op.recovery_entry_id);
    if (op.kind == OpKind::kBinDelete)
      for (auto& e : detail_list(op, "entryIds")) out.insert(std::move(e));
  }
  return out;
}

// Only an unfinished import holds its asset id here; other kinds of operation are left out even
// when they name an asset.
std::set<std::string> Library::Impl::held_assets() const {
  std::set<std::string> out;
  for (const auto& [id, op] : ops)
    if (!op.settled() && op.kind == OpKind::kImport && op.asset_id) out.insert(*op.asset_id);
  return out;
}

// Gives each claim its own number. If the stored generation is 4, this writes and returns 5; a
// later claim makes it 6, so a holder of 5 can see that it no longer has the latest claim. The
// number is returned only after it is stored.
std::uint64_t Library::Impl::claim_entry(const std::string& entry_id) {
  RecycleEntry e = entry(entry_id);
  e.use_generation += 1;
  put_entry(e);
  return e.use_generation;
}

std::vector<Op> Library::Impl::journal_list(bool unsettled_only) const {
  std::vector<Op> out;
  for (const auto& [id, op] : ops)
    if (!unsettled_only || !op.settled()) out.push_back(op);
  // The id breaks ties, so operations created in the same millisecond still come out in a fixed
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Op& a, const Op& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  return out;
}

// Tolerant by design of its checks: a detail that is not an object, a missing key or a value that
// is not a list gives an empty result, and items that are not strings are skipped.
std::vector<std::string> detail_list(const Op& op, std::string_view key) {
  std::vector<std::string> out;
  if (!op.detail.is_object()) return out;
  auto it = op.detail.find(std::string(key));
  if (it == op.detail.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// ---- the public wrappers ------------------------------------------------------------------------

Library::Library(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here and not in the header, where Impl is only declared: destroying the `unique_ptr`
// needs the complete type.
Library::~Library() = default;

// Each change has its own try block, so a listener that throws on one is still told of the rest.
void Library::Impl::tell(const std::vector<Change>& changes) const {
  if (!options.on_change) return;
  for (const auto& change : changes) {
    try {
      options.on_change(change);
    } catch (...) {
      // The change is on disk and its caller is told so; a listener that failed only misses it.
    }
  }
}

// This and the other accessors that return references point into the Impl, so the result must not
// outlive the Library.
const std::filesystem::path& Library::root() const {
  return impl_->root;
}
const LibraryInfo& Library::info() const {
  return impl_->info;
}
const OpenReport& Library::open_report() const {
  return impl_->report;
}
OpenReport Library::status() const {
  return impl_->fresh_status();
}
const std::vector<std::string>& Library::unreadable() const {
  return impl_->unreadable;
}
bool Library::journal_unreadable() const {
  return impl_->journal_unreadable();
}

Result<void> Library::register_kinds(const std::vector<KindRegistration>& list) {
  // Every registration is checked before any is kept: a bad list changes nothing.
  for (const auto& k : list) {
    if (k.id.empty() || has_white_space_or_control(k.id))
      return std::unexpected(Error::invalid("kind id " + quoted_form(k.id)));
    // An absent limit is accepted, but a limit of 0 would leave no room for any name.
    if (k.max_name_bytes && *k.max_name_bytes == 0)
      return std::unexpected(Error::invalid("kind " + k.id + " has maxNameBytes 0"));
  }
  // A kind already registered under the same id is replaced, and the last one wins within a list.
  // Kinds are kept in memory only, so they must be registered again after each open.
  for (const auto& k : list) impl_->kinds.insert_or_assign(k.id, k);
  return {};
}

Result<KindRegistration> Library::kind(std::string_view id) const {
  return guard([&] { return impl_->kind(id); });
}

NameSet Library::names_in_use(const KindRegistration& k,
                              std::optional<std::string_view> except) const {
  return impl_->names_in_use(k, except);
}

std::optional<std::string> Library::clean_locator(const std::optional<std::string>& l) const {
  return impl_->clean_locator(l);
}

Result<AssetManifest> Library::get_asset(std::string_view id) const {
  return guard([&] { return impl_->get_asset(id); });
}
Result<RecycleEntry> Library::entry(std::string_view id) const {
  return guard([&] { return impl_->entry(id); });
}
Result<void> Library::put_asset(const AssetManifest& a) {
  return guard([&] { impl_->put_asset(a); });
}
Result<void> Library::put_entry(const RecycleEntry& e) {
  return guard([&] { impl_->put_entry(e); });
}
Result<void> Library::drop_asset(std::string_view id) {
  return guard([&] { impl_->drop_asset(std::string(id)); });
}
Result<void> Library::drop_entry(std::string_view id) {
  return guard([&] { impl_->drop_entry(std::string(id)); });
}
RecycleEntry Library::new_entry(std::string kind, std::string name, RecycleBody body) const {
  return impl_->new_entry(std::move(kind), std::move(name), std::move(body));
}
std::optional<AssetManifest> Library::read_asset_record(std::string_view id) const {
  return impl_->read_record<AssetManifest>("assets", id);
}
std::optional<RecycleEntry> Library::read_entry_record(std::string_view id) const {
  return impl_->read_record<RecycleEntry>("recycle", id);
}

Result<void> Library::verify_member(const Member& m) {
  return guard([&] { impl_->verify_member(m); });
}
Result<void> Library::verify_members(const std::vector<Member>& ms) {
  return guard([&] { impl_->verify_members(ms); });
}
std::vector<std::string> Library::member_failures(const std::vector<Member>& ms) {
  return impl_->member_failures(ms);
}
Result<void> Library::check_published(const std::vector<Member>& ms) const {
  return guard([&] { impl_->check_published(ms); });
}

std::size_t Library::asset_count() const {
  return impl_->assets.size();
}

// Sorts a copy, so the bin can be changed while the caller still holds the list.
std::vector<RecycleEntry> Library::recycle_list() const {
  std::vector<RecycleEntry> out;
  out.reserve(impl_->entries.size());
  for (const auto& [id, e] : impl_->entries) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const RecycleEntry& a, const RecycleEntry& b) {
    if (a.deleted_at != b.deleted_at) return a.deleted_at > b.deleted_at;
    return a.id < b.id;
  });
  return out;
}

std::vector<AssetManifest> Library::all_assets() const {
  std::vector<AssetManifest> out;
  out.reserve(impl_->assets.size());
  for (const auto& [id, s] : impl_->assets) out.push_back(s.asset);
  std::sort(out.begin(), out.end(),
            [](const AssetManifest& a, const AssetManifest& b) { return a.id < b.id; });
  return out;
}

std::vector<Op> Library::journal_list(bool unsettled_only) const {
  return impl_->journal_list(unsettled_only);
}

// Returns a copy of the journaled operation as it stands now; later moves do not show in it.
Result<Op> Library::op(std::string_view id) const {
  auto it = impl_->ops.find(std::string(id));
  if (it == impl_->ops.end()) return std::unexpected(Error::not_found(op_detail(id)));
  return it->second;
}

}  // namespace kestrin::library
