/*
 * Changes the samples and configuration on a mic as one journalled transaction.
 * commit_ep2350_transaction takes the locks and reads the mic's identity, then apply_transaction
 * checks the request, plays it through against the free space, saves the files it touches and
 * writes a journal before replacing or deleting any of them. The steps run in a fixed order:
 * interim config, pre-deletions, audio, final config, deletions. Each written file is staged, read
 * back and renamed into place. A step that fails leaves the journal behind, and
 * ensure_no_outstanding_journal then refuses further changes to that mic.
 */
#include "src/ep2350/transaction.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <map>
#include <set>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "platform/core/utf8.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"
#include "src/ep2350/text.h"
#include "src/ep2350/transaction_records.h"
#include "src/ep2350/trust.h"
#include "src/ep2350/wav_check.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

std::string in_quotes(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// Path bytes need not be UTF-8, so they are converted lossily before going into a message.
std::string path_text(const fs::Path& p) {
  return in_quotes(lossy_utf8(p.native()));
}

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Uses lstat, so a link is not a regular file even when it points to one; a path that cannot be
// examined is not one either.
bool is_regular_file(fs::Fs& fs, const fs::Path& path) {
  auto st = fs.lstat(path);
  return st && st->is_regular();
}

// The mic's current configuration: absent, unreadable (with the reason) or parsed.
struct LiveConfig {
  enum class State { kAbsent, kUnreadable, kParsed } state = State::kAbsent;
  // Set only for kUnreadable, and worded to stand inside the brackets of check_rules' message.
  std::string reason;
  // Holds the configuration only when the state is kParsed.
  Json value;
};

// Reports failure as a state and not as an error, because an unreadable configuration matters only
// to a request that deletes files without writing a new one; check_rules decides that.
LiveConfig read_live_config(fs::Fs& fs, const fs::Path& root) {
  LiveConfig out;
  if (auto r = resolve_within_root(root, "config.json"); !r) {
    out.state = LiveConfig::State::kUnreadable;
    out.reason = r.error();
    return out;
  }
  const std::vector<std::string> segments{"config.json"};
  auto bytes = read_volume_file(fs, root, segments);
  if (!bytes) {
    // A missing file is kept apart from an unreadable one: with no configuration nothing can refer
    // to a sample, so deletions may go ahead.
    if (bytes.error().not_found()) return out;
    out.state = LiveConfig::State::kUnreadable;
    out.reason = "it could not be read: " + bytes.error().text();
    return out;
  }
  auto value = parse_strict_json(without_bom(*bytes));
  if (!value) {
    out.state = LiveConfig::State::kUnreadable;
    out.reason = "it is not valid JSON: " + value.error().text();
    return out;
  }
  out.state = LiveConfig::State::kParsed;
  out.value = std::move(*value);
  return out;
}

// The list must already be normalised, as referenced_samples returns it; only the name is folded
// here, so "Kick.WAV" matches a listed "kick.wav".
bool references(const std::vector<std::string>& referenced, std::string_view name) {
  const std::string n = normalised_name(name);
  for (const auto& r : referenced)
    if (r == n) return true;
  return false;
}

// The request rules, in order; the first that refuses ends the transaction.
std::expected<void, std::string> check_rules(const Ep2350TransactionRequest& req,
                                             const std::optional<Json>& interim,
                                             const std::optional<Json>& final_config,
                                             const LiveConfig& live) {
  // Pre-deletions run before the audio and the final config are written. If the change stops
  // there, the mic is left with the interim config, so that one must exist and must not name a
  // file already gone.
  if (!req.pre_deletions.empty()) {
    if (!interim)
      return std::unexpected(std::string(
          "a file cannot be removed before the audio is written without an interim config to "
          "keep the device bootable"));
    const auto refs = referenced_samples(*interim);
    for (const auto& name : req.pre_deletions)
      if (references(refs, name))
        return std::unexpected("the interim config still references " + in_quotes(name) +
                               ", which this write is about to delete");
  }
  // Deletions run after the final config is in place, so that is the config they are held against.
  if (final_config) {
    const auto refs = referenced_samples(*final_config);
    for (const auto& name : req.deletions)
      if (references(refs, name))
        return std::unexpected("the config being written still references " + in_quotes(name) +
                               ", which this write deletes");
  }
  if (interim && !final_config)
    return std::unexpected(std::string(
        "an interim config was supplied with no final config, which would leave the slot "
        "unassigned"));
  // Audio sent with no final config passes this rule, since the request then says nothing about
  // what refers to it.
  if (req.audio && final_config && !references(referenced_samples(*final_config), req.audio->name))
    return std::unexpected("the config being written does not reference " +
                           in_quotes(req.audio->name) +
                           ", so the uploaded audio would be orphaned");
  // Without a final config the one on the mic stays in force, as a lone interim config was refused
  // above. It must therefore be readable and free of the names to be deleted; an absent one refers
  // to nothing.
  if (!final_config && !req.deletions.empty()) {
    if (live.state == LiveConfig::State::kUnreadable)
      return std::unexpected("the config on the device cannot be read (" + live.reason +
                             "), so these files cannot be proven unused and will not be deleted");
    if (live.state == LiveConfig::State::kParsed) {
      const auto refs = referenced_samples(live.value);
      for (const auto& name : req.deletions)
        if (references(refs, name))
          return std::unexpected("the config on the device still references " + in_quotes(name) +
                                 ", so deleting it would leave the slot pointing at nothing");
    }
  }
  return {};
}

// Deletes each regular file of `names`; anything else is passed over.
std::expected<void, std::string> delete_names(fs::Fs& fs, const fs::Path& root,
                                              const std::vector<std::string>& names,
                                              std::string_view failure) {
  // A failure part-way leaves the earlier names deleted. The folder is not synced here: callers do
  // that once after the whole list.
  for (const auto& name : names) {
    auto path = resolve_on_volume(fs, root, name);
    if (!path) return std::unexpected(path.error());
    if (!is_regular_file(fs, *path)) continue;
    // A file that vanished since the check above is as good as deleted.
    if (auto r = fs.unlink(*path); !r && !r.error().not_found())
      return std::unexpected(std::string(failure) + in_quotes(name) + ": " + r.error().text());
  }
  return {};
}

// The names the snapshot keeps, in its order, each with whether the transaction writes it.
std::vector<std::pair<std::string, bool>> snapshot_list(const Ep2350TransactionRequest& req) {
  std::vector<std::pair<std::string, bool>> list;
  // One entry serves both the interim and the final config: what has to be saved is the file as it
  // was before either.
  if (req.config_text || req.interim_config_text) list.emplace_back("config.json", true);
  if (req.audio) list.emplace_back(req.audio->name, true);
  // Marked as not written, so a name that is missing from the mic needs no undoing.
  for (const auto* names : {&req.pre_deletions, &req.deletions})
    for (const auto& name : *names) list.emplace_back(name, false);
  return list;
}

// The names a transaction touches, as the volume holds them, and the free space around them: the
// change played through before anything is written.
struct Space {
  // Bytes, as are the sizes; a size is put through in_clusters before it is set against this.
  std::uint64_t free = 0;
  std::uint64_t cluster = 1;
  // An empty size means the name holds no regular file.
  std::map<std::string, std::optional<std::uint64_t>> now;  // size by normalised name
  std::set<std::string> changed;                            // names no longer as they were

  // The room that comes free when the name is replaced or removed; 0 for a name that is unknown or
  // holds nothing.
  std::uint64_t held(const std::string& name) const {
    auto it = now.find(name);
    return it != now.end() && it->second ? in_clusters(*it->second, cluster) : 0;
  }
  // Staged beside what the name holds, then renamed over it.
  bool stage(const std::string& name, std::uint64_t size) {
    // The new file must fit while the old one still stands. With 4096 bytes free, 2048-byte
    // clusters and a name holding 6144, a new 4096 fits and leaves 6144 free, but a new 6144 is
    // refused although the old content would have covered it.
    if (in_clusters(size, cluster) > free) return false;
    // held() has to be read before the size is overwritten on the next line, or the new file's
    // room would be given back in place of the old one's.
    free = free - in_clusters(size, cluster) + held(name);
    now[name] = size;
    changed.insert(name);
    return true;
  }
  void remove(const std::string& name) {
    // The room is counted before the size is cleared, for the same reason as in stage().
    free += held(name);
    // Removing a name that holds nothing changes nothing, so the undo has nothing to put back for
    // it.
    if (now[name]) changed.insert(name);
    now[name].reset();
  }
};

// What the snapshot restore writes back, in its order: the saved files, the configuration, then
// the names the change created.
struct UndoOrder {
  std::vector<std::pair<std::string, std::uint64_t>> files;  // normalised name, saved size
  // Kept apart from the files because it goes back after them; empty when the change leaves the
  // config alone or the mic had none.
  std::optional<std::uint64_t> config;
  std::vector<std::string> removals;
};

// The first saved file that does not fit: its normalised name, the room it needs and the room left
// once its current content is gone.
struct Shortfall {
  std::string name;
  std::uint64_t need = 0;
  std::uint64_t free = 0;
};

// The restore played on a copy of the volume as it stands at one stop, as apply_restore does it:
// a name that still holds its saved copy is passed over, and content that cannot stand beside the
// saved copy goes first.
std::optional<Shortfall> undo_shortfall(Space s, const UndoOrder& order) {
  // Works on the by-value copy of the space, so trying the undo does not disturb the forward run.
  auto put_back = [&](const std::string& name, std::uint64_t size) -> std::optional<Shortfall> {
    if (!s.changed.contains(name)) return std::nullopt;
    // Gives up the new content only when both cannot stand together, which is the order that keeps
    // a file under the name for as long as possible.
    if (in_clusters(size, s.cluster) > s.free) s.remove(name);
    if (!s.stage(name, size)) return Shortfall{name, in_clusters(size, s.cluster), s.free};
    // The name is as it was again, so a second entry for it, such as audio that is also a
    // pre-deletion, is passed over.
    s.changed.erase(name);
    return std::nullopt;
  };
  for (const auto& [name, size] : order.files)
    if (auto short_of = put_back(name, size)) return short_of;
  if (order.config)
    if (auto short_of = put_back("config.json", *order.config)) return short_of;
  // The created names are removed last and that only frees room, so they cannot cause a shortfall.
  return std::nullopt;
}

// Refuses, before anything changes, a transaction that cannot finish within the volume's free
// space, or one that could stop at a point from which its snapshot cannot be put back.
std::expected<void, std::string> ensure_room_to_finish_and_undo(fs::Fs& fs, const fs::Path& root,
                                                                const Ep2350TransactionRequest& req,
                                                                std::uint64_t free,
                                                                std::uint64_t cluster) {
  Space s{free, cluster, {}, {}};
  // Sizes are tracked under the normalised name, but messages should show the name as the caller
  // wrote it.
  std::map<std::string, std::string> spelled;  // the request's spelling of each name
  // Looks a name up on the volume the first time it is met and returns its key; later mentions in
  // another spelling share that entry.
  auto note = [&](const std::string& name) -> std::expected<std::string, std::string> {
    const std::string key = normalised_name(name);
    if (s.now.contains(key)) return key;
    spelled[key] = name;
    auto path = resolve_on_volume(fs, root, name);
    if (!path) return std::unexpected(path.error());
    auto st = fs.lstat(*path);
    // A link or folder counts as holding nothing, matching the snapshot and delete_names, which
    // pass over anything but regular files.
    s.now[key] = st && st->is_regular() ? std::optional(st->size) : std::nullopt;
    return key;
  };
  UndoOrder order;
  for (const auto& [name, created] : snapshot_list(req)) {
    auto key = note(name);
    if (!key) return std::unexpected(key.error());
    const auto size = s.now[*key];
    if (!size) {
      // A missing name that is only to be deleted ends up in neither list.
      if (created) order.removals.push_back(*key);
    } else if (*key == "config.json") {
      order.config = *size;
    } else {
      order.files.emplace_back(*key, *size);
    }
  }
  // A change can fit going forward and still be impossible to undo. With 2048 bytes free, deleting
  // a 6144-byte file and writing 8192 bytes of new audio leaves 0 free; the deleted file needs
  // 6144, and the new audio is removed only after the saved files go back. Such a change is
  // refused.
  auto undoable = [&]() -> std::expected<void, std::string> {
    if (auto short_of = undo_shortfall(s, order))
      return std::unexpected(fmt::format(
          "there is not enough room to take this change back if it stops part-way: putting back "
          "'{}' needs {} bytes and only {} would be free",
          spelled[short_of->name], short_of->need, short_of->free));
    return {};
  };
  // A write has two ways to be refused: the file does not fit now, or it fits but leaves too
  // little room for the undo.
  auto stage = [&](const std::string& key, std::uint64_t size,
                   std::string_view label) -> std::expected<void, std::string> {
    const std::uint64_t had = s.free;
    if (!s.stage(key, size))
      return std::unexpected(
          fmt::format("there is not enough room to write {}: it needs {} bytes and {} are free",
                      label, in_clusters(size, cluster), had));
    return undoable();
  };
  // From here the steps must mirror apply_transaction's in kind and order, or the room worked out
  // is not the room the real run will find.
  if (req.interim_config_text)
    if (auto r = stage("config.json", req.interim_config_text->size(), "the interim config"); !r)
      return r;
  // Checked after each name, not after the list, because delete_names can fail between two files.
  for (const auto& name : req.pre_deletions) {
    s.remove(normalised_name(name));
    if (auto r = undoable(); !r) return r;
  }
  if (req.audio)
    if (auto r = stage(normalised_name(req.audio->name), req.audio->data.size(), req.audio->name);
        !r)
      return r;
  // Replaces the interim config when there was one, so the room given back is that of the interim
  // text.
  if (req.config_text)
    if (auto r = stage("config.json", req.config_text->size(), "the config"); !r) return r;
  for (const auto& name : req.deletions) {
    s.remove(normalised_name(name));
    if (auto r = undoable(); !r) return r;
  }
  return {};
}

}  // namespace

