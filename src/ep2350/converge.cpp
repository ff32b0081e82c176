/*
 * Brings a mounted volume to match a target state in journaled steps, so that a run that stops
 * part-way can be taken up again from its saved step. run builds an Engine around the caller's
 * volume, content source and journal store, and steps walks the journal: plan, set the old config
 * aside, clear, place, write the config, finish. The config is renamed away before other files
 * change and the new one goes in after them. Most steps save their new position after their work,
 * so each has to cope with finding part of that work already done. The free functions compare a
 * volume with a target, estimate the room needed and turn the journal into JSON and back.
 */
#include "src/ep2350/converge.h"

#include <algorithm>
#include <set>

#include "platform/core/join_text.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"
#include "src/ep2350/text.h"

namespace kestrin::ep2350 {

namespace {

// The fixed names below sit in the volume's root, except that kStage is also used inside whichever
// folder place_file is writing to.
constexpr std::string_view kConfig = "config.json";
constexpr std::string_view kSetAside = "kssold.tmp";
constexpr std::string_view kStage = "ksstage.tmp";
constexpr std::string_view kConfigStage = "kscstage.tmp";
constexpr std::string_view kConfigAppeared =
    "A config appeared on the mic while this was being written, so I did not replace it. Both "
    "files are still on the mic.";
constexpr std::string_view kAnotherInPlace =
    "The mic's config changed while this was starting, and another config is already in place. I "
    "left both files as they are (the older one is kssold.tmp).";
constexpr std::string_view kChangedWhileStarting =
    "The mic's config changed while this was starting, so nothing was changed. Check it and try "
    "again.";

using Result = std::expected<void, std::string>;

// The whole path has to match, ignoring ASCII case: "CONFIG.JSON" counts, "backup/config.json"
// does not.
bool is_root_config(std::string_view path) {
  return equals_ignoring_ascii_case(path, kConfig);
}

// Files a run does not delete or overwrite. clear and place both leave them alone, and compare
// reports them as exceptions, which do not make finish fail.
bool is_protected(std::string_view path) {
  return is_script(path) || is_factory_sample(path);
}

// Folder depth, used to order parents and children: "a" gives 0 and "a/b/c" gives 2.
std::size_t slashes(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Lives for one call of run and owns nothing: each member but the flag is a reference, so it must
// not outlive run's arguments. Changes to ctx.journal are made in memory first and reach the store
// through save or advance.
struct Engine {
  VolumeOps& volume;
  const TargetState& target;
  ContentSource& source;
  bool may_write_factory_samples;
  JournalStore& store;
  RunContext& ctx;

  Result save() { return store.save(ctx.journal); }

  // Called once a step's work is complete, with one exception: kQuarantining is saved before
  // config.json is renamed, so a resumed run knows that a kssold.tmp it finds may be its own.
  Result advance(Step next) {
    ctx.journal.step = next;
    return save();
  }

  std::expected<std::string, std::string> hash_of(std::string_view path) {
    auto bytes = volume.read(path);
    if (!bytes) return std::unexpected(bytes.error());
    return sha256_hex(*bytes);
  }

  // Drops the last entry with this name, the one just pushed; an earlier equal entry stays. The
  // search runs on reverse iterators, and std::next(it).base() is the forward iterator to the same
  // element.
  void take_back(const std::string& name) {
    auto& list = ctx.journal.moved_aside;
    if (auto it = std::find(list.rbegin(), list.rend(), name); it != list.rend())
      list.erase(std::next(it).base());
  }

  // Renames kssold.tmp to the first free name from kssold1.tmp to kssold99.tmp; with kssold1.tmp
  // taken it becomes kssold2.tmp. Callers make sure kssold.tmp exists. The new name goes into the
  // note and the journal before the rename, so a stop in between cannot leave a kept copy that
  // neither mentions.
  Result move_quarantine_aside() {
    for (int n = 1; n <= 99; ++n) {
      const std::string name = "kssold" + std::to_string(n) + ".tmp";
      if (volume.exists(name)) continue;
      ctx.journal.moved_aside.push_back(name);
      // If either save fails the name is taken back out and kssold.tmp has not moved.
      if (auto r = store.save_kept_note(ctx.journal); !r) {
        take_back(name);
        return std::unexpected(
            "I couldn't save a note of where your edited config would be kept, so nothing was "
            "changed. " +
            r.error());
      }
      if (auto r = save(); !r) {
        take_back(name);
        return r;
      }
      auto moved = volume.rename_noreplace(kSetAside, name);
      if (moved) return {};
      // Something took the name after the exists check. The next number is tried, and its save
      // also writes the list without this name.
      if (moved.error().kind == RenameError::Kind::kExists) {
        take_back(name);
        continue;
      }
      return std::unexpected(moved.error().message);
    }
    return std::unexpected(
        std::string("Too many old quarantine files on the mic; remove some by hand"));
  }

  // Checks that the mic is still the one planned for and that everything can fit, before steps
  // renames or deletes anything.
  Result plan() {
    auto inv = volume.inventory();
    if (!inv) return std::unexpected(inv.error());
    if (ctx.expected_source_digest && digest(*inv) != *ctx.expected_source_digest)
      return std::unexpected(std::string(
          "The mic changed since this was planned, so nothing was written. Check it and try "
          "again."));
    // Compared with the whole capacity, not the free space, because files outside the target are
    // deleted before new ones are written. A need exactly equal to the capacity passes.
    auto total = volume.total_bytes();
    if (!total) return std::unexpected(total.error());
    const std::uint64_t c = volume.cluster_bytes();
    const std::uint64_t need =
        space_needed(target.as_inventory(), *inv, c, ctx.journal.moved_aside);
    if (need > *total)
      return std::unexpected("The target needs " + std::to_string(need) + " bytes of the mic's " +
                             std::to_string(*total) + ", so it cannot fit. Nothing was changed.");
    // A run that can be put back must leave room for that as well (its recovery point is what
    // the mic holds now).
    if (ctx.undo_target) {
      const std::uint64_t undo = space_needed(*ctx.undo_target, *inv, c);
      if (undo > *total)
        return std::unexpected("Putting this back if it stops part-way would need " +
                               std::to_string(undo) + " bytes of the mic's " +
                               std::to_string(*total) +
                               ", so I did not start it. Nothing was "
                               "changed.");
    }
    // The step is still kPlanned, so a run resumed from here goes through these checks again.
    return save();
  }

  // Moves config.json to kssold.tmp, then checks that what was moved is the config the caller
  // expected. Hashing after the rename means the file checked is the one set aside, not one that
  // could be swapped before the move. expected_config_sha256 is a hash or the word "absent"; when
  // it is unset the checks are skipped. On a resume the rename may already have happened.
  Result quarantine() {
    const auto& expected = ctx.expected_config_sha256;
    if (volume.exists(kConfig)) {
      // Both files exist. If kssold.tmp holds the expected config, the old one is already set
      // aside and config.json is a newcomer, so the run stops and leaves both. Otherwise, also
      // when kssold.tmp cannot be read or no hash is expected, it moves to a numbered name to free
      // kssold.tmp.
      if (volume.exists(kSetAside)) {
        auto h = expected ? hash_of(kSetAside) : std::expected<std::string, std::string>("");
        if (expected && h && *h == *expected) return std::unexpected(std::string(kConfigAppeared));
        if (auto r = move_quarantine_aside(); !r) return r;
      }
      auto moved = volume.rename_noreplace(kConfig, kSetAside);
      if (!moved) {
        if (moved.error().kind == RenameError::Kind::kExists)
          return std::unexpected(std::string(kConfigAppeared));
        return std::unexpected(moved.error().message);
      }
      ctx.journal.own_quarantine = true;
    } else if (volume.exists(kSetAside)) {
      // steps moved any earlier kssold.tmp to a numbered name before saving kQuarantining, so one
      // found here without a config.json is taken as this run's own from before it stopped.
      ctx.journal.own_quarantine = true;
    }
    if (expected) {
      if (volume.exists(kSetAside)) {
        auto h = hash_of(kSetAside);
        if (!h) return std::unexpected(h.error());
        // Not the expected config, so it goes back under its own name and the run is cancelled.
        // Expecting "absent" while a config was there ends here too, as no hash spells that word.
        if (*h != *expected) {
          // Another config.json has turned up meanwhile. Putting the old one back would need that
          // name, so both stay where they are.
          if (volume.exists(kConfig)) return std::unexpected(std::string(kAnotherInPlace));
          auto back = volume.rename_noreplace(kSetAside, kConfig);
          if (!back) {
            if (back.error().kind == RenameError::Kind::kExists)
              return std::unexpected(std::string(kAnotherInPlace));
            return std::unexpected(back.error().message);
          }
          ctx.journal.own_quarantine = false;
          if (auto r = store.cancel(); !r) return r;
          return std::unexpected(std::string(kChangedWhileStarting));
        }
      } else if (*expected != "absent") {
        // A config was expected, but neither file was there when checked above. Looking once more
        // decides the message: one for a config that has turned up since, the other for a mic
        // without any.
        const bool present = volume.exists(kConfig);
        if (auto r = store.cancel(); !r) return r;
        if (present) return std::unexpected(std::string(kChangedWhileStarting));
        return std::unexpected(std::string(
            "The mic's config changed while this was starting and the mic has no config.json now, "
            "so nothing was changed. Check it and try again."));
      }
    }
    return advance(Step::kQuarantined);
  }

  // Deletes files the target does not name, then folders it does not name. Files it does name stay
  // even with the wrong content; place deals with those. target_paths must be in lower case, since
  // every lookup here ignores ASCII case. A stopped run can repeat this, because the inventory is
  // read afresh.
  Result clear(const std::set<std::string>& target_paths) {
    auto inv = volume.inventory();
    if (!inv) return std::unexpected(inv.error());
    std::vector<InventoryFile> doomed;
    for (const auto& f : inv->files) {
      const std::string lower = ascii_lower(f.path);
      // A config.json seen here appeared after the old one was set aside; it is left for
      // write_config to judge.
      if (target_paths.contains(lower) || lower == kConfig || is_quarantine_name(f.path) ||
          is_protected(f.path))
        continue;
      doomed.push_back(f);
    }
    // Largest first, so space comes free early; the path breaks ties to keep the order fixed.
    std::stable_sort(doomed.begin(), doomed.end(), [](const auto& a, const auto& b) {
      if (a.size != b.size) return a.size > b.size;
      return a.path < b.path;
    });
    for (const auto& f : doomed)
      if (auto r = volume.remove_file(f.path); !r) return r;
    // Read again so the emptiness test below sees the folders as they are after the deletions.
    inv = volume.inventory();
    if (!inv) return std::unexpected(inv.error());
    std::set<std::string> target_dirs;
    for (const auto& d : target.dirs) target_dirs.insert(ascii_lower(d));
    std::vector<std::string> candidates;
    for (const auto& d : inv->dirs)
      if (!target_dirs.contains(ascii_lower(d))) candidates.push_back(d);
    // Deepest first: "a/b" has to be gone before "a" can count as empty.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return slashes(a) > slashes(b); });
    std::set<std::string> removed;
    for (const auto& d : candidates) {
      // The closing slash keeps folder "a" from claiming files in "ab".
      const std::string prefix = ascii_lower(d) + "/";
      bool keep = false;
      for (const auto& f : inv->files)
        if (ascii_lower(f.path).starts_with(prefix)) keep = true;
      // A folder stays if a file is left under it, such as a script, or if a subfolder under it
      // was not removed. So a factory sample in "x/y" keeps both "x/y" and "x".
      for (const auto& other : inv->dirs) {
        const std::string lower = ascii_lower(other);
        if (lower.starts_with(prefix) && !removed.contains(lower)) keep = true;
      }
      if (keep) continue;
      if (auto r = volume.remove_dir(d); !r) return r;
      removed.insert(ascii_lower(d));
    }
    return advance(Step::kCleared);
  }

  // Creates missing folders and writes the target's files, all but the config. Files whose hash
  // already matches are skipped, so a repeat after a stop carries on with what is left.
  Result place() {
    std::vector<std::string> dirs = target.dirs;
    // Parents before children, as "a/b" needs "a" to exist.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const auto& a, const auto& b) { return slashes(a) < slashes(b); });
    for (const auto& d : dirs)
      if (!volume.exists(d))
        if (auto r = volume.create_dir(d); !r) return r;
    auto inv = volume.inventory();
    if (!inv) return std::unexpected(inv.error());
    // The map points into the inventory it is given, so it has to be rebuilt whenever inv is
    // replaced, as happens below after the early deletions.
    auto index = [](const Inventory& i) {
      std::map<std::string, const InventoryFile*> out;
      for (const auto& f : i.files) out[ascii_lower(f.path)] = &f;
      return out;
    };
    auto on_volume = index(*inv);
    std::vector<const TargetFile*> order;
    for (const auto& f : target.files) order.push_back(&f);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->path < b->path; });
    // Reads on_volume by reference, so its answers follow the rebuilt map. A script is not written
    // even when missing; a factory sample is written when it is missing and the policy allows it,
    // but an existing one is not replaced.
    auto needs_writing = [&](const TargetFile& f) {
      auto it = on_volume.find(ascii_lower(f.path));
      const bool there = it != on_volume.end();
      if (there && it->second->sha256 == f.sha256) return false;
      if (is_script(f.path)) return false;
      if (is_factory_sample(f.path)) return may_write_factory_samples && !there;
      return true;
    };
    // Counts each file to be written in full, even one that replaces another, because the old copy
    // stays until the new one is renamed over it. One more cluster is kept spare: files of 3 and 5
    // clusters ask for 9 free.
    const std::uint64_t c = volume.cluster_bytes();
    std::uint64_t need = 0;
    for (const auto* f : order)
      if (needs_writing(*f)) need += in_clusters(f->size, c);
    auto free = volume.free_bytes();
    if (!free) return std::unexpected(free.error());
    if (*free < need + c) {
      // Too little room to hold old and new side by side, so the outdated copies go first. Only
      // files about to be replaced are removed; missing, matching and protected ones are passed
      // over.
      for (const auto* f : order) {
        auto it = on_volume.find(ascii_lower(f->path));
        if (it == on_volume.end() || it->second->sha256 == f->sha256 || is_protected(f->path))
          continue;
        if (auto r = volume.remove_file(it->second->path); !r) return r;
      }
      inv = volume.inventory();
      if (!inv) return std::unexpected(inv.error());
      on_volume = index(*inv);
    }
    for (const auto* f : order) {
      if (!needs_writing(*f)) continue;
      auto bytes = source.load(f->path, f->sha256);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto r = place_file(volume, f->path, *bytes, on_volume.contains(ascii_lower(f->path)));
          !r)
        return r;
    }
    return advance(Step::kPlaced);
  }

