// The recycle bin: deleting assets into it, pins, deleting for good, purging, restoring entries
// into the library, and device captures with their restore planning.

#include <algorithm>

#include "lib/library/impl.h"
#include "platform/core/uuid.h"

namespace kestrin::library {

namespace {

// Moves assets, device captures and app items through the recycle bin and out again, either for
// good or back into the library. Changes that touch several records run under a journaled
// operation: it is created first, the new record is written before the old one is dropped, and the
// commit comes last, so recovery can tell from disk which way to go. When a step fails,
// after_failure() settles the operation, and the error reaches the caller unless it ended
// committed. Entries held by unfinished operations are refused or reported as held. The public
// methods at the end wrap these steps and name the parts of the library that changed.
std::uint64_t expiry_of(const RecycleEntry& e) {
  return e.import_expires_at ? *e.import_expires_at : saturating_add(e.deleted_at, kBinRetentionMs);
}

void sort_unique(std::vector<std::string>& ids) {
  // Sorting comes first because std::unique only drops equal neighbours: b, a, b becomes a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// ---- deleting into the bin ----------------------------------------------------------------------

RecycleEntry Library::Impl::delete_asset(const std::string& id) {
  AssetManifest a = get_asset(id);
  // Checked before the operation exists, so a refusal leaves nothing in the journal to settle.
  if (held_assets().contains(id)) raise(Error::held(asset_detail(id) + " is waiting on recovery"));
  // The whole manifest goes into the entry, which lets recycle_restore() bring the asset back
  // under its old id.
  RecycleEntry e = new_entry(a.kind, a.name, a);
  Op op = op_create(OpKind::kDeleteToBin, id, e.id);
  try {
    op_move(op, OpState::kWriting);
    // Entry first, then the drop. A stop between the two leaves both records, and recovery
    // finishes the deletion; the other order could leave neither.
    put_entry(e);
    drop_asset(id);
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    if (!after_failure(op.id, err)) throw;
  }
  // Read back by id, since recovery may have reloaded the entry from disk.
  return entry(e.id);
}

// A pin keeps an entry out of recycle_empty() and purge_expired(), but recycle_delete() does not
// look at it. One record changes, so no operation is opened.
RecycleEntry Library::Impl::recycle_pin(const std::string& id, bool pinned) {
  RecycleEntry e = entry(id);
  e.pinned = pinned;
  put_entry(e);
  return e;
}

BinDeleteReport Library::Impl::recycle_delete(const std::string& id) {
  // The result is dropped on purpose; the call is there to fail on an unknown id before anything
  // else happens.
  entry(id);
  // With part of the journal unreadable, nobody can tell which entries are in use, so the deletion
  // is refused.
  if (journal_unreadable() || held_entries().contains(id))
    raise(Error::held(entry_detail(id) + " is in use by an unfinished op"));
  return bin_delete({id}, {});
}

BinDeleteReport Library::Impl::recycle_empty(std::vector<std::string> ids) {
  const auto held = held_entries();
  const bool unreadable_journal = journal_unreadable();
  // A repeated id would otherwise be reported twice or dropped twice.
  sort_unique(ids);
  BinDeleteReport report;
  std::vector<std::string> doomed;
  for (auto& id : ids) {
    // Each id lands in one list, and the order of the tests matters: an entry both held and pinned
    // is reported as held.
    auto it = entries.find(id);
    if (it == entries.end())
      report.not_found.push_back(std::move(id));
    else if (unreadable_journal || held.contains(id))
      report.held.push_back(std::move(id));
    else if (it->second.pinned)
      report.pinned.push_back(std::move(id));
    else
      doomed.push_back(std::move(id));
  }
  return bin_delete(std::move(doomed), std::move(report));
}

// Deletes the given entries and then the objects nothing else uses. Callers have already checked
// for holds and pins; the report they pass in keeps its other lists and gains the deletion
// results. An empty list opens no operation.
BinDeleteReport Library::Impl::bin_delete(std::vector<std::string> ids, BinDeleteReport report) {
  std::sort(ids.begin(), ids.end());
  if (ids.empty()) return report;
  std::vector<std::string> hashes;
  for (const auto& id : ids) {
    const RecycleEntry e = entry(id);
    // Collected while the entries still exist, because after the drop nothing lists their objects.
    for (const auto& m : e.members()) hashes.push_back(m.hash);
  }
  sort_unique(hashes);
  Op op = new_op(OpKind::kBinDelete, std::nullopt, std::nullopt);
  op.detail = Json::object();
  // Recovery repeats the deletion from these two lists alone, so both must be in the record before
  // the first entry is dropped.
  op.detail["entryIds"] = ids;
  op.detail["objects"] = hashes;
  try {
    put_new_op(op);
  } catch (const Error& err) {
    // The record landed and only its folder flush failed: settling it then rolls the deletion
    // forward, and the caller must hear what was deleted, not an error.
    auto it = ops.find(op.id);
    if (err.kind() == ErrorKind::kFault || it == ops.end() ||
        it->second.state != OpState::kCommitted)
      throw;
    report.deleted = std::move(ids);
    return report;
  }
  try {
    op_move(op, OpState::kWriting);
    // Entries go before objects: while an entry is still there, its objects count as referenced
    // and would not be removed.
    for (const auto& id : ids) drop_entry(id);
    auto [count, bytes] = remove_unreferenced(hashes);
    report.objects_removed = count;
    report.bytes_freed = bytes;
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    if (!after_failure(op.id, err)) throw;
    // Recovery finished the deletion but does not hand back its counts, so zeros are reported
    // instead of partial figures.
    report.objects_removed = report.bytes_freed = 0;
  }
  report.deleted = std::move(ids);
  return report;
}

// Drops unpinned entries whose time has come, where an expiry equal to now already counts. Held
// ones are reported and stay for a later purge. Ids are collected first so the map is not changed
// while it is walked.
PurgeReport Library::Impl::purge_expired() {
  const std::uint64_t t = now();
  const auto held = held_entries();
  const bool unreadable_journal = journal_unreadable();
  std::vector<std::string> expired;
  for (const auto& [id, e] : entries)
    if (!e.pinned && expiry_of(e) <= t) expired.push_back(id);
  std::sort(expired.begin(), expired.end());
  PurgeReport report;
  for (auto& id : expired) {
    if (unreadable_journal || held.contains(id)) {
      report.held.push_back(std::move(id));
      continue;
    }
    drop_entry(id);
    report.purged.push_back(std::move(id));
  }
  return report;
}

// ---- restoring into the library -----------------------------------------------------------------

AssetResult Library::Impl::recycle_restore(const std::string& id, bool refuse) {
  const RecycleEntry e = entry(id);
  if (held_entries().contains(id))
    raise(Error::held(entry_detail(id) + " is in use by an unfinished op"));
  const KindRegistration k = kind(e.kind);
  if (e.app_item() && !k.app_items_to_library)
    raise(Error::invalid("entry " + id + " goes back to its app: use the app restore"));
  // The members are checked before the operation is created, so an entry with damaged content
  // stays in the bin untouched.
  check_published(e.members());
  // With refuse set, a taken name is an error; otherwise the kind's own rule decides and may
  // number the name.
  auto [name, was_numbered] = value_or_raise(resolve_name_clash(
      k, e.name, refuse ? OnNameClash::kRefuse : OnNameClash::kKindRule, names_in_use(k, {})));
  const std::uint64_t t = now();
  AssetManifest a;
  // A deleted asset returns with its id, provenance and creation time, and only the name and
  // update time change. Captures and app items never had a manifest, so they get a new id and a
  // provenance that says restored.
  if (const AssetManifest* stored = e.asset()) {
    a = *stored;
  } else {
    a.schema_version = kSchemaVersion;
    a.id = new_uuid_v4();
    a.kind = e.kind;
    a.provenance = Provenance{ProvenanceMethod::kRestored,
                              t,
                              options.app_id,
                              options.app_version,
                              std::nullopt,
                              std::nullopt};
    a.created_at = t;
    if (const DeviceCapture* c = e.capture()) {
      a.members = c->members;
      a.metadata = c->metadata;
      a.completeness = c->completeness;
      // The unassigned marker is not a real device, so it is not copied into the provenance.
      if (c->device_instance_id != kUnassigned)
        a.provenance.device_instance_id = c->device_instance_id;
      a.provenance.source_locator = c->restore_target.locator;
    } else {
      // An entry that holds neither an asset nor a capture holds an app item, so the pointer is
      // set here.
      const AppItem& i = *e.app_item();
      a.members = i.members;
      a.metadata = i.metadata;
      a.completeness = i.completeness;
    }
  }
  a.name = name;
  a.updated_at = t;
  // Matters for a stored manifest, whose old id could be in the library again; writing it would
  // replace the live asset.
  if (assets.contains(a.id)) raise(Error::invalid("asset " + a.id + " already exists"));
  Op op = op_create(OpKind::kRestoreFromBin, a.id, id);
  AssetResult result{a, std::nullopt};
  try {
    op_move(op, OpState::kWriting);
    // The manifest is written before the entry is dropped, which is the order recovery relies on
    // for kRestoreFromBin.
    put_asset(a);
    drop_entry(id);
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    if (!after_failure(op.id, err)) throw;
    // Recovery loaded the manifest from disk, so the result is taken from there.
    result.asset = get_asset(a.id);
  }
  if (was_numbered) result.renamed_from = e.name;
  return result;
}

// ---- device captures ----------------------------------------------------------------------------

RecycleEntry Library::Impl::recycle_capture(const CaptureRequest& req) {
  const KindRegistration k = kind(req.kind);
  const std::string name = value_or_raise(validate_name(req.name, k.max_name_bytes));
  // A capture may come in without a known device as unassigned, and assign_device() can name one
  // later; any other id must already be registered.
  if (req.device_instance_id != kUnassigned && !devices.contains(req.device_instance_id))
    raise(Error::not_found(device_detail(req.device_instance_id)));
  check_member_inputs(req.members, false);
  // Created with an empty member list because the operation needs the entry id before any file is
  // staged. The members are filled in once published.
  RecycleEntry e = new_entry(
      req.kind, name,
      DeviceCapture{
          req.device_instance_id, req.restore_target, {}, req.metadata, req.completeness});
  Op op = op_create(OpKind::kCapture, std::nullopt, e.id);
  try {
    op_move(op, OpState::kWriting);
    std::vector<Member> members = stage_and_publish_moving(op.id, req.members, {});
    op.objects = member_hashes(members);
    op_move(op, OpState::kVerifying);
    // Verified before the entry is written, since recovery takes an entry on disk as proof that
    // the capture got this far.
    check_published(members);
    e.members() = std::move(members);
    put_entry(e);
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    if (!after_failure(op.id, err)) throw;
  }
  // Reached only after a commit, direct or through recovery; a rethrown error skips it.
  clean_staging(op.id, req.members);
  return entry(e.id);
}

// Works out where a capture would go on its device and changes nothing. The checks run from
// general to specific: kind, target, device, slot, then locator, and the first that fails decides
// the answer.
RestorePlan Library::Impl::plan_restore(const std::string& id, const RestoreContext& ctx) const {
  const RecycleEntry e = entry(id);
  const DeviceCapture* c = e.capture();
  if (!c) raise(Error::invalid("entry " + id + " is not a device capture"));
  auto refused = [](RefusalReason r, std::optional<std::string> next = std::nullopt) {
    RestorePlan p;
    p.outcome = RestorePlan::Outcome::kRefused;
    p.reason = r;
    p.next_free_slot = std::move(next);
    return p;
  };
  auto k = kinds.find(e.kind);
  if (k == kinds.end()) return refused(RefusalReason::kUnknownKind);
  const RestoreTarget& target = c->restore_target;
  if (target.empty()) return refused(RefusalReason::kNoTarget);
  // An unassigned capture is refused even with a device connected, because nothing shows that it
  // belongs there.
  if (c->device_instance_id == kUnassigned || !ctx.connected_device_instance_id ||
      *ctx.connected_device_instance_id != c->device_instance_id)
    return refused(RefusalReason::kDeviceNotConnected);
  auto occupied = [&](const std::string& slot) {
    return std::find(ctx.occupied_slots.begin(), ctx.occupied_slots.end(), slot) !=
           ctx.occupied_slots.end();
  };
  auto next_free_slot = [&](RestoreTarget t, bool from_read_only, const std::string& slot) {
    RestorePlan p;
    p.outcome = RestorePlan::Outcome::kNextFreeSlot;
    p.name = e.name;
    t.slot = slot;
    p.target = std::move(t);
    p.from_read_only = from_read_only;
    return p;
  };
  if (target.slot) {
    const std::string& s = *target.slot;
    // A slot in a read-only bank cannot be written back, whether or not it is occupied.
    const bool in_read_only =
        std::any_of(ctx.slot_banks.begin(), ctx.slot_banks.end(), [&](auto& b) {
          return b.read_only && std::find(b.slots.begin(), b.slots.end(), s) != b.slots.end();
        });
    if (in_read_only) {
      // Takes the first free slot in the writable banks, in the order the context lists them.
      // on_slot_taken is not consulted, as the original slot is no option here.
      for (const auto& b : ctx.slot_banks) {
        if (b.read_only) continue;
        for (const auto& slot : b.slots)
          if (!occupied(slot)) return next_free_slot(RestoreTarget{target.locator, {}}, true, slot);
      }
      return refused(RefusalReason::kNoFreeSlot);
    }
    if (occupied(s)) {
      const SlotBank* bank = nullptr;
      for (const auto& b : ctx.slot_banks)
        if (std::find(b.slots.begin(), b.slots.end(), s) != b.slots.end()) {
          bank = &b;
          break;
        }
      std::optional<std::string> next;
      if (bank) {
        const auto at = std::find(bank->slots.begin(), bank->slots.end(), s);
        // Searches the slots after the wanted one, then wraps to the start of the same bank. With
        // A1 to A4, A3 wanted and A1, A3 and A4 occupied, A4 and A1 are passed over and A2 is
        // chosen.
        for (auto it = at + 1; it != bank->slots.end() && !next; ++it)
          if (!occupied(*it)) next = *it;
        for (auto it = bank->slots.begin(); it != at && !next; ++it)
          if (!occupied(*it)) next = *it;
      }
      switch (ctx.on_slot_taken) {
        case OnSlotTaken::kRefuse:
          // The free slot is passed along with the refusal so the caller can offer it.
          return refused(RefusalReason::kSlotOccupied, next);
        case OnSlotTaken::kReplace: {
          RestorePlan p;
          p.outcome = RestorePlan::Outcome::kReplace;
          p.name = e.name;
          p.target = target;
          return p;
        }
        case OnSlotTaken::kNextFreeSlot:
          // A slot that no bank lists has no neighbours to search, so this is reported as occupied
          // and not as a full bank.
          if (!bank) return refused(RefusalReason::kSlotOccupied);
          if (!next) return refused(RefusalReason::kNoFreeSlot);
          return next_free_slot(RestoreTarget{target.locator, {}}, false, *next);
      }
    }
  }
  // Reached when the target has no slot or its slot is free; a taken slot was answered above.
  if (target.locator) {
    const bool lower = k->second.case_insensitive_names;
    NameSet taken;
    // Both sides are folded by the same rule, so for a kind with case-insensitive names "Kick.wav"
    // clashes with "kick.wav".
    for (const auto& l : ctx.occupied_locators) taken.insert(fold(l, lower));
    if (taken.contains(fold(*target.locator, lower))) {
      // Only kinds that keep both files get a new locator; for the rest a taken name ends in
      // refusal.
      if (k->second.relocation != Relocation::kKeepBoth) return refused(RefusalReason::kNameTaken);
      auto l2 = keep_both_locator(*target.locator, k->second, taken);
      if (!l2) return refused(RefusalReason::kNameTaken);
      RestorePlan p;
      p.outcome = RestorePlan::Outcome::kKeepBoth;
      p.target = RestoreTarget{*l2, target.slot};
      return p;
    }
  }
  RestorePlan p;
  p.outcome = RestorePlan::Outcome::kOriginal;
  p.name = e.name;
  p.target = target;
  return p;
}

RecycleEntry Library::Impl::assign_device(const std::string& id, const std::string& device) {
  RecycleEntry e = entry(id);
  if (!devices.contains(device)) raise(Error::not_found(device_detail(device)));
  auto* c = std::get_if<DeviceCapture>(&e.body);
  // Assignment works once: a capture that already has a device cannot be pointed at another.
  if (!c || c->device_instance_id != kUnassigned)
    raise(Error::invalid("entry " + id + " is not an unassigned device capture"));
  c->device_instance_id = device;
  put_entry(e);
  return e;
}

// Applies the same device rule as plan_restore(), but raises instead of returning a plan, so it
// can be repeated when the restore itself takes place.
void Library::Impl::check_restore_device(const std::string& id,
                                         const std::optional<std::string>& device) const {
  const RecycleEntry e = entry(id);
  const DeviceCapture* c = e.capture();
  if (!c) raise(Error::invalid("entry " + id + " is not a device capture"));
  if (c->device_instance_id == kUnassigned || !device || *device != c->device_instance_id)
    raise(Error::restore_refused(RefusalReason::kDeviceNotConnected));
}

// Takes a capture out of the bin after its restore to the device. The operation must be a
// committed device restore of this very entry, on the device the capture came from, with no
// unsettled operation still using the entry.
void Library::Impl::finish_capture_restore(const std::string& entry_id, const std::string& op_id) {
  const RecycleEntry e = entry(entry_id);
  auto it = ops.find(op_id);
  if (it == ops.end()) raise(Error::not_found(op_detail(op_id)));
  const Op& op = it->second;
  if (op.kind != OpKind::kDeviceRestore || op.state != OpState::kCommitted ||
      op.entry_id != entry_id)
    raise(
        Error::invalid("op " + op_id + " is not a committed device restore of entry " + entry_id));
  check_restore_device(entry_id, op.device_instance_id);
  if (held_entries().contains(entry_id))
    raise(Error::held("entry " + entry_id + " is still used by an unsettled op"));
  // The generation guards against later use: if the operation recorded 3 and the entry is now at
  // 4, it stays in the bin. An operation without a recorded generation is refused too.
  if (!op.entry_generation || *op.entry_generation != e.use_generation)
    raise(Error::invalid("entry " + entry_id + " has been used since op " + op_id +
                         " began, so it stays in the bin"));
  drop_entry(entry_id);
}

// ---- the public wrappers ------------------------------------------------------------------------

namespace {

// Entries deleted for good leave the bin under a journaled operation; nothing deleted, nothing
// changed.
std::vector<Change> bin_deleted(const BinDeleteReport& r) {
  if (r.deleted.empty()) return {};
  return {Change::recycle(), Change::journal()};
}

// The asset id comes from the result, since a restored capture or app item gets its id only during
// the restore.
std::vector<Change> restored(const AssetResult& r) {
  return {Change::assets({r.asset.id}), Change::recycle(), Change::journal()};
}

}  // namespace

Result<RecycleEntry> Library::delete_asset(std::string_view id) {
  return telling(*impl_, guard([&] { return impl_->delete_asset(std::string(id)); }),
                 [&](const RecycleEntry&) -> std::vector<Change> {
                   return {Change::assets({std::string(id)}), Change::recycle(), Change::journal()};
                 });
}
Result<RecycleEntry> Library::recycle_pin(std::string_view id, bool pinned) {
  return telling(*impl_, guard([&] { return impl_->recycle_pin(std::string(id), pinned); }),
                 [](const RecycleEntry&) { return std::vector{Change::recycle()}; });
}
Result<BinDeleteReport> Library::recycle_delete(std::string_view id) {
  return telling(*impl_, guard([&] { return impl_->recycle_delete(std::string(id)); }),
                 bin_deleted);
}
Result<BinDeleteReport> Library::recycle_empty(const std::vector<std::string>& ids) {
  return telling(*impl_, guard([&] { return impl_->recycle_empty(ids); }), bin_deleted);
}
Result<PurgeReport> Library::purge_expired() {
  return telling(*impl_, guard([&] { return impl_->purge_expired(); }), [](const PurgeReport& r) {
    // Only the bin is named, because a purge opens no operation; an empty purge names nothing.
    return r.purged.empty() ? std::vector<Change>{} : std::vector{Change::recycle()};
  });
}
Result<AssetResult> Library::recycle_restore(std::string_view id, bool refuse) {
  return telling(*impl_, guard([&] { return impl_->recycle_restore(std::string(id), refuse); }),
                 restored);
}
Result<RecycleEntry> Library::recycle_capture(const CaptureRequest& request) {
  return telling(*impl_, guard([&] { return impl_->recycle_capture(request); }),
                 [](const RecycleEntry&) {
                   return std::vector{Change::recycle(), Change::journal()};
                 });
}
Result<RestorePlan> Library::recycle_plan_restore(std::string_view id,
                                                  const RestoreContext& context) const {
  // Planning reads without changing anything, so there is no change to tell.
  return guard([&] { return impl_->plan_restore(std::string(id), context); });
}
Result<RecycleEntry> Library::recycle_assign_device(std::string_view id, std::string_view device) {
  return telling(*impl_,
                 guard([&] { return impl_->assign_device(std::string(id), std::string(device)); }),
                 [](const RecycleEntry&) { return std::vector{Change::recycle()}; });
}
Result<void> Library::check_restore_device(std::string_view id,
                                           std::optional<std::string_view> device) const {
  return guard([&] {
    // The optional view is turned into an owned string, with an absent device staying absent, so
    // that it is refused as not connected.
    impl_->check_restore_device(std::string(id),
                                device ? std::optional<std::string>(*device) : std::nullopt);
  });
}
Result<void> Library::recycle_finish_capture_restore(std::string_view entry_id,
                                                     std::string_view op_id) {
  return telling(*impl_, guard([&] {
    impl_->finish_capture_restore(std::string(entry_id), std::string(op_id));
  }),
                 [] { return std::vector{Change::recycle()}; });
}

}  // namespace kestrin::library