// Reads which mic is mounted at the volume now, and fails if the volume does not resolve as
// writable.
std::expected<DeviceKey, std::string> live_key(Env& env, std::string_view volume) {
  auto device = resolve_writable(*env.fs, *env.volumes, volume);
  if (!device) return std::unexpected(device.error());
  return DeviceKey{device->pairing_id, device->generation};
}

// Takes the last five ASCII letters and digits of the id, in reverse, and pads with zeros on the
// left: an id ending in "54d-20" gives "kss02d45.tmp", and "a-1" gives "kss0001a.tmp". With a
// three-letter prefix the name has 12 characters. is_transaction_staging_name recognises hex
// digits alone, so the id's tail must be hex for a leftover to be found.
std::string temp_name(std::string_view prefix, std::string_view id) {
  std::string tail;
  for (auto it = id.rbegin(); it != id.rend() && tail.size() < 5; ++it)
    if (is_alnum(*it)) tail += *it;
  return std::string(prefix) + std::string(5 - tail.size(), '0') + tail + ".tmp";
}

// Adds to the check of the name itself a look at the folders on the way. The last part may still
// be a link, so callers examine it or open it without following.
std::expected<fs::Path, std::string> resolve_on_volume(fs::Fs& fs, const fs::Path& root,
                                                       std::string_view name) {
  auto path = resolve_within_root(root, name);
  if (!path) return std::unexpected(path.error());
  auto segments = safe_relative_segments(name);
  fs::Path at = root;
  // Stops before the last segment: for "a/b/c.wav" it looks at "a" and "a/b". A folder that does
  // not exist is not refused here.
  for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
    at /= (*segments)[i];
    if (auto st = fs.lstat(at); st && st->is_symlink())
      return std::unexpected(in_quotes(name) + " resolves outside the volume");
  }
  // System calls end a path at the first NUL and would act on a different, shorter name.
  if (path->native().find('\0') != std::string::npos)
    return std::unexpected(in_quotes(name) + " is not a valid path on the volume");
  return std::move(*path);
}