  // Puts a configuration this run set aside back as config.json when it already holds the
  // target's (a put-back, or a config written unchanged): a rename, so no second copy needs room
  // beside it on a full mic. True when one went back.
  std::expected<bool, std::string> config_from_set_aside(const std::string& h) {
    // kssold.tmp is a candidate only if this run made it; the numbered copies come after it, in
    // the order they were set aside.
    std::vector<std::string> names;
    if (ctx.journal.own_quarantine) names.emplace_back(kSetAside);
    names.insert(names.end(), ctx.journal.moved_aside.begin(), ctx.journal.moved_aside.end());
    for (const auto& name : names) {
      if (!volume.exists(name)) continue;
      auto held = hash_of(name);
      // A copy that cannot be read is passed over like one that differs; the config is then
      // written out from the target instead.
      if (!held || *held != h) continue;
      auto moved = volume.rename_noreplace(name, kConfig);
      if (!moved) {
        if (moved.error().kind == RenameError::Kind::kExists)
          return std::unexpected(std::string(kConfigAppeared));
        return std::unexpected(moved.error().message);
      }
      if (name != kSetAside) {
        // It is the config again, no longer an edited copy kept for the user.
        take_back(name);
        // The note is saved here without the name; the journal follows when write_config advances
        // the step.
        if (auto r = store.save_kept_note(ctx.journal); !r) return std::unexpected(r.error());
      }
      return true;
    }
    return false;
  }

