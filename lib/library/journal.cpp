// Device operations: work the application does on a connected sampler, reported step by step
// through the journal under checked transitions.

#include <algorithm>

#include "lib/library/impl.h"

namespace kestrin::library {

namespace {

// Keeps the order of first appearance and lists a hash once, even when several members or both an
// asset and an entry share the same content.
void add_once(std::vector<std::string>& list, const std::string& hash) {
  if (std::find(list.begin(), list.end(), hash) == list.end()) list.push_back(hash);
}

}  // namespace

// Returns a copy, so callers can edit it freely and the stored operation stays as it was if they
// raise before op_move. Each method that continues a device operation starts here, which keeps
// local operations out of reach.
Op Library::Impl::device_op(const std::string& id) const {
  auto it = ops.find(id);
  if (it == ops.end()) raise(Error::not_found(op_detail(id)));
  if (is_local(it->second.kind))
    raise(Error::invalid("op " + id + " is a local op; only the library moves it"));
  return it->second;
}

Op Library::Impl::journal_begin(const OpBegin& b) {
  if (is_local(b.kind))
    raise(Error::invalid(std::string(message_name(b.kind)) +
                         " is a local op; apps can only begin device ops"));
  // The flag is demanded rather than filled in, because journal_advance relies on it to keep a
  // delete from writing before a recovery entry is attached.
  if (b.kind == OpKind::kDeviceDelete && !b.destructive)
    raise(Error::invalid("a device delete is always destructive"));
  if (b.kind == OpKind::kDeviceRestore && !b.entry_id)
    raise(Error::invalid("a device restore names the capture it restores"));
  if (b.entry_id) {
    const std::string& e = *b.entry_id;
    entry(e);
    if (b.kind == OpKind::kDeviceRestore) check_restore_device(e, b.device_instance_id);
    if (held_entries().contains(e))
      raise(Error::held(entry_detail(e) + " is held by an unfinished op"));
  }
  // Only a destructive operation is stopped by a held asset; one that does not destroy may still
  // begin on it.
  if (b.asset_id && b.destructive && held_assets().contains(*b.asset_id))
    raise(Error::held(asset_detail(*b.asset_id) + " is waiting on recovery"));
  // Collects the content of both the asset and the entry. An asset id that the library does not
  // know is accepted and simply adds no objects.
  std::vector<std::string> objects;
  if (b.asset_id) {
    auto it = assets.find(*b.asset_id);
    if (it != assets.end())
      for (const auto& m : it->second.asset.members) add_once(objects, m.hash);
  }
  if (b.entry_id) {
    const RecycleEntry e = entry(*b.entry_id);
    for (const auto& m : e.members()) add_once(objects, m.hash);
  }
  std::optional<std::uint64_t> generation;
  // The claim comes after every check above, so a refused begin does not claim the entry.
  if (b.entry_id) generation = claim_entry(*b.entry_id);
  Op op = op_create(b.kind, b.asset_id, b.entry_id);
  op.objects = std::move(objects);
  op.entry_generation = generation;
  op.destructive = b.destructive;
  op.device_instance_id = b.device_instance_id;
  op.target = b.target;
  op.detail = b.detail;
  try {
    // op_create is given only the kind, asset and entry. The remaining fields are stored by this
    // second write, which is why a failure here can leave a bare operation behind.
    put_op(op);
  } catch (const Error& err) {
    // The caller learns that the begin failed, but the operation exists (bare, or complete with
    // an unflushed folder) and holds its entry: settle it (interrupted) now rather than leave
    // the entry held until the next open.
    if (ops.contains(op.id)) after_failure(op.id, err);
    throw;
  }
  return op;
}

Op Library::Impl::journal_attach_recovery(const std::string& op_id, const std::string& entry_id) {
  Op op = device_op(op_id);
  // Only a planned operation takes a recovery entry, so a second attach is refused once the first
  // has moved the state on.
  if (op.state != OpState::kPlanned)
    raise(Error::invalid_transition(op.state, OpState::kRecoveryVerified));
  const RecycleEntry e = entry(entry_id);
  auto invalid = [&](std::string detail) {
    return Error(ErrorKind::kRecoveryInvalid, std::move(detail));
  };
  const DeviceCapture* c = e.capture();
  if (!c) raise(invalid("entry " + entry_id + " is not a device capture"));
  const std::string& from = c->device_instance_id;
  // An operation that destroys nothing may use a capture with no assigned device, or name no
  // device itself. The destructive branch below allows neither and also requires the same item.
  if (op.device_instance_id && from != *op.device_instance_id && from != kUnassigned)
    raise(invalid("entry " + entry_id + " was captured from another device"));
  if (op.destructive) {
    if (from == kUnassigned) raise(invalid("entry " + entry_id + " has no device"));
    if (c->restore_target.empty()) raise(invalid("entry " + entry_id + " has no restore target"));
    if (!op.device_instance_id || *op.device_instance_id != from)
      raise(invalid("op " + op_id + " names no device or another one"));
    // An operation without a target is compared as a default RestoreTarget. Locator and slot must
    // both match: a capture of slot 3 does not cover an operation on slot 4 of the same locator.
    const RestoreTarget t = op.target.value_or(RestoreTarget{});
    if (t.locator != c->restore_target.locator || t.slot != c->restore_target.slot)
      raise(invalid("entry " + entry_id + " is of another item"));
  } else if (c->restore_target.empty()) {
    raise(invalid("entry " + entry_id + " has no restore target"));
  }
  if (held_entries().contains(entry_id))
    raise(Error::held(entry_detail(entry_id) + " is held by an unfinished op"));
  // The capture's content is verified before the operation may write, and one bad member refuses
  // the whole entry. A kFault passes through unchanged, as it does not show that the capture is
  // bad.
  for (const auto& m : c->members) {
    try {
      verify_member(m);
    } catch (const Error& err) {
      if (err.kind() == ErrorKind::kFault) throw;
      raise(invalid("entry " + entry_id + ": " + err.message()));
    }
  }
  // Claimed only after verification, so a refused capture stays unclaimed. Its hashes then join
  // the operation's own objects.
  claim_entry(entry_id);
  op.recovery_entry_id = entry_id;
  for (const auto& m : c->members) add_once(op.objects, m.hash);
  op_move(op, OpState::kRecoveryVerified);
  return op;
}

Op Library::Impl::journal_advance(const std::string& op_id, OpState to,
                                  const std::optional<Json>& detail) {
  Op op = device_op(op_id);
  const OpState from = op.state;
  // The complete list of forward steps. An operation that is not destructive may go from planned
  // straight to writing; a destructive one must pass through kRecoveryVerified, which
  // journal_attach_recovery sets.
  const bool allowed = (from == OpState::kRecoveryVerified && to == OpState::kWriting) ||
                       (from == OpState::kWriting && to == OpState::kVerifying) ||
                       (from == OpState::kVerifying && to == OpState::kCommitted) ||
                       (from == OpState::kPlanned && to == OpState::kWriting && !op.destructive);
  if (!allowed) {
    // A destructive operation that tries to skip the attach gets its own error, so the caller can
    // tell a missing recovery entry from a step out of order, such as planned to committed.
    if (from == OpState::kPlanned && to == OpState::kWriting) raise(Error::recovery_not_verified());
    raise(Error::invalid_transition(from, to));
  }
  // Detail is replaced only when given; otherwise the earlier one stays.
  if (detail) op.detail = *detail;
  op_move(op, to);
  return op;
}

Op Library::Impl::journal_fail(const std::string& op_id, const std::string& error,
                               bool outcome_known) {
  Op op = device_op(op_id);
  // A failure with a known outcome ends as interrupted. When the device's state is unknown the
  // operation waits in kRecoveryRequired, the one state that journal_resolve accepts.
  const OpState to = outcome_known ? OpState::kInterrupted : OpState::kRecoveryRequired;
  if (op.settled()) raise(Error::invalid_transition(op.state, to));
  op.error = error;
  op_move(op, to);
  return op;
}

Op Library::Impl::journal_resolve(const std::string& op_id, Resolution resolution) {
  Op op = device_op(op_id);
  const OpState to =
      resolution == Resolution::kCommitted ? OpState::kCommitted : OpState::kInterrupted;
  // Only an operation waiting on recovery can be resolved. The error text stored by journal_fail
  // is left in place.
  if (op.state != OpState::kRecoveryRequired) raise(Error::invalid_transition(op.state, to));
  op_move(op, to);
  return op;
}

// ---- the public wrappers ------------------------------------------------------------------------

namespace {

std::vector<Change> journal_changed(const Op& op) {
  return {Change::journal({op.id})};
}

}  // namespace

Result<Op> Library::journal_begin(const OpBegin& begin) {
  return telling(*impl_, guard([&] { return impl_->journal_begin(begin); }), journal_changed);
}
Result<Op> Library::journal_attach_recovery(std::string_view op_id, std::string_view entry_id) {
  return telling(*impl_, guard([&] {
    return impl_->journal_attach_recovery(std::string(op_id), std::string(entry_id));
  }),
                 journal_changed);
}
Result<Op> Library::journal_advance(std::string_view op_id, OpState state,
                                    std::optional<Json> detail) {
  return telling(*impl_,
                 guard([&] { return impl_->journal_advance(std::string(op_id), state, detail); }),
                 journal_changed);
}
Result<Op> Library::journal_fail(std::string_view op_id, std::string error, bool outcome_known) {
  return telling(
      *impl_, guard([&] { return impl_->journal_fail(std::string(op_id), error, outcome_known); }),
      journal_changed);
}
Result<Op> Library::journal_resolve(std::string_view op_id, Resolution resolution) {
  return telling(*impl_,
                 guard([&] { return impl_->journal_resolve(std::string(op_id), resolution); }),
                 journal_changed);
}

}  // namespace kestrin::library