std::expected<std::string, std::string> read_back(fs::Fs& fs, const fs::Path& path) {
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from hanging should a
  // FIFO stand there.
  auto f = fs::File::open(fs, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!f) return std::unexpected("Could not reopen " + path_text(path) + ": " + f.error().text());
  // The bytes must come from the device, not from what the page cache kept of the write.
  (void)fs.drop_cached_pages(f->fd());
  auto bytes = fs::read_all(fs, f->fd(), kMaxVolumeBytes);
  if (!bytes)
    return std::unexpected("Could not read back " + path_text(path) + ": " + bytes.error().text());
  return std::move(*bytes);
}

// Makes earlier renames and deletions in the folder durable as far as the system allows; a failure
// is ignored and callers carry on.
void sync_directory(fs::Fs& fs, const fs::Path& dir) {
  (void)fs::sync_dir(fs, dir);
}

// Asks again right before a write, since the free space may have changed since the whole change
// was played through. It compares plain bytes, not clusters, and exactly enough is enough.
std::expected<void, std::string> ensure_space_for(Env& env, const fs::Path& root,
                                                  std::uint64_t bytes, std::string_view label) {
  auto capacity = volume_capacity(*env.volumes, root);
  // When the capacity cannot be read the write is allowed to try, and reports its own failure.
  if (!capacity) return {};
  if (bytes > capacity->free_bytes)
    return std::unexpected(
        fmt::format("there is not enough room to write {}: it needs {} bytes and {} are free",
                    label, bytes, capacity->free_bytes));
  return {};
}