  // Puts the target's config in place as one rename, so config.json does not appear half-written.
  // The bytes go to kscstage.tmp, are flushed, read back and hashed, and then renamed. A target
  // without a config writes nothing and just moves the step on.
  Result write_config() {
    if (volume.exists(kConfigStage))
      if (auto r = volume.remove_file(kConfigStage); !r) return r;
    if (target.config) {
      const std::string h = sha256_hex(*target.config);
      auto current = volume.read(kConfig);
      // True when a run stopped after the rename but before the step was saved; there is nothing
      // left to write then.
      const bool in_place = current && sha256_hex(*current) == h;
      if (!in_place) {
        // This run's old config has been moved away, so a config.json with other content came from
        // elsewhere and is not replaced.
        if (volume.exists(kConfig)) return std::unexpected(std::string(kConfigAppeared));
        auto renamed = config_from_set_aside(h);
        if (!renamed) return std::unexpected(renamed.error());
        if (*renamed) return advance(Step::kConfigWritten);
        if (auto r = volume.write_flushed(kConfigStage, *target.config); !r) return r;
        auto back = volume.read(kConfigStage);
        if (!back || sha256_hex(*back) != h) {
          (void)volume.remove_file(kConfigStage);
          return std::unexpected(std::string("The config did not read back as written"));
        }
        // Looked at again because the write and read-back take time. The no-replace rename below
        // covers the gap that remains after this check.
        if (volume.exists(kConfig)) {
          (void)volume.remove_file(kConfigStage);
          return std::unexpected(std::string(kConfigAppeared));
        }
        auto moved = volume.rename_noreplace(kConfigStage, kConfig);
        if (!moved) {
          if (moved.error().kind == RenameError::Kind::kExists) {
            (void)volume.remove_file(kConfigStage);
            return std::unexpected(std::string(kConfigAppeared));
          }
          return std::unexpected(moved.error().message);
        }
      }
    }
    return advance(Step::kConfigWritten);
  }

