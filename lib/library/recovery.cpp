// Settling operations that a stop or a failed step left unfinished, from what is on disk alone,
// and the handling of files that operations move in from outside the library.

#include <fcntl.h>

#include <algorithm>

#include "lib/library/impl.h"
#include "platform/core/join_text.h"
#include "platform/core/log.h"

namespace kestrin::library {

namespace {

// Brings the journal to an end state when the library opens, and also straight after an operation
// fails while running. recover() feeds journaled operations to recover_op(), which asks whether
// the record that marks success, an asset manifest or a bin entry, exists on disk and then
// finishes the work or undoes it. after_failure() sends a failed operation down the same path.
// Files moved in from outside are hashed before the move; those hashes later decide whether a
// source may be deleted and which bytes return_one() puts back. The in-memory assets, entries and
// ops are updated along with the records.
constexpr std::string_view kLog = "kestrin::library";

// Faults are kept apart from ordinary errors: the handlers below rethrow them instead of noting
// them against one operation or file.
bool is_fault(const Error& e) {
  return e.kind() == ErrorKind::kFault;
}

// Device operations: the found state alone decides.
OpState device_target(OpState found) {
  switch (found) {
    // These two states end as interrupted; any other unsettled device state needs recovery, since
    // the disk cannot show how the device was left.
    case OpState::kPlanned:
    case OpState::kRecoveryVerified:
      return OpState::kInterrupted;
    default:
      return OpState::kRecoveryRequired;
  }
}

}  // namespace

// ---- at open ------------------------------------------------------------------------------------

void Library::Impl::recover() {
  report = OpenReport{};
  for (Op& op : journal_list(true)) {
    // Copied first, because op is moved away in the call and the handler still needs the id.
    const std::string id = op.id;
    try {
      if (auto r = recover_op(std::move(op), std::nullopt)) report.recovered.push_back(*r);
    } catch (const Error& e) {
      if (is_fault(e)) throw;
      // One operation that cannot be settled now must not keep the library closed: it stays as
      // it is (still holding what it holds) and is tried again at the next open.
      log::warn(kLog, "could not settle op {} at open: {}", id, e.message());
      report.unsettled.push_back({id, e.message()});
    }
  }
  const std::uint64_t t = now();
  // The ids are gathered before anything is removed, as erasing from ops while walking it would
  // invalidate the iterator.
  std::vector<std::string> old;
  for (const auto& [id, op] : ops)
    if (op.settled() && saturating_add(op.updated_at, kSettledOpRetentionMs) <= t)
      old.push_back(id);
  for (const auto& id : old) {
    try {
      remove_record("journal", id, [&] { ops.erase(id); });
      ++report.pruned;
    } catch (const Error& e) {
      if (is_fault(e)) throw;
      log::warn(kLog, "could not remove settled op {}: {}", id, e.message());
    }
  }
}

// ---- one operation ------------------------------------------------------------------------------

std::optional<RecoveredOp> Library::Impl::recover_op(Op op,
                                                     const std::optional<std::string>& message) {
  // Kept unchanged to the end, where it tells a real state change from a mere update of the
  // record.
  const OpState found = op.state;
  OpState target = found;
  std::vector<std::string> problems;
  std::string label;
  std::optional<std::string> note;

  if (!is_local(op.kind)) {
    // A device operation already marked kRecoveryRequired is left exactly as it is, so opening
    // again does not rewrite its record.
    if (op.settled() || found == OpState::kRecoveryRequired) return std::nullopt;
    target = device_target(found);
  } else {
    const std::string asset_id = op.asset_id.value_or("");
    const std::string entry_id = op.entry_id.value_or("");
    // Used once the success record is known to exist. Missing or damaged members then lead to
    // kRecoveryRequired, not to a rollback, and the failures end up in the error text.
    auto members_verify = [&](const std::vector<Member>& members) {
      op.objects = member_hashes(members);
      problems = member_failures(members);
      label = "members that don't verify";
      return problems.empty() ? OpState::kCommitted : OpState::kRecoveryRequired;
    };
    switch (op.kind) {
      case OpKind::kImport: {
        // The manifest is the commit point: without it the import counts as never having happened,
        // with it only the members remain to be checked.
        auto a = read_record<AssetManifest>("assets", asset_id);
        if (!a) {
          target = OpState::kInterrupted;
        } else {
          set_asset(*a);
          target = members_verify(a->members);
        }
        break;
      }
      case OpKind::kCapture: {
        auto e = read_record<RecycleEntry>("recycle", entry_id);
        if (!e) {
          target = OpState::kInterrupted;
        } else {
          entries.insert_or_assign(e->id, *e);
          target = members_verify(e->members());
        }
        break;
      }
      case OpKind::kDeleteToBin: {
        auto e = read_record<RecycleEntry>("recycle", entry_id);
        // delete_asset() writes the bin entry before dropping the asset, so an entry on disk means
        // the deletion goes forward and the asset, if still there, is dropped now.
        if (!e) {
          target = OpState::kInterrupted;
        } else {
          entries.insert_or_assign(e->id, *e);
          if (op.asset_id) drop_asset(*op.asset_id);
          target = OpState::kCommitted;
        }
        break;
      }
      case OpKind::kRestoreFromBin: {
        // The mirror of kDeleteToBin: the manifest is written before the bin entry is dropped, so
        // finding it means finishing the drop.
        auto a = read_record<AssetManifest>("assets", asset_id);
        if (!a) {
          target = OpState::kInterrupted;
        } else {
          set_asset(*a);
          if (op.entry_id) drop_entry(*op.entry_id);
          target = OpState::kCommitted;
        }
        break;
      }
      case OpKind::kBinDelete: {
        // A deletion for good is always rolled forward. The journaled ids and hashes are enough to
        // repeat it, and entries that went before the stop are skipped.
        for (const auto& id : detail_list(op, "entryIds"))
          if (entries.contains(id)) drop_entry(id);
        remove_unreferenced(detail_list(op, "objects"));
        target = OpState::kCommitted;
        break;
      }
      case OpKind::kBinAppItem:
      case OpKind::kLegacyImport: {
        auto e = read_record<RecycleEntry>("recycle", entry_id);
        // Without an entry the files are handed back to where they came from. One that cannot be
        // returned does not stop the others; it leaves the operation in kRecoveryRequired.
        if (!e) {
          for (const auto& m : op.moves)
            if (auto p = return_one(op, m)) problems.push_back(m.from + ": " + p->message());
          label = "files not yet put back";
          target = problems.empty() ? OpState::kInterrupted : OpState::kRecoveryRequired;
        } else {
          entries.insert_or_assign(e->id, *e);
          target = members_verify(e->members());
          if (target == OpState::kCommitted) {
            // Sources are deleted only after the members verify, because until then the outside
            // file may be the one good copy.
            if (e->legacy_key) ensure_marker(*e->legacy_key, e->id);
            auto notes = remove_moved_sources(op.moves);
            if (!notes.empty()) note = "left in place: " + join_text(notes, "; ");
          }
        }
        break;
      }
      case OpKind::kAppRestore: {
        // Here the sense is reversed: the entry leaving the bin is the last step, so a missing
        // entry means committed and a present one interrupted.
        auto e = read_record<RecycleEntry>("recycle", entry_id);
        if (!e) {
          entries.erase(entry_id);
          target = OpState::kCommitted;
        } else {
          entries.insert_or_assign(e->id, *e);
          target = OpState::kInterrupted;
        }
        break;
      }
      default:
        break;
    }
    // Staging stays for kRecoveryRequired, since return_one() takes unreturned files from it on a
    // later attempt.
    if (target == OpState::kCommitted || target == OpState::kInterrupted)
      (void)fs::remove_tree(fs, staging_dir(op.id));
  }

  // With message "disk full" and one problem "a: busy", the text becomes "disk full; files not yet
  // put back: a: busy". A commit without a message replaces an older error with the note, or
  // clears it.
  if (!problems.empty()) {
    std::string text = label + ": " + join_text(problems, "; ");
    op.error = message ? *message + "; " + text : text;
  } else if (message) {
    op.error = *message;
  } else if (target == OpState::kCommitted) {
    op.error = note;
  } else if (!op.error) {
    op.error = "stopped in " + std::string(message_name(found)) + " and recovered at open";
  }

  // The state stays, but new error text and object hashes are still saved; nothing is reported as
  // recovered.
  if (target == found) {
    put_op(op);
    return std::nullopt;
  }
  op_move(op, target);
  return RecoveredOp{op.id, op.kind, found, target};
}

// Returns true only when the operation turned out committed, in which case the caller carries on
// as if the step had worked. On false the callers rethrow their original error.
bool Library::Impl::after_failure(const std::string& op_id, const Error& error) {
  if (is_fault(error)) return false;
  auto it = ops.find(op_id);
  if (it == ops.end()) return false;
  // The failed step was the folder flush after the operation's last write: the record on disk
  // (and in memory) already says how it ended.
  if (it->second.settled()) return it->second.state == OpState::kCommitted;
  try {
    // The operation is passed by value, so recover_op() works on its own copy while the map entry
    // may change.
    auto r = recover_op(it->second, error.message());
    return r && r->to == OpState::kCommitted;
  } catch (const Error& e) {
    if (is_fault(e)) throw;
    log::warn(kLog, "recovery of op {} after a failed step failed: {}", op_id, e.message());
    return false;
  }
}

// ---- moved-in files -----------------------------------------------------------------------------

std::vector<MoveRecord> Library::Impl::record_moves(const std::vector<MemberInput>& inputs) {
  std::vector<MoveRecord> out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].source.kind != MemberSource::Kind::kMove) continue;
    // Hashed before anything moves, so the recorded hash and size describe the file as its owner
    // left it. The index is the position among all inputs: for copy, move, move the records carry
    // 1 and 2.
    Hashed h = hash_outside(fs, inputs[i].source.value);
    out.push_back(MoveRecord{i, inputs[i].source.value, hash_text(h.hex), h.bytes});
  }
  return out;
}