// Run by stage_and_commit on the bytes read back. Any JSON value passes, because
// parse_config_object has already required an object of the same text.
std::optional<std::string> config_check(std::string_view bytes) {
  auto v = parse_strict_json(without_bom(bytes));
  if (!v) return "it is not valid JSON: " + v.error().text();
  return std::nullopt;
}

// Three letters, five hex digits and ".tmp" in any letter case. The hex rule spares other people's
// files: "kssnares.tmp" has the right length and ends but is not a match, so it is not deleted.
bool is_transaction_staging_name(std::string_view name) {
  if (name.size() != 12) return false;
  const std::string lower = ascii_lower(name);
  if (!(lower.starts_with("kss") || lower.starts_with("ksc")) || !lower.ends_with(".tmp"))
    return false;
  for (char c : lower.substr(3, 5))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Looks in the root alone, where stage_and_commit puts its staging files. Links and folders with
// such a name are left out, and a root that cannot be listed gives an empty result.
std::vector<StrayFile> stale_staging_files(fs::Fs& fs, const fs::Path& root) {
  std::vector<StrayFile> out;
  auto names = fs.list_dir(root);
  if (!names) return out;
  for (const auto& name : *names) {
    if (!is_transaction_staging_name(name)) continue;
    auto st = fs.lstat(root / name);
    if (st && st->is_regular()) out.push_back({name, st->size});
  }
  return out;
}

// The list is passed in rather than read again, so what is deleted is exactly what the caller
// counted as free room.
std::expected<void, std::string> remove_stale_staging(fs::Fs& fs, const fs::Path& root,
                                                      const std::vector<StrayFile>& strays) {
  if (strays.empty()) return {};
  for (const auto& stray : strays)
    if (auto r = fs.unlink(root / stray.name); !r && !r.error().not_found())
      return std::unexpected("Could not clear the leftover " + in_quotes(stray.name) +
                             " from the mic: " + r.error().text());
  sync_directory(fs, root);
  return {};
}

// Puts the bytes under a temporary name in the root, reads them back, checks them and renames the
// result over the target. Until the rename the target keeps its old content, so a full or
// unplugged mic does not leave a half-written sample or config under its real name.
std::expected<void, std::string> stage_and_commit(fs::Fs& fs, const fs::Path& root,
                                                  std::string_view staging, std::string_view target,
                                                  std::string_view bytes,
                                                  const ContentCheck& check) {
  auto target_path = resolve_on_volume(fs, root, target);
  if (!target_path) return std::unexpected(target_path.error());
  const fs::Path stage = root / std::string(staging);
  // A link planted at the staging name must not carry the bytes off the mic.
  if (auto st = fs.lstat(stage); st && st->is_symlink()) (void)fs.unlink(stage);
  // A staging file left by a failure here or in the read below is cleared when the next
  // transaction starts.
  if (auto w = write_and_flush(fs, stage, bytes); !w) return std::unexpected(w.error());
  auto back = read_back(fs, stage);
  if (!back) return std::unexpected(back.error());
  // From here on the staged file is known to be unusable or unplaced, so it is deleted along with
  // the refusal.
  auto refuse = [&](std::string message) -> std::expected<void, std::string> {
    (void)fs.unlink(stage);
    return std::unexpected(std::move(message));
  };
  // A length mismatch is told apart from wrong bytes because it points to a full or disconnected
  // device.
  if (back->size() != bytes.size())
    return refuse(fmt::format(
        "'{}' read back as {} bytes instead of {}; the device may be full or disconnected", target,
        back->size(), bytes.size()));
  if (*back != bytes) return refuse(in_quotes(target) + " did not read back as it was written");
  // Judges what the device gave back, not the caller's copy; an empty check skips this.
  if (check) {
    if (auto reason = check(*back))
      return refuse(in_quotes(target) + " failed its check: " + *reason);
  }
  if (auto r = fs.rename(stage, *target_path); !r)
    return refuse("Could not put " + in_quotes(target) + " into place: " + r.error().text());
  // The rename changes two folders when the target lies in a subfolder: the one that gains the
  // file and the root that loses it.
  if (target_path->parent_path() != root) sync_directory(fs, target_path->parent_path());
  sync_directory(fs, root);
  return {};
}

// The audio can arrive in two ways: as a byte array in `data`, or as audio_bytes beside the JSON,
// which then supplies just the name. Having both is refused, and so are raw bytes without an
// `audio` object.
std::expected<Ep2350TransactionRequest, std::string> request_from_json(
    const Json& v, std::optional<Bytes> audio_bytes) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "a map"));
  Ep2350TransactionRequest req;
  auto volume = read_field<std::string>(v, "volume");
  if (!volume) return std::unexpected(volume.error());
  req.volume = std::move(*volume);
  // A null `audio` means the same as none.
  if (auto it = v.find("audio"); it != v.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected(json_read::invalid_type(*it, "a map") + " for field `audio`");
    auto name = read_field<std::string>(*it, "name");
    if (!name) return std::unexpected(name.error());
    if (audio_bytes) {
      if (it->contains("data"))
        return std::unexpected(
            std::string("the audio comes as the raw body or as `data`, not both"));
      req.audio =
          Ep2350AudioWrite{std::move(*name), std::string(audio_bytes->begin(), audio_bytes->end())};
    } else {
      auto data = read_field<std::vector<std::uint8_t>>(*it, "data");
      if (!data) return std::unexpected(data.error());
      req.audio = Ep2350AudioWrite{std::move(*name), std::string(data->begin(), data->end())};
    }
  } else if (audio_bytes) {
    return std::unexpected(std::string("raw audio bytes came without `audio`"));
  }
  for (auto [key, out] : {std::pair{"configText", &req.config_text},
                          std::pair{"interimConfigText", &req.interim_config_text}}) {
    // A key that is left out keeps the request's default, an unset text.
    if (!v.contains(key)) continue;
    auto text = read_field<std::optional<std::string>>(v, key);
    if (!text) return std::unexpected(text.error());
    *out = std::move(*text);
  }
  for (auto [key, out] :
       {std::pair{"preDeletions", &req.pre_deletions}, std::pair{"deletions", &req.deletions}}) {
    // A list left out stays empty, which later means there is nothing to delete.
    if (!v.contains(key)) continue;
    auto names = read_field<std::vector<std::string>>(v, key);
    if (!names) return std::unexpected(names.error());
    *out = std::move(*names);
  }
  return req;
}