  // Tidies up, compares the mic with the target and clears the journal once they agree. It looks
  // for each file before removing it, so it can run again after a stop.
  std::expected<Outcome, std::string> finish() {
    if (ctx.journal.own_quarantine && volume.exists(kSetAside)) {
      if (!ctx.expected_config_sha256) {
        if (auto r = volume.remove_file(kSetAside); !r) return std::unexpected(r.error());
      } else {
        // The set-aside config is deleted if it is still the one the caller knew. If its content
        // has changed, it holds edits seen nowhere else in this run and moves to a numbered name
        // instead.
        auto h = hash_of(kSetAside);
        if (!h) return std::unexpected(h.error());
        if (*h == *ctx.expected_config_sha256) {
          if (auto r = volume.remove_file(kSetAside); !r) return std::unexpected(r.error());
        } else if (auto r = move_quarantine_aside(); !r) {
          return std::unexpected(r.error());
        }
      }
    }
    if (volume.exists(kConfigStage))
      if (auto r = volume.remove_file(kConfigStage); !r) return std::unexpected(r.error());
    // A config-only run skips place, so a root ksstage.tmp is not its own and stays.
    if (!ctx.config_only && volume.exists(kStage))
      if (auto r = volume.remove_file(kStage); !r) return std::unexpected(r.error());
    if (auto r = advance(Step::kDone); !r) return std::unexpected(r.error());
    auto inv = volume.inventory();
    if (!inv) return std::unexpected(inv.error());
    Comparison found;
    if (ctx.config_only)
      found.differences = compare_config_only(target, inv->files);
    else
      found = compare(target, *inv, ctx.journal.moved_aside);
    if (!found.differences.empty())
      return std::unexpected(
          "The mic does not match the target afterwards: " + join_text(found.differences, ", ") +
          ". The journal is kept so this can be retried.");
    if (auto r = store.clear(); !r) return std::unexpected(r.error());
    Finished done{digest(*inv), std::move(found.exceptions), {}};
    // Only names still on the mic are reported; one that was recorded but not renamed, or was put
    // back as the config, drops out.
    for (const auto& name : ctx.journal.moved_aside)
      if (volume.exists(name)) done.moved_aside.push_back(name);
    return Outcome(std::move(done));
  }