Op Library::Impl::moving_op(OpKind kind, const std::string& entry_id,
                            std::vector<MoveRecord> moves) {
  Op op = new_op(kind, std::nullopt, entry_id);
  // Two files with equal content share one object, so the hash is listed once. This loop must come
  // before moves is moved into the op.
  for (const auto& m : moves)
    if (std::find(op.objects.begin(), op.objects.end(), m.hash) == op.objects.end())
      op.objects.push_back(m.hash);
  op.moves = std::move(moves);
  put_new_op(op);
  return op;
}

// Sets the note on the op passed in and writes nothing, so the caller still has to save it.
void Library::Impl::finish_moves(Op& op) {
  auto notes = remove_moved_sources(op.moves);
  if (!notes.empty()) op.error = "left in place: " + join_text(notes, "; ");
}

std::vector<std::string> Library::Impl::remove_moved_sources(const std::vector<MoveRecord>& moves) {
  std::vector<std::string> notes;
  for (const auto& m : moves)
    if (auto reason = remove_if_unchanged(m.from, m.hash)) notes.push_back(m.from + ": " + *reason);
  return notes;
}

// An empty result means the file is gone, whether removed here or missing already; a string is the
// reason it was left. Faults are raised.
std::optional<std::string> Library::Impl::remove_if_unchanged(const Path& path,
                                                              std::string_view hash) {
  // Through the folder: a folder on the path swapped for a link is not followed.
  auto src = open_outside(fs, path);
  if (!src) {
    if (src.error().not_found()) return std::nullopt;
    if (src.error().is_fault()) raise_io(src.error());
    return src.error().text();
  }
  auto st = fs.lstat_at(src->dir.fd(), src->name);
  if (!st) {
    if (st.error().not_found()) return std::nullopt;
    if (st.error().is_fault()) raise_io(st.error());
    return st.error().text();
  }
  if (!st->is_regular()) return "no longer a plain file";
  try {
    // The content must still match the recorded hash, or an edit made since the move was recorded
    // would be lost with the file.
    if (hash_text(hash_at(fs, *src).hex) != hash) return "changed since it was binned";
    auto gone = fs.unlink_at(src->dir.fd(), src->name);
    if (!gone && !gone.error().not_found()) raise_io(gone.error());
    ok(fs.sync(src->dir.fd()));
  } catch (const Error& e) {
    if (is_fault(e)) throw;
    return e.message();
  }
  return std::nullopt;
}

