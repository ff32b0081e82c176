// App items in the recycle bin: items of the interface's own stores, kept with their files and
// given back through a journaled app restore.

#include <algorithm>

#include "lib/library/impl.h"

namespace kestrin::library {

namespace {

void check_origin(const AppOrigin& o) {
  if (is_blank(o.app_store) || is_blank(o.record_id))
    raise(Error::invalid("an app item names its app store and record"));
}

using Fingerprint = std::vector<std::pair<std::string, std::string>>;  // folded path, hash text

}  // namespace

// Returns an entry already in the bin when one of the same kind and origin holds the same content,
// and only otherwise journals a new op. Name, metadata and completeness are not compared, so a
// match comes back with its old ones.
RecycleEntry Library::Impl::put_app_item(const AppItemRequest& req) {
  const KindRegistration k = kind(req.kind);
  const std::string name = value_or_raise(validate_name(req.name, k.max_name_bytes));
  check_origin(req.origin);
  check_member_inputs(req.members, true);

  const auto held = held_entries();
  std::vector<const RecycleEntry*> candidates;
  for (const auto& [id, e] : entries) {
    const AppItem* i = e.app_item();
    // Entries held by an unfinished op do not count as matches.
    if (i && !held.contains(id) && e.kind == req.kind && i->origin == req.origin)
      candidates.push_back(&e);
  }
  if (!candidates.empty()) {
    // The same item with the same content is in the bin already: give that entry back.
    Fingerprint wanted;
    // Sources are hashed only when there is a candidate to compare with. Paths are folded and both
    // lists sorted, so members a, b match an entry stored as b, a.
    for (const auto& in : req.members) {
      const Hashed h = in.source.kind == MemberSource::Kind::kStaged
                           ? hash_file(fs, upload_path(in.source.value))
                           : hash_outside(fs, in.source.value);
      wanted.emplace_back(fold(in.path, true), hash_text(h.hex));
    }
    std::sort(wanted.begin(), wanted.end());
    for (const RecycleEntry* c : candidates) {
      Fingerprint have;
      for (const auto& m : c->members()) have.emplace_back(fold(m.path, true), m.hash);
      std::sort(have.begin(), have.end());
      if (have != wanted) continue;
      bool verified = true;
      for (const auto& m : c->members()) {
        try {
          verify_member(m);
        } catch (const Error& e) {
          // A fault stops the put. Other errors mean the stored copy does not verify, so the next
          // candidate is tried.
          if (e.kind() == ErrorKind::kFault) throw;
          verified = false;
          break;
        }
      }
      if (!verified) continue;
      const RecycleEntry found = *c;
      // The bin already has this content, so the caller's copies are cleared: staged uploads are
      // unlinked, and a file to be moved goes only if it still matches the stored hash. Other
      // sources stay, and the results of the removals are ignored.
      for (const auto& in : req.members) {
        if (in.source.kind == MemberSource::Kind::kStaged) {
          (void)fs.unlink(upload_path(in.source.value));
        } else if (in.source.kind == MemberSource::Kind::kMove) {
          const std::string folded = fold(in.path, true);
          auto m = std::find_if(found.members().begin(), found.members().end(),
                                [&](const Member& x) { return fold(x.path, true) == folded; });
          if (m != found.members().end()) (void)remove_if_unchanged(in.source.value, m->hash);
        }
      }
      return found;
    }
  }

  // Recorded before the op is made, so the op carries its moves from the start.
  std::vector<MoveRecord> moves = record_moves(req.members);
  RecycleEntry e =
      new_entry(req.kind, name, AppItem{req.origin, {}, req.metadata, req.completeness});
  Op op = moving_op(OpKind::kBinAppItem, e.id, std::move(moves));
  try {
    op_move(op, OpState::kWriting);
    std::vector<Member> members = stage_and_publish_moving(op.id, req.members, op.moves);
    op.objects = member_hashes(members);
    op_move(op, OpState::kVerifying);
    check_published(members);
    e.members() = std::move(members);
    // The entry is stored only after its members are published and checked, and the moves are
    // finished after that, so an earlier error leaves them unfinished.
    put_entry(e);
    finish_moves(op);
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    // A false result passes the error on; otherwise the put goes on to clean up and reads the
    // entry back.
    if (!after_failure(op.id, err)) throw;
  }
  clean_staging(op.id, req.members);
  return entry(e.id);
}

// Only opens the restore: the entry stays in the bin and the op is left in kWriting until
// finish_app_restore or cancel_app_restore settles it. The checks come before claim_entry, so a
// call they refuse makes no op.
Op Library::Impl::begin_app_restore(const std::string& entry_id) {
  const RecycleEntry e = entry(entry_id);
  if (!e.app_item()) raise(Error::invalid("entry " + entry_id + " is not an app item"));
  if (held_entries().contains(entry_id))
    raise(Error::held(entry_detail(entry_id) + " is held by an unfinished op"));
  check_published(e.members());
  const std::uint64_t generation = claim_entry(entry_id);
  Op op = new_op(OpKind::kAppRestore, std::nullopt, entry_id);
  // finish_app_restore compares this with the entry's use_generation.
  op.entry_generation = generation;
  op.objects = member_hashes(e.members());
  put_new_op(op);
  try {
    op_move(op, OpState::kWriting);
  } catch (const Error& err) {
    // Settle it now, so the entry is not held by a restore that never began.
    after_failure(op.id, err);
    throw;
  }
  return op;
}

// The gate for finish and cancel: an unknown id, another kind of op or a settled one is refused,
// so a restore is not settled twice. Returns a copy, which the callers pass to op_move.
Op Library::Impl::unsettled_app_restore(const std::string& op_id) const {
  auto it = ops.find(op_id);
  if (it == ops.end()) raise(Error::not_found(op_detail(op_id)));
  const Op& op = it->second;
  if (op.kind != OpKind::kAppRestore)
    raise(Error::invalid("op " + op_id + " is not an app restore"));
  if (op.settled()) raise(Error::invalid_transition(op.state, OpState::kCommitted));
  return op;
}

void Library::Impl::finish_app_restore(const std::string& entry_id, const std::string& op_id) {
  Op op = unsettled_app_restore(op_id);
  if (op.entry_id != entry_id)
    raise(Error::invalid("op " + op_id + " is not a restore of entry " + entry_id));
  const RecycleEntry e = entry(entry_id);
  // If the op began at generation 3 and the entry is now at 4, the entry was used in between and
  // is kept.
  if (!op.entry_generation || *op.entry_generation != e.use_generation)
    raise(Error::invalid("entry " + entry_id + " has been used since op " + op_id +
                         " began, so it stays in the bin"));
  try {
    // Dropped before the commit, so an op is not marked committed while its entry is still to be
    // removed.
    drop_entry(entry_id);
    op_move(op, OpState::kCommitted);
  } catch (const Error& err) {
    if (!after_failure(op.id, err)) throw;
  }
}

Op Library::Impl::cancel_app_restore(const std::string& op_id,
                                     const std::optional<std::string>& error) {
  // The entry is not touched, so it stays in the bin.
  Op op = unsettled_app_restore(op_id);
  op.error = error.value_or("cancelled by the app");
  op_move(op, OpState::kInterrupted);
  return op;
}

// ---- the public wrappers ------------------------------------------------------------------------

Result<RecycleEntry> Library::recycle_put_app_item(const AppItemRequest& request) {
  return telling(*impl_, guard([&] { return impl_->put_app_item(request); }),
                 [](const RecycleEntry&) {
                   // The journal change names no op, as the put hands back the entry and not the
                   // op.
                   return std::vector{Change::recycle(), Change::journal()};
                 });
}
Result<Op> Library::recycle_begin_app_restore(std::string_view entry_id) {
  return telling(*impl_, guard([&] { return impl_->begin_app_restore(std::string(entry_id)); }),
                 [](const Op& op) { return std::vector{Change::journal({op.id})}; });
}
Result<void> Library::recycle_finish_app_restore(std::string_view entry_id,
                                                 std::string_view op_id) {
  return telling(
      *impl_, guard([&] { impl_->finish_app_restore(std::string(entry_id), std::string(op_id)); }),
      [&] {
        // The call returns nothing, so the op id comes from the argument.
        return std::vector{Change::recycle(), Change::journal({std::string(op_id)})};
      });
}
Result<Op> Library::recycle_cancel_app_restore(std::string_view op_id,
                                               std::optional<std::string> error) {
  return telling(*impl_,
                 guard([&] { return impl_->cancel_app_restore(std::string(op_id), error); }),
                 [](const Op& op) { return std::vector{Change::journal({op.id})}; });
}

}  // namespace kestrin::library