  // A chain of tests on the journal's step. Each stage advances the step, so a fresh run falls
  // through from one to the next, while a resumed run enters at the step it saved. The identity
  // guard comes first on every run, resumed or not. An empty Outcome means the run paused before
  // the config.
  std::expected<Outcome, std::string> steps() {
    if (ctx.identity_guard)
      if (auto r = ctx.identity_guard(); !r) return std::unexpected(r.error());
    if (ctx.journal.step == Step::kPlanned)
      if (auto r = plan(); !r) return std::unexpected(r.error());
    std::set<std::string> target_paths;
    for (const auto& f : target.files) target_paths.insert(ascii_lower(f.path));
    auto fail = [](Result r) { return std::unexpected(r.error()); };
    if (ctx.journal.step == Step::kPlanned) {
      // Clears the name kssold.tmp of anything left from before, so that quarantine can treat a
      // later one as this run's.
      if (volume.exists(kSetAside))
        if (auto r = move_quarantine_aside(); !r) return fail(r);
      if (auto r = advance(Step::kQuarantining); !r) return fail(r);
    }
    if (ctx.journal.step == Step::kQuarantining)
      if (auto r = quarantine(); !r) return fail(r);
    if (ctx.journal.step == Step::kQuarantined) {
      // A config-only run still passes through the cleared and placed steps, without touching
      // other files, so both kinds of run share one order of steps.
      if (ctx.config_only) {
        if (auto r = advance(Step::kCleared); !r) return fail(r);
      } else if (auto r = clear(target_paths); !r) {
        return fail(r);
      }
    }
    if (ctx.journal.step == Step::kCleared) {
      if (ctx.config_only) {
        if (auto r = advance(Step::kPlaced); !r) return fail(r);
      } else if (auto r = place(); !r) {
        return fail(r);
      }
      if (ctx.pause_before_config) {
        if (auto r = advance(Step::kPausedBeforeConfig); !r) return fail(r);
        return Outcome(std::nullopt);
      }
    }
    // Changed in memory only: if write_config stops early, the stored step is still the pause, and
    // the next run comes through here again.
    if (ctx.journal.step == Step::kPausedBeforeConfig) ctx.journal.step = Step::kPlaced;
    if (ctx.journal.step == Step::kPlaced)
      if (auto r = write_config(); !r) return fail(r);
    return finish();
  }
};

}  // namespace

// The root config is left out of files and passed as content instead, because it is written by
// write_config and not by place. If config is empty the target has none, even when the inventory
// lists one.
TargetState TargetState::from_inventory(const Inventory& inventory,
                                        std::optional<std::string> config) {
  TargetState t;
  for (const auto& f : inventory.files)
    if (!is_root_config(f.path)) t.files.push_back({f.path, f.sha256, f.size});
  t.dirs = inventory.dirs;
  t.config = std::move(config);
  return t;
}