namespace {

struct BesideNames {
  Path folder;
  std::string stem;
  std::string ext;
  // For stem "kick" and extension ".wav", 1 gives "kick (restored).wav" and 2 gives "kick
  // (restored 2).wav".
  Path name(int n) const {
    std::string file =
        n == 1 ? stem + " (restored)" + ext : stem + " (restored " + std::to_string(n) + ")" + ext;
    return folder / file;
  }
};

BesideNames beside_names(const Path& p) {
  auto [stem, ext] = split_extension(lossy_utf8(p.filename().native()));
  return BesideNames{p.parent_path(), std::move(stem), std::move(ext)};
}

}  // namespace

Path Library::Impl::beside(const Path& path) {
  const BesideNames names = beside_names(path);
  for (int n = 1; n <= 999; ++n) {
    Path candidate = names.name(n);
    // lstat rather than stat, so a dangling link counts as a taken name.
    if (!fs.lstat(candidate)) return candidate;
  }
  raise(Error::invalid("no free name beside " + path.string()));
}

// Returns nothing when the file is settled and the error when it is not. It can be repeated after
// a stop at any step, so it first looks for what an earlier run already put in place.
std::optional<Error> Library::Impl::return_one(const Op& op, const MoveRecord& move) {
  try {
    const std::string hex = value_or_raise(parse_hash(move.hash));
    const Path source(move.from);
    const Path folder = source.parent_path();
    // In the destination's own folder, because a hard link or rename cannot cross volumes. The
    // name is fixed by operation and index, so a leftover from an earlier run is found and
    // removed.
    const Path tmp = folder / (".tmp-" + op.id + "-" + std::to_string(move.index));
    (void)fs.unlink(tmp);
    const Path staged = staging_dir(op.id) / std::to_string(move.index);
    const Path object = store.object_path(hex);
    auto staged_st = fs.lstat(staged);
    const bool has_staged = staged_st && staged_st->is_regular();
    auto object_st = fs.stat(object);
    const bool has_object = object_st && object_st->is_regular();
    auto hashes_to = [&](const Path& p) {
      // A file that cannot be read counts as not matching, which leads to keeping it rather than
      // replacing it.
      try {
        return hash_text(hash_file(fs, p).hex) == move.hash;
      } catch (const Error& e) {
        if (is_fault(e)) throw;
        return false;
      }
    };

    // Copies `from` to the temporary file and links it in at `dest` (never over a file).
    auto copy_in = [&](const Path& from, const Path& dest) {
      if (auto c = store.copy_new(from, tmp); !c) {
        (void)fs.unlink(tmp);
        raise_io(c.error());
      }
      auto l = fs.link(tmp, dest);
      if (!l) {
        if (l.error().exists()) {
          (void)fs.unlink(tmp);
          raise_io(l.error());
        }
        // For volumes without hard links. The rename uses up the temporary name, so there is
        // nothing to unlink afterwards.
        if (auto r = store.rename_no_replace(tmp, dest); !r) {
          (void)fs.unlink(tmp);
          raise_io(r.error());
        }
        return;
      }
      auto u = fs.unlink(tmp);
      if (!u && !u.error().not_found()) raise_io(u.error());
    };
    auto put_back = [&](const Path& dest, bool from_staged) {
      make_folders(fs, dest.parent_path());
      if (from_staged) {
        auto a = fs.stat(staged);
        auto b = fs.stat(object);
        const bool same_file = a && b && a->dev == b->dev && a->ino == b->ino;
        if (has_object && same_file) {
          // Linking it back would make the user's file share the object's bytes.
          copy_in(staged, dest);
        } else {
          auto l = fs.link(staged, dest);
          if (!l) {
            if (l.error().exists()) raise_io(l.error());
            ok(store.rename_no_replace(staged, dest));
          }
        }
      } else {
        // The stored object is checked before it is handed out as the user's file.
        store.verify(hex);
        copy_in(object, dest);
      }
      // The new name is flushed before the staged one goes, so a power cut cannot lose both.
      sync_folder(fs, dest.parent_path());
      (void)fs.unlink(staged);
    };
    // A staged copy that fails its hash may be the user's own file, newer than what was recorded
    // (a move on one volume renames the file itself): it is never deleted, but kept beside the
    // source under a restored-file name. The stored object, the content as recorded, stands in
    // only for a staged copy cut short (a copy from another volume stopped part way), and then
    // the short copy is kept beside it too.
    const bool staged_good = has_staged && hashes_to(staged);
    const bool staged_other = has_staged && !staged_good;
    // With 1000 bytes recorded, a mismatching staged copy of 400 bytes lets the object stand in;
    // one of 1000 or more is taken as edited and the object is not used.
    const bool use_object =
        has_object && (!has_staged || (staged_other && staged_st->size < move.bytes));
    auto keep_other = [&] {
      if (!staged_other) return;
      // Kept already (a stop came before the staged name was removed): only drop that name.
      const BesideNames names = beside_names(source);
      for (int n = 1; n <= 999; ++n) {
        auto kept = fs.lstat(names.name(n));
        if (!kept) break;
        if (kept->dev == staged_st->dev && kept->ino == staged_st->ino) {
          (void)fs.unlink(staged);
          return;
        }
      }
      put_back(beside(source), true);
    };

    auto src = fs.lstat(source);
    if (!src) {
      if (!src.error().not_found()) raise_io(src.error());
      if (staged_good) {
        put_back(source, true);
      } else {
        // Must run before the object is put back, because put_back() ends by removing the staged
        // name whichever source it used.
        keep_other();
        if (use_object) put_back(source, false);
      }
      return std::nullopt;
    }
    if (hashes_to(source)) {
      keep_other();
      sync_folder(fs, folder);
      return std::nullopt;
    }
    const BesideNames names = beside_names(source);
    // The source path now holds other content. An earlier run may already have put the recorded
    // bytes beside it; names are filled in order, so the first gap ends the search.
    for (int n = 1; n <= 999; ++n) {
      const Path candidate = names.name(n);
      if (!fs.lstat(candidate)) break;
      if (hashes_to(candidate)) {
        sync_folder(fs, folder);
        if (staged_other)
          keep_other();
        else
          (void)fs.unlink(staged);
        return std::nullopt;
      }
    }
    if (staged_good) {
      put_back(beside(source), true);
    } else {
      // The short copy takes the first free name and the recorded content the next, for example
      // "kick (restored).wav" and "kick (restored 2).wav".
      keep_other();
      if (use_object) put_back(beside(source), false);
    }
    return std::nullopt;
  } catch (const Error& e) {
    if (is_fault(e)) throw;
    return e;
  }
}

}  // namespace kestrin::library
