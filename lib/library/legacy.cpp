// Importing the entries of the interface's older recycle bin, each legacy key once.

#include <algorithm>

#include "lib/library/impl.h"

namespace kestrin::library {

namespace {

LegacyResult failed(const std::string& key, Error e) {
  return LegacyResult{key, LegacyResult::Outcome::kFailed, std::nullopt, std::move(e)};
}

}  // namespace

// Works in two phases. Until the operation exists, an error simply becomes a failed result;
// afterwards after_failure decides whether the import stands. A kFault is rethrown from both and
// so ends the whole batch.
LegacyResult Library::Impl::import_legacy_one(const LegacyEntry& le) {
  using Outcome = LegacyResult::Outcome;
  const std::string& key = le.legacy_key;
  if (is_blank(key)) return failed(key, Error::invalid("a legacy entry needs a legacyKey"));
  // The marker counts even when its entry is gone: the key is then reported as already imported
  // without an id, and the item is not brought back.
  if (auto m = markers.find(marker_id(key)); m != markers.end()) {
    std::optional<std::string> id;
    if (entries.contains(m->second.entry_id)) id = m->second.entry_id;
    return LegacyResult{key, Outcome::kAlreadyImported, id, std::nullopt};
  }
  for (const auto& [id, e] : entries) {
    if (e.legacy_key != key) continue;
    // An earlier import left the entry but not its marker.
    try {
      ensure_marker(key, id);
    } catch (const Error& err) {
      if (err.kind() == ErrorKind::kFault) throw;
      return failed(key, err);
    }
    return LegacyResult{key, Outcome::kAlreadyImported, id, std::nullopt};
  }
  std::optional<RecycleEntry> made;
  std::optional<Op> op;
  try {
    const KindRegistration k = kind(le.kind);
    const std::string name = value_or_raise(validate_name(le.name, k.max_name_bytes));
    RecycleBody body;
    if (const auto* origin = std::get_if<AppOrigin>(&le.body)) {
      if (is_blank(origin->app_store) || is_blank(origin->record_id))
        raise(Error::invalid("an app item names its app store and record"));
      // The body starts without members; they are filled in once their content is published and
      // checked.
      body = AppItem{*origin, {}, le.metadata, le.completeness};
    } else {
      const auto& c = std::get<LegacyEntry::Capture>(le.body);
      if (c.device_instance_id != kUnassigned && !devices.contains(c.device_instance_id))
        raise(Error::not_found(device_detail(c.device_instance_id)));
      body =
          DeviceCapture{c.device_instance_id, c.restore_target, {}, le.metadata, le.completeness};
    }
    check_member_inputs(le.members, true);
    // Taken before any file moves, since stage_and_publish_moving refuses a moving member that has
    // no record.
    std::vector<MoveRecord> moves = record_moves(le.members);
    RecycleEntry e = new_entry(le.kind, name, std::move(body));
    const std::uint64_t t = now();
    // A deletion time in the future is brought back to now, so it cannot stretch the retention
    // counted from it.
    e.deleted_at = std::min(le.deleted_at, t);
    const std::uint64_t base =
        le.expires_at ? *le.expires_at : saturating_add(e.deleted_at, kBinRetentionMs);
    // The entry keeps at least the minimum time from now. With now at 50 and a minimum of 20, an
    // expiry of 40 becomes 70, while one of 100 stays.
    e.expires_at = std::max(base, saturating_add(t, kLegacyMinRemainingMs));
    e.import_expires_at = e.expires_at;
    e.pinned = le.pinned;
    e.legacy_key = key;
    made = e;
    op = moving_op(OpKind::kLegacyImport, e.id, std::move(moves));
  } catch (const Error& err) {
    if (err.kind() == ErrorKind::kFault) throw;
    return failed(key, err);
  }
  RecycleEntry& e = *made;
  try {
    op_move(*op, OpState::kWriting);
    std::vector<Member> members = stage_and_publish_moving(op->id, le.members, op->moves);
    op->objects = member_hashes(members);
    op_move(*op, OpState::kVerifying);
    check_published(members);
    e.members() = std::move(members);
    // The entry goes in before its marker, because a marker alone would make the key count as
    // imported with nothing behind it. The moves are finished only after both are stored.
    put_entry(e);
    ensure_marker(key, e.id);
    finish_moves(*op);
    op_move(*op, OpState::kCommitted);
  } catch (const Error& err) {
    if (err.kind() == ErrorKind::kFault) throw;
    // When after_failure returns true the import stands, so control falls through to the cleanup
    // and the result is kImported.
    if (!after_failure(op->id, err)) return failed(key, err);
  }
  clean_staging(op->id, le.members);
  return LegacyResult{key, Outcome::kImported, e.id, std::nullopt};
}

Result<std::vector<LegacyResult>> Library::recycle_import_legacy(
    const std::vector<LegacyEntry>& entries) {
  auto results = guard([&] {
    std::vector<LegacyResult> out;
    out.reserve(entries.size());
    // Results keep the order of the input. An entry that fails fills its own place and the
    // following ones still run.
    for (const auto& e : entries) out.push_back(impl_->import_legacy_one(e));
    return out;
  });
  return telling(*impl_, std::move(results), [](const std::vector<LegacyResult>& r) {
    const bool imported = std::any_of(r.begin(), r.end(), [](const LegacyResult& x) {
      return x.outcome == LegacyResult::Outcome::kImported;
    });
    // A batch that imported nothing new announces no change.
    return imported ? std::vector{Change::recycle(), Change::journal()} : std::vector<Change>{};
  });
}

}  // namespace kestrin::library