// The reverse of from_inventory: the config returns as an ordinary entry, with hash and size
// worked out from its bytes. Files and folders are sorted ignoring ASCII case.
Inventory TargetState::as_inventory() const {
  Inventory out;
  for (const auto& f : files) out.files.push_back({f.path, f.sha256, f.size});
  if (config) out.files.push_back({std::string(kConfig), sha256_hex(*config), config->size()});
  auto by_lower = [](std::string_view a, std::string_view b) {
    return ascii_lower(a) < ascii_lower(b);
  };
  std::stable_sort(out.files.begin(), out.files.end(),
                   [&](const auto& a, const auto& b) { return by_lower(a.path, b.path); });
  out.dirs = dirs;
  std::stable_sort(out.dirs.begin(), out.dirs.end(), by_lower);
  return out;
}

// The word "absent" cannot equal a real hash, so one string can say both which config was there
// and that there was none. quarantine tests for that exact word.
std::string config_sha256_or_absent(const std::vector<InventoryFile>& files) {
  for (const auto& f : files)
    if (is_root_config(f.path)) return f.sha256;
  return "absent";
}

// Paths differing only in ASCII case share one entry; a later put replaces the earlier content.
void MemorySource::put(std::string_view path, std::string bytes) {
  files_[ascii_lower(path)] = std::move(bytes);
}

// The hash is checked on each load, so bytes that differ from what the target recorded come back
// as an error and are not written.
std::expected<std::string, std::string> MemorySource::load(std::string_view path,
                                                           std::string_view sha256) {
  auto it = files_.find(ascii_lower(path));
  if (it == files_.end()) return std::unexpected("No content for '" + std::string(path) + "'");
  if (sha256_hex(it->second) != sha256)
    return std::unexpected("The content for '" + std::string(path) + "' does not match its hash");
  return it->second;
}

namespace {
// Indexed by the numeric value of Step, so the order must match the enum. These words are what the
// journal stores; changing one makes journals saved with the old word unreadable.
constexpr std::string_view kStepNames[] = {"planned",        "quarantining", "quarantined",
                                           "cleared",        "placed",       "paused-before-config",
                                           "config-written", "done"};
}  // namespace

std::string_view step_name(Step step) {
  return kStepNames[static_cast<int>(step)];
}

// The bound must equal the number of names above. "cleared" is found at index 3 and becomes the
// Step with that value; an unknown word gives nullopt.
std::optional<Step> parse_step(std::string_view name) {
  for (int i = 0; i < 8; ++i)
    if (kStepNames[i] == name) return static_cast<Step>(i);
  return std::nullopt;
}

// Empty optionals are written as null, so each key is present. The keys must match those read by
// converge_journal_from_json.
Json to_json(const ConvergeJournal& j) {
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["operationId"] = j.operation_id;
  out["kind"] = j.kind;
  out["pairingId"] = j.pairing_id;
  out["usbSerial"] = optional(j.usb_serial);
  out["generationId"] = j.generation_id;
  out["sourceDigest"] = j.source_digest;
  out["targetDigest"] = j.target_digest;
  out["recoveryPointId"] = optional(j.recovery_point_id);
  out["step"] = step_name(j.step);
  out["ownQuarantine"] = j.own_quarantine;
  out["movedAside"] = j.moved_aside;
  out["startedAtSecs"] = j.started_at_secs;
  return out;
}

std::expected<ConvergeJournal, std::string> converge_journal_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct ConvergeJournal"));
  ConvergeJournal j;
  std::string step;
  auto take = [&](auto& out, std::string_view key) -> Result {
    auto x = read_field<std::remove_reference_t<decltype(out)>>(v, key);
    if (!x) return std::unexpected(x.error());
    out = std::move(*x);
    return {};
  };
  // A missing key and a null both leave the value empty; anything else that is not a string is an
  // error.
  auto take_optional = [&](std::optional<std::string>& out, std::string_view key) -> Result {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string())
      return std::unexpected(json_read::invalid_type(*it, "a string") + " for field `" +
                             std::string(key) + "`");
    out = it->get<std::string>();
    return {};
  };
  // The whole list is built before the loop starts, so all fields are read and the first failure
  // in this order is the one reported.
  for (auto r :
       {take(j.operation_id, "operationId"), take(j.kind, "kind"), take(j.pairing_id, "pairingId"),
        take_optional(j.usb_serial, "usbSerial"), take(j.generation_id, "generationId"),
        take(j.source_digest, "sourceDigest"), take(j.target_digest, "targetDigest"),
        take_optional(j.recovery_point_id, "recoveryPointId"), take(step, "step"),
        take(j.own_quarantine, "ownQuarantine"), take(j.moved_aside, "movedAside"),
        take(j.started_at_secs, "startedAtSecs")}) {
    if (!r) return std::unexpected(r.error());
  }
  auto s = parse_step(step);
  if (!s) return std::unexpected("unknown step `" + step + "`");
  j.step = *s;
  return j;
}

Json to_json(const Policy& p) {
  Json out = Json::object();
  out["mayWriteFactorySamples"] = p.may_write_factory_samples;
  return out;
}