// Gives one spelling for names the mic treats as the same file: "Kits\Kick.WAV" becomes
// "kits/kick.wav". Comparisons use it, while files are opened by the name as given.
std::string normalised_name(std::string_view name) {
  std::string out = ascii_lower(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Returns why a name may not be written or deleted as a sample, or nothing if it may. Only the
// last part counts, so "kits/config.json" is refused as well.
std::optional<std::string> describe_protected_name(std::string_view name) {
  const std::string n = normalised_name(name);
  const auto slash = n.rfind('/');
  const std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
  if (base == "config.json")
    return in_quotes(name) + " is the file the device boots from and cannot be written as a sample";
  // Broader than is_transaction_staging_name: the five middle characters may be anything.
  if (base.size() == 12 && (base.starts_with("kss") || base.starts_with("ksc")) &&
      base.ends_with(".tmp"))
    return in_quotes(name) + " is a staging name and cannot be a sample";
  // Covers "1_.wav" to "4_.wav"; "5_.wav" is an ordinary sample.
  if (base.size() == 6 && base[0] >= '1' && base[0] <= '4' && base.substr(1) == "_.wav")
    return in_quotes(name) + " is a factory sample and is left alone";
  if (base.size() < 4 || !base.ends_with(".wav"))
    return in_quotes(name) + " is not a WAV and will not be touched";
  return std::nullopt;
}

std::expected<Json, std::string> parse_config_object(std::string_view label,
                                                     std::string_view text) {
  auto v = parse_strict_json(text);
  if (!v)
    return std::unexpected("the " + std::string(label) +
                           " config is not valid JSON: " + v.error().text());
  // referenced_samples finds nothing in a value that is not an object, so the reference rules
  // would have nothing to judge by.
  if (!v->is_object())
    return std::unexpected("the " + std::string(label) +
                           " config must be a JSON object, not an array or a bare value");
  return std::move(*v);
}

// Collects each samples[].file that is a string, normalised for references(). Entries of another
// shape are skipped: {"samples":[{"file":"Kick.WAV"},{"file":3}]} gives just "kick.wav".
std::vector<std::string> referenced_samples(const Json& config) {
  std::vector<std::string> out;
  if (!config.is_object()) return out;
  auto it = config.find("samples");
  if (it == config.end() || !it->is_array()) return out;
  for (const auto& s : *it) {
    if (!s.is_object()) continue;
    auto f = s.find("file");
    if (f != s.end() && f->is_string()) out.push_back(normalised_name(f->get<std::string>()));
  }
  return out;
}

std::expected<void, std::string> ensure_no_outstanding_journal(fs::Fs& fs, const fs::Path& root,
                                                               std::string_view volume,
                                                               const DeviceKey& key) {
  // Journals that cannot be read refuse the write, since one of them might belong to this mic.
  auto journals = read_all_journals(fs, root);
  if (!journals) return std::unexpected(journals.error());
  for (const auto& j : *journals) {
    // A journal with a pairing id follows the mic wherever it is mounted; one without can be
    // matched by its volume path alone.
    const bool mine =
        j.pairing_id ? (key.pairing_id && *key.pairing_id == *j.pairing_id) : j.volume == volume;
    if (mine)
      return std::unexpected(
          "An earlier change to this device did not finish (it stopped after "
          "the " +
          in_quotes(j.last_step) +
          " step).  Restore it or accept the device as it is before writing "
          "anything else.");
  }
  return {};
}

Json to_json(const TransactionReply& r) {
  Json out = Json::object();
  out["transactionId"] = r.transaction_id;
  out["snapshotted"] = r.snapshotted;
  return out;
}

// Expects the caller to hold the locks and to have read the key under them. An error before the
// journal is written leaves the mic's samples and config untouched; a later one leaves the
// journal, with the last finished step, and the snapshot to restore from.
std::expected<TransactionReply, std::string> apply_transaction(Env& env, const fs::Path& write_root,
                                                               const fs::Path& transaction_folder,
                                                               const Ep2350TransactionRequest& req,
                                                               const DeviceKey& key) {
  fs::Fs& fs = *env.fs;
  // Names are judged before the mic is read or written, so a protected one costs nothing to
  // refuse.
  if (req.audio)
    if (auto p = describe_protected_name(req.audio->name)) return std::unexpected(*p);
  for (const auto* names : {&req.pre_deletions, &req.deletions})
    for (const auto& name : *names)
      if (auto p = describe_protected_name(name)) return std::unexpected(*p);

  const LiveConfig live = read_live_config(fs, write_root);
  std::optional<Json> interim, final_config;
  if (req.interim_config_text) {
    auto v = parse_config_object("interim", *req.interim_config_text);
    if (!v) return std::unexpected(v.error());
    interim = std::move(*v);
  }
  if (req.config_text) {
    auto v = parse_config_object("final", *req.config_text);
    if (!v) return std::unexpected(v.error());
    final_config = std::move(*v);
  }
  if (auto r = check_rules(req, interim, final_config, live); !r) return std::unexpected(r.error());
  if (auto r = ensure_no_outstanding_journal(fs, transaction_folder, req.volume, key); !r)
    return std::unexpected(r.error());
  // Staging files a stopped transaction or restore left behind go at the start; the room they
  // take counts as free.
  const auto strays = stale_staging_files(fs, write_root);
  // A volume whose capacity cannot be read skips the play-through; the later steps then report a
  // lack of room as it occurs.
  if (auto capacity = volume_capacity(*env.volumes, write_root)) {
    std::uint64_t free = capacity->free_bytes;
    for (const auto& stray : strays) free += in_clusters(stray.size, capacity->cluster_bytes);
    if (auto r = ensure_room_to_finish_and_undo(fs, write_root, req, free, capacity->cluster_bytes);
        !r)
      return std::unexpected(r.error());
  }
  // The first change to the mic, made once the request has passed the rules, the journal check and
  // the room check.
  if (auto r = remove_stale_staging(fs, write_root, strays); !r) return std::unexpected(r.error());

  const std::string id = new_transaction_id(env.clock->wall(), env.pid);
  // Both names share the id's tail and differ in their prefix, so audio and config are staged
  // under separate names.
  const std::string audio_stage = temp_name("kss", id);
  const std::string config_stage = temp_name("ksc", id);
  const fs::Path snapshot_dir = transaction_folder / id;
  if (auto r = fs::create_dirs(fs, snapshot_dir); !r)
    return std::unexpected("Could not create the snapshot folder: " + r.error().text());

  const auto list = snapshot_list(req);

  TransactionReply reply{id, {}};
  Ep2350Manifest manifest;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [name, written] = list[i];
    // Refused here, before the mic is touched, when a folder on the way is a link.
    auto path = resolve_on_volume(fs, write_root, name);
    if (!path) return std::unexpected(path.error());
    // Starts as a name with nothing saved, which is how a missing file is recorded; it is replaced
    // below when there is a regular file to copy.
    Ep2350SnapshotEntry entry{name, std::nullopt, true, written, 0, 0};
    if (is_regular_file(fs, *path)) {
      auto segments = safe_relative_segments(name);
      auto bytes = read_volume_file(fs, write_root, *segments);
      if (!bytes)
        return std::unexpected("Could not snapshot " + in_quotes(name) + ": " +
                               bytes.error().text());
      // Numbered by position, so names with folders in them need no folders in the snapshot: the
      // first entry is "0.bin".
      const std::string stored = std::to_string(i) + ".bin";
      if (auto w = write_and_verify(fs, snapshot_dir / stored, *bytes); !w)
        return std::unexpected(w.error());
      // The size and hash come from the bytes just copied, so the manifest describes the saved
      // copy itself.
      entry = Ep2350SnapshotEntry{name, stored, false, written, bytes->size(), fnv1a64(*bytes)};
      reply.snapshotted.push_back(name);
    }
    manifest.entries.push_back(std::move(entry));
  }
  const VolumeInfo info = scan_ep2350_volume_info(fs, *env.volumes, req.volume);
  manifest.transaction_id = id;
  manifest.volume_path = req.volume;
  manifest.volume_name = info.name;
  manifest.volume_total_bytes = info.total_bytes;
  manifest.pairing_id = key.pairing_id;
  manifest.generation_id = key.generation_id;
  // Written after the copies and before the journal, so a journal does not exist without a
  // complete snapshot behind it.
  if (auto r = write_manifest(fs, transaction_folder, manifest); !r)
    return std::unexpected(r.error());

  Ep2350Journal journal{id,
                        req.volume,
                        key.pairing_id,
                        key.generation_id,
                        env.clock->unix_seconds(),
                        reply.snapshotted,
                        "snapshot"};
  // Has to succeed before the first step: from here on the mic's own files change, and the journal
  // is what tells a later run so.
  if (auto r = write_journal(fs, transaction_folder, journal); !r)
    return std::unexpected(r.error());
  // Called after a step is finished. If the audio step fails after pre-deletions, the journal
  // still says "pre-deletions". Failing to record a step also stops the change.
  auto step_done = [&](const char* step) {
    journal.last_step = step;
    return write_journal(fs, transaction_folder, journal);
  };

  if (req.interim_config_text) {
    const std::string& text = *req.interim_config_text;
    if (auto r = ensure_space_for(env, write_root, text.size(), "the interim config"); !r)
      return std::unexpected(r.error());
    if (auto r = stage_and_commit(fs, write_root, config_stage, "config.json", text, config_check);
        !r)
      return std::unexpected(r.error());
    if (auto r = step_done("interim-config"); !r) return std::unexpected(r.error());
  }
  if (!req.pre_deletions.empty()) {
    if (auto r =
            delete_names(fs, write_root, req.pre_deletions, "Could not clear space by deleting ");
        !r)
      return std::unexpected(r.error());
    // Synced before the step is recorded, so the journal does not run ahead of what the mic has
    // been asked to store.
    sync_directory(fs, write_root);
    if (auto r = step_done("pre-deletions"); !r) return std::unexpected(r.error());
  }
  if (req.audio) {
    const auto& audio = *req.audio;
    if (auto r = ensure_space_for(env, write_root, audio.data.size(), audio.name); !r)
      return std::unexpected(r.error());
    // The WAV rules are applied to the copy read back, so a malformed upload is refused while the
    // old sample is still in place.
    if (auto r = stage_and_commit(fs, write_root, audio_stage, audio.name, audio.data,
                                  verify_wav_structure);
        !r)
      return std::unexpected(r.error());
    if (auto r = step_done("audio"); !r) return std::unexpected(r.error());
  }
  // Comes after the audio, so the new config does not name a sample that has yet to arrive. The
  // interim step's rename has freed the staging name for use again.
  if (req.config_text) {
    const std::string& text = *req.config_text;
    if (auto r = ensure_space_for(env, write_root, text.size(), "the config"); !r)
      return std::unexpected(r.error());
    if (auto r = stage_and_commit(fs, write_root, config_stage, "config.json", text, config_check);
        !r)
      return std::unexpected(r.error());
    if (auto r = step_done("config"); !r) return std::unexpected(r.error());
  }
  // Last, once no config in force names these files. No step is recorded for it, so a failure here
  // leaves the journal at the step before.
  if (auto r = delete_names(fs, write_root, req.deletions, "Could not delete "); !r)
    return std::unexpected(r.error());
  // The deletions are synced before the journal goes, so the record does not disappear ahead of
  // the work it covers.
  sync_directory(fs, write_root);
  // A failure here leaves the journal blocking the device until it is dismissed; the change
  // itself is complete.
  (void)fs.unlink(journal_path(transaction_folder, id));
  sync_directory(fs, transaction_folder);
  prune_snapshots(fs, transaction_folder, env.clock->wall());
  return reply;
}

std::expected<TransactionReply, std::string> commit_ep2350_transaction(
    Env& env, const fs::Path& data_folder, const Ep2350TransactionRequest& req) {
  auto root = resolve_write_root(*env.fs, *env.volumes, req.volume);
  if (!root) return std::unexpected(root.error());
  auto folder = transaction_root(data_folder);
  if (!folder) return std::unexpected(folder.error());
  // Held until return, so the identity read next and the change made on the strength of it fall
  // under one lock.
  auto volume_lock = VolumeLock::acquire(env.keys, req.volume);
  if (!volume_lock) return std::unexpected(volume_lock.error());
  auto key = live_key(env, req.volume);
  if (!key) return std::unexpected(key.error());
  // Declared after the volume's key, so it is released first.
  auto pairing_lock = VolumeLock::acquire(env.keys, "pairing:" + key->pairing_id.value_or(""));
  if (!pairing_lock) return std::unexpected(pairing_lock.error());
  // The hook is optional; when set, it can refuse the change under both locks, before the mic is
  // touched.
  if (env.ensure_no_unfinished_run)
    if (auto r = env.ensure_no_unfinished_run(key->pairing_id.value_or("")); !r)
      return std::unexpected(r.error());
  return apply_transaction(env, fs::Path(*root), *folder, req, *key);
}

}  // namespace kestrin::ep2350