std::expected<Policy, std::string> policy_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct Policy"));
  auto may = read_field<bool>(v, "mayWriteFactorySamples");
  if (!may) return std::unexpected(may.error());
  return Policy{*may};
}

// The member is called klass because class is a C++ keyword; the JSON key is "class".
Json to_json(const Exception& e) {
  Json out = Json::object();
  out["path"] = e.path;
  out["kind"] = e.kind;
  out["class"] = e.klass;
  return out;
}

// Root names only, ignoring ASCII case: "KSSOLD7.TMP" matches, "old/kssold1.tmp" does not. It also
// matches names a run would not choose, such as "kssold-a.tmp", and clear leaves those alone too.
bool is_quarantine_name(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return false;
  const std::string lower = ascii_lower(path);
  return lower.starts_with("kssold") && lower.ends_with(".tmp");
}

// Sorts mismatches into two lists: differences, which make finish fail, and exceptions for scripts
// and factory samples, which are just reported. Paths are matched ignoring ASCII case.
Comparison compare(const TargetState& target, const Inventory& volume,
                   const std::vector<std::string>& moved_aside) {
  Comparison out;
  const Inventory expected = target.as_inventory();
  std::map<std::string, const InventoryFile*> want, have;
  for (const auto& f : expected.files) want.emplace(ascii_lower(f.path), &f);
  for (const auto& f : volume.files) have.emplace(ascii_lower(f.path), &f);
  std::set<std::string> aside;
  for (const auto& n : moved_aside) aside.insert(ascii_lower(n));
  auto klass = [](std::string_view p) {
    return std::string(is_script(p) ? "script" : "factory-sample");
  };
  // First what the target wants and the volume lacks or holds with another hash; the next loop
  // covers what the volume has beyond it.
  for (const auto& [lower, f] : want) {
    auto it = have.find(lower);
    if (it != have.end() && it->second->sha256 == f->sha256) continue;
    const bool there = it != have.end();
    if (is_protected(f->path))
      out.exceptions.push_back({f->path, there ? "changed" : "missing", klass(f->path)});
    else
      out.differences.push_back(f->path + (there ? " differs" : " is missing"));
  }
  for (const auto& [lower, f] : have) {
    // Set-aside copies are meant to remain, so they do not count as extra.
    if (want.contains(lower) || aside.contains(lower) || is_quarantine_name(f->path)) continue;
    if (is_protected(f->path))
      out.exceptions.push_back({f->path, "extra", klass(f->path)});
    else
      out.differences.push_back(f->path + " should not be there");
  }
  std::set<std::string> want_dirs, have_dirs;
  for (const auto& d : expected.dirs) want_dirs.insert(ascii_lower(d));
  for (const auto& d : volume.dirs) have_dirs.insert(ascii_lower(d));
  for (const auto& d : expected.dirs)
    if (!have_dirs.contains(ascii_lower(d)))
      out.differences.push_back("folder " + d + " is missing");
  // An extra folder is accepted when a protected file lies anywhere below it, since clear has to
  // keep such a folder.
  for (const auto& d : volume.dirs) {
    const std::string lower = ascii_lower(d);
    if (want_dirs.contains(lower)) continue;
    bool holds_protected = false;
    for (const auto& f : volume.files)
      if (ascii_lower(f.path).starts_with(lower + "/") && is_protected(f.path))
        holds_protected = true;
    if (!holds_protected) out.differences.push_back("folder " + d + " should not be there");
  }
  return out;
}

// Compares nothing but the root config. Two empty optionals are equal, so a target without a
// config matches a mic without one.
std::vector<std::string> compare_config_only(const TargetState& target,
                                             const std::vector<InventoryFile>& files) {
  std::optional<std::string> on_mic;
  for (const auto& f : files)
    if (is_root_config(f.path)) {
      on_mic = f.sha256;
      break;
    }
  std::optional<std::string> wanted;
  if (target.config) wanted = sha256_hex(*target.config);
  if (on_mic == wanted) return {};
  return {"config.json differs"};
}

// Estimates the most room needed while a run is under way: the target's files in whole clusters,
// the files that stay beside them, and a cluster for each folder. plan uses it both for the target
// and for the state to put back.
std::uint64_t space_needed(const Inventory& target, const Inventory& volume, std::uint64_t c,
                           const std::vector<std::string>& kept_by_run) {
  std::set<std::string> target_paths;
  std::optional<std::string> config;  // the target's config hash
  std::uint64_t need = 0;
  for (const auto& f : target.files) {
    if (is_root_config(f.path))
      config = f.sha256;
    else
      target_paths.insert(ascii_lower(f.path));
    need += in_clusters(f.size, c);
  }
  std::set<std::string> folders;
  for (const auto& d : target.dirs) folders.insert(ascii_lower(d));
  // What stays beside the target while the run is under way: scripts and factory samples it does
  // not hold, the configuration set aside until the end, and copies kept from earlier runs. A
  // configuration that already holds the target's goes back by a rename (write_config): it is
  // the target's config, counted once.
  bool counted_as_config = false;
  for (const auto& f : volume.files) {
    const std::string lower = ascii_lower(f.path);
    // Same path as a target file: already counted above at the target's size.
    if (target_paths.contains(lower)) continue;
    if (is_protected(f.path)) {
      need += in_clusters(f.size, c);
      // Adds each parent folder of a protected file, as those stay too: "a/b/x" adds "a" and
      // "a/b". The set stops a folder being counted twice.
      for (auto pos = lower.find('/'); pos != std::string::npos; pos = lower.find('/', pos + 1))
        folders.insert(lower.substr(0, pos));
      continue;
    }
    // Other files are deleted by clear, so they cost nothing here.
    if (!(lower == kConfig || is_quarantine_name(f.path))) continue;
    const bool own = lower == kConfig || lower == kSetAside ||
                     std::any_of(kept_by_run.begin(), kept_by_run.end(),
                                 [&](const std::string& n) { return ascii_lower(n) == lower; });
    // Only one matching copy is left out, because one rename can supply the config; a second copy
    // with the same hash stays on the mic and takes space.
    if (config && !counted_as_config && f.sha256 == *config && own) {
      counted_as_config = true;
      continue;
    }
    need += in_clusters(f.size, c);
  }
  // One cluster for each folder and one more on top: 3 folders at 32768 bytes give 4 x 32768 =
  // 131072. A cluster size of 0 is treated as 1.
  return need + std::max<std::uint64_t>(c, 1) * (folders.size() + 1);
}

// Writes to a stage file, checks it by reading it back, then renames it over the path, so a failed
// write does not leave a broken file under the real name. present says whether the path already
// exists on the volume.
std::expected<void, std::string> place_file(VolumeOps& volume, std::string_view path,
                                            std::string_view bytes, bool present) {
  // The stage sits in the file's own folder: "a/b.wav" goes through "a/ksstage.tmp", "b.wav"
  // through "ksstage.tmp".
  std::string stage(kStage);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0)
    stage = std::string(path.substr(0, slash)) + "/" + std::string(kStage);
  if (volume.exists(stage))
    if (auto r = volume.remove_file(stage); !r) return r;
  // Old and new normally exist together until the rename. If the new copy plus one spare cluster
  // does not fit, the old file is removed first, and a failure after that leaves the path missing.
  if (present) {
    auto free = volume.free_bytes();
    if (!free) return std::unexpected(free.error());
    const std::uint64_t c = volume.cluster_bytes();
    if (*free < in_clusters(bytes.size(), c) + c)
      if (auto r = volume.remove_file(path); !r) return r;
  }
  if (auto r = volume.write_flushed(stage, bytes); !r) return r;
  auto back = volume.read(stage);
  if (!back || sha256_hex(*back) != sha256_hex(bytes)) {
    (void)volume.remove_file(stage);
    return std::unexpected("'" + std::string(path) + "' did not read back as written");
  }
  return volume.rename(stage, path);
}

// context is taken by value and the engine works on this copy, so the journal read after steps
// includes the names it added, while the caller's own context is unchanged.
std::expected<Outcome, std::string> run(VolumeOps& volume, const TargetState& target,
                                        ContentSource& source, bool may_write_factory_samples,
                                        JournalStore& store, RunContext context) {
  Engine engine{volume, target, source, may_write_factory_samples, store, context};
  auto result = engine.steps();
  if (result) return result;
  std::vector<std::string> kept;
  // On failure, edited copies now under a numbered name are told to the user, as they would
  // otherwise find an unexplained file.
  for (const auto& name : context.journal.moved_aside)
    if (volume.exists(name)) kept.push_back(name);
  if (kept.empty()) return result;
  std::string sentence = result.error();
  // With a copy set aside, a claim that nothing changed would be untrue, so the phrase is cut:
  // "The mic's config changed while this was starting, so nothing was changed. Check it" becomes
  // "The mic's config changed while this was starting. Check it".
  constexpr std::string_view kPhrase = ", so nothing was changed";
  for (auto pos = sentence.find(kPhrase); pos != std::string::npos; pos = sentence.find(kPhrase))
    sentence.erase(pos, kPhrase.size());
  const char* it = kept.size() == 1 ? "it" : "them";
  return std::unexpected(sentence +
                         " I found an edited copy of your config left on the mic and set it aside "
                         "as " +
                         join_text(kept, " and ") + ". Keep " + it +
                         " if you want those edits, or delete " + it + ".");
}

}  // namespace kestrin::ep2350
