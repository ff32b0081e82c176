// The commands for the journal, device instances, the recycle bin, app items and the older bin.

#include <algorithm>

#include "plugins/library/frame.h"

namespace kestrin::library_plugin {

using library::Error;
using library::ErrorKind;
using library::Library;

namespace {

// Failures after which an undo may be tried again with the same token.
bool gives_ticket_back(const Error& e) {
  // Kinds not listed use the ticket up. One of them is kLibraryLocked, which check_window returns
  // for an expired window, so an undo that came too late can't be tried again.
  switch (e.kind()) {
    case ErrorKind::kNotFound:
    case ErrorKind::kUnknownKind:
    case ErrorKind::kInvalidName:
    case ErrorKind::kNameTaken:
    case ErrorKind::kHeld:
    case ErrorKind::kInvalid:
      return true;
    default:
      return false;
  }
}

// A taken undo ticket, for the commands that put an entry back.
struct Ticket {
  // Everything needed to hand the ticket back later, because taking it removes it from the undo
  // store.
  std::string token;
  std::string entry_id;
  // The time of the first issue. It goes back with the ticket, and check_window measures from it,
  // so a retry is not meant to gain a new window.
  UndoTickets::Instant issued;
};

// The window is checked again once the library mutex is held: the wait for it may have used
// the rest of the window.
Answer check_window(const std::optional<Ticket>& ticket, const UndoTickets& undo) {
  // Without a ticket there is no window to keep, and the check passes. The null response only
  // means "go on"; callers return this answer only when it is an error.
  if (ticket && !undo.within_window(ticket->issued))
    return std::unexpected(Error(ErrorKind::kLibraryLocked, "the undo window has passed"));
  return Response::null();
}

// Takes the token's ticket (when given and good), asks the hook with the class it allows, and
// gives the ticket back on the failures that leave the undo possible.
template <class Body>
void with_ticket(Call& c, const std::string& entry_id, const std::optional<std::string>& token,
                 Body body) {
  // The steps are: take the ticket, check access, get the library, queue the work. From the take
  // onwards each failure path must decide whether the ticket goes back, or the user loses the
  // undo.
  auto state = c.shared_state();
  std::optional<Ticket> ticket;
  if (token) {
    // A token that is unknown or doesn't fit the entry isn't an error. The ticket stays empty and
    // the command goes on as a plain restore, under the access class for that.
    if (auto issued = state->undo().take(*token, entry_id))
      ticket = Ticket{*token, entry_id, *issued};
  }
  // Holds its own copies of the state and ticket, since it is also called from the completion
  // below, when this function may have returned.
  auto give_back = [state, ticket](const Error& e) {
    if (ticket && gives_ticket_back(e))
      state->undo().give_back(ticket->token, ticket->entry_id, ticket->issued);
  };
  // The access class depends on whether a ticket was obtained, which is why the ticket is taken
  // before access is checked.
  auto refused = state->check_access(ticket ? Access::kDelete : Access::kWrite);
  if (!refused) {
    // Given back whatever the kind of error, without asking gives_ticket_back: nothing was
    // attempted, so the undo is as possible as before.
    if (ticket) state->undo().give_back(ticket->token, ticket->entry_id, ticket->issued);
    return c.fail(refused.error());
  }
  // Asked of the state directly, so that a failure to get the library can pass through give_back
  // before the call is failed.
  auto lib = state->library();
  if (!lib) {
    give_back(lib.error());
    return c.fail(lib.error());
  }
  // body runs now and only builds the work, with the ticket fixed inside it. The last function
  // sees the finished answer and returns the ticket if the work failed in a way that can be
  // retried.
  c.blocking(*lib, body(ticket), [give_back](Answer& answer) {
    if (!answer) give_back(answer.error());
  });
}

// ---- device instances ---------------------------------------------------------------------------

void device_sighted(Call& c) {
  // Arguments are read here, before any access check, and captured by value, because the work can
  // run after this function's locals are gone. The other handlers follow the same pattern.
  auto sighting = read_form(c, "sighting", library::read_device_sighting);
  c.run(Access::kWrite, [sighting = std::move(sighting)](Library& lib) {
    return json_answer(lib.device_sighted(sighting));
  });
}

void device_bind(Call& c) {
  auto family = c.args().required<std::string>("familyId");
  auto model = c.args().required<std::string>("modelId");
  auto name = c.args().required<std::string>("name");
  c.run(Access::kWrite, [family, model, name](Library& lib) {
    return json_answer(lib.device_bind(family, model, name));
  });
}

void device_rename(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto name = c.args().required<std::string>("name");
  c.run(Access::kWrite,
        [id, name](Library& lib) { return json_answer(lib.device_rename(id, name)); });
}

void devices_list(Call& c) {
  c.run(Access::kRead,
        [](Library& lib) -> Answer { return Response::json(json_list(lib.devices_list())); });
}

// ---- the journal --------------------------------------------------------------------------------

void journal_list(Call& c) {
  auto unsettled = c.args().required<bool>("unsettledOnly");
  c.run(Access::kWrite, [unsettled](Library& lib) -> Answer {
    return Response::json(json_list(lib.journal_list(unsettled)));
  });
}

void journal_begin(Call& c) {
  auto begin = read_form(c, "begin", library::read_op_begin);
  c.run(Access::kWrite,
        [begin = std::move(begin)](Library& lib) { return json_answer(lib.journal_begin(begin)); });
}

void journal_attach_recovery(Call& c) {
  auto op = c.args().required<std::string>("opId");
  auto entry = c.args().required<std::string>("entryId");
  c.run(Access::kWrite,
        [op, entry](Library& lib) { return json_answer(lib.journal_attach_recovery(op, entry)); });
}

void journal_advance(Call& c) {
  auto op = c.args().required<std::string>("opId");
  auto state = read_form(c, "state", library::read_op_state);
  std::optional<Json> detail = c.args().optional<Json>("detail", NullPolicy::kAbsent);
  if (detail) {
    // Capped like every other free value, so the op's record can be read back at the next open.
    auto read = library::read_free_value("detail", *detail);
    // fail must not return here, because the next line dereferences read.
    if (!read) c.args().fail("detail", read.error());
    detail = std::move(*read);
  }
  c.run(Access::kWrite, [op, state, detail](Library& lib) {
    return json_answer(lib.journal_advance(op, state, detail));
  });
}

void journal_fail(Call& c) {
  auto op = c.args().required<std::string>("opId");
  auto error = c.args().required<std::string>("error");
  auto outcome_known = c.args().required<bool>("outcomeKnown");
  // A refusal does not stop the report of a failed device step: it only keeps an operation that
  // already waits for the user's decision as it is.
  auto refused = c.state().check_access(Access::kWrite);
  // Keeps the refusal instead of ending the command with it, since the decision needs the
  // operation's state, which only the work can look up. This is why the handler doesn't use c.run.
  std::optional<Error> refusal;
  if (!refused) refusal = refused.error();
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [op, error, outcome_known, refusal](Library& l) -> Answer {
    // With access refused, an operation in kRecoveryRequired gets the refusal and stays untouched;
    // one in another state is still marked as failed. An operation that isn't found also falls
    // through, and journal_fail decides the answer.
    if (refusal) {
      auto found = l.op(op);
      if (found && found->state == library::OpState::kRecoveryRequired)
        return std::unexpected(*refusal);
    }
    return json_answer(l.journal_fail(op, error, outcome_known));
  });
}

void journal_resolve(Call& c) {
  auto op = c.args().required<std::string>("opId");
  auto resolution = read_form(c, "resolution", library::read_resolution);
  c.run(Access::kWrite, [op, resolution](Library& lib) {
    return json_answer(lib.journal_resolve(op, resolution));
  });
}

// ---- the bin ------------------------------------------------------------------------------------

void recycle_list(Call& c) {
  c.run(Access::kRead,
        [](Library& lib) -> Answer { return Response::json(json_list(lib.recycle_list())); });
}

void recycle_pin(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto pinned = c.args().required<bool>("pinned");
  c.run(Access::kDelete,
        [entry, pinned](Library& lib) { return json_answer(lib.recycle_pin(entry, pinned)); });
}

void recycle_delete(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  c.run(Access::kDelete, [entry](Library& lib) { return json_answer(lib.recycle_delete(entry)); });
}

void recycle_empty(Call& c) {
  // The caller names the entries to remove. An entry that reached the bin after the caller read
  // its list is therefore not in the request.
  auto ids = c.args().required<std::vector<std::string>>("entryIds");
  c.run(Access::kDelete, [ids](Library& lib) { return json_answer(lib.recycle_empty(ids)); });
}

void purge_expired(Call& c) {
  c.run(Access::kDelete, [](Library& lib) { return json_answer(lib.purge_expired()); });
}

void recycle_restore(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto on_clash = read_on_name_clash(c);
  // The library takes a yes or no: any choice other than kRefuse becomes false, which leaves the
  // clash to the library to settle.
  const bool refuse = on_clash == library::OnNameClash::kRefuse;
  c.run(Access::kWrite,
        [entry, refuse](Library& lib) { return json_answer(lib.recycle_restore(entry, refuse)); });
}

void recycle_undo_delete(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto token = c.args().optional<std::string>("undoToken", NullPolicy::kAbsent);
  // Read before with_ticket takes the token, so that a bad argument can't use up the undo.
  auto on_clash = read_on_name_clash(c);
  auto state = c.shared_state();
  // The outer function runs inside with_ticket, once it is known whether there is a ticket. The
  // inner one it returns runs later with the library. For example, a good token with a clash
  // choice other than kRefuse still gives refuse = true, and a kNameTaken failure then hands the
  // ticket back for another try.
  with_ticket(c, entry, token,
              [entry, on_clash, state](const std::optional<Ticket>& ticket) -> Work {
                // An undo restores under the entry's own name; a plain restore follows onNameClash.
                const bool refuse = ticket || on_clash == library::OnNameClash::kRefuse;
                return [entry, refuse, ticket, state](Library& lib) -> Answer {
                  if (auto w = check_window(ticket, state->undo()); !w) return w;
                  return json_answer(lib.recycle_restore(entry, refuse));
                };
              });
}

// ---- device captures ----------------------------------------------------------------------------

void recycle_capture(Call& c) {
  auto request = read_form(c, "request", library::read_capture_request);
  // The steps of c.run are written out here because the scope check has to come between the access
  // check and the library. A request with a member out of scope ends before the library is asked
  // for.
  if (!c.access(Access::kWrite)) return;
  if (auto scoped = c.state().scope().scope_members(request.members); !scoped)
    return c.fail(scoped.error());
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [request = std::move(request)](Library& l) {
    return json_answer(l.recycle_capture(request));
  });
}

void recycle_plan_restore(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto context = read_form(c, "context", library::read_restore_context);
  c.run(Access::kWrite, [entry, context = std::move(context)](Library& lib) {
    return json_answer(lib.recycle_plan_restore(entry, context));
  });
}

void recycle_assign_device(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto device = c.args().required<std::string>("deviceInstanceId");
  c.run(Access::kWrite, [entry, device](Library& lib) {
    return json_answer(lib.recycle_assign_device(entry, device));
  });
}

void recycle_finish_capture_restore(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto op = c.args().required<std::string>("opId");
  c.run(Access::kWrite, [entry, op](Library& lib) {
    return json_answer(lib.recycle_finish_capture_restore(entry, op));
  });
}

// ---- app items ----------------------------------------------------------------------------------

void recycle_put_app_item(Call& c) {
  auto request = read_form(c, "request", library::read_app_item_request);
  // Same order as in recycle_capture, access then scope then library, but with the access class
  // for deletion, since the answer comes with an undo token for the entry.
  if (!c.access(Access::kDelete)) return;
  if (auto scoped = c.state().scope().scope_members(request.members); !scoped)
    return c.fail(scoped.error());
  auto lib = c.library();
  if (!lib) return;
  // Carries the new entry from the work to the completion, which are separate functions. It stays
  // empty if the work fails.
  auto entry = std::make_shared<std::optional<library::RecycleEntry>>();
  c.blocking(
      *lib,
      [request = std::move(request), entry](Library& l) -> Answer {
        auto r = l.recycle_put_app_item(request);
        if (!r) return std::unexpected(r.error());
        *entry = std::move(*r);
        // A placeholder that marks success; the completion replaces it with the entry and its undo
        // token.
        return Response::null();
      },
      // Issued after the library mutex is released.
      [state = c.shared_state(), entry](Answer& answer) {
        // The entry is set only on the success path, so this test must come before the double
        // dereference. A failed answer passes unchanged and no token is issued for it.
        if (answer)
          answer = Response::json(deleted_entry(**entry, state->undo().issue((*entry)->id)));
      });
}

void recycle_begin_app_restore(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto token = c.args().optional<std::string>("undoToken", NullPolicy::kAbsent);
  auto state = c.shared_state();
  // Works like recycle_undo_delete, with the window checked again inside the work, but there is no
  // name clash choice to pass on.
  with_ticket(c, entry, token, [entry, state](const std::optional<Ticket>& ticket) -> Work {
    return [entry, ticket, state](Library& lib) -> Answer {
      if (auto w = check_window(ticket, state->undo()); !w) return w;
      return json_answer(lib.recycle_begin_app_restore(entry));
    };
  });
}

// The app's own end of a restore it began: no access check, so a restore once begun can always
// be settled.
void recycle_finish_app_restore(Call& c) {
  auto entry = c.args().required<std::string>("entryId");
  auto op = c.args().required<std::string>("opId");
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [entry, op](Library& l) {
    return json_answer(l.recycle_finish_app_restore(entry, op));
  });
}

void recycle_cancel_app_restore(Call& c) {
  auto op = c.args().required<std::string>("opId");
  auto error = c.args().optional<std::string>("error", NullPolicy::kAbsent);
  // No access check here either, so a restore that was begun can still be called off if access has
  // been refused since.
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [op, error](Library& l) {
    return json_answer(l.recycle_cancel_app_restore(op, error));
  });
}

// ---- the older bin ------------------------------------------------------------------------------

void recycle_import_legacy(Call& c) {
  auto entries = read_form(c, "entries", library::read_legacy_entries);
  if (!c.access(Access::kDelete)) return;
  // An entry whose members the scope refuses fails alone, at its place in the answer.
  std::vector<std::optional<library::LegacyResult>> scoped(entries.size());
  // passing gets the accepted entries in their original order, while scoped keeps one slot per
  // entry and is filled only for the refused ones. The empty slots are what later puts the two
  // lists back together.
  std::vector<library::LegacyEntry> passing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto r = c.state().scope().scope_members(entries[i].members); !r) {
      library::LegacyResult failed;
      // Copied over so that the caller can tell which of its entries failed.
      failed.legacy_key = entries[i].legacy_key;
      failed.outcome = library::LegacyResult::Outcome::kFailed;
      failed.error = r.error();
      scoped[i] = std::move(failed);
    } else {
      passing.push_back(std::move(entries[i]));
    }
  }
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib,
             [scoped = std::move(scoped), passing = std::move(passing)](Library& l) -> Answer {
               auto imported = l.recycle_import_legacy(passing);
               // A failure of the import as a whole replaces the complete answer, including the
               // results already made for entries out of scope.
               if (!imported) return std::unexpected(imported.error());
               Json out = Json::array();
               // Walks the imported results while the loop walks the slots. With entries A, B, C
               // and B out of scope, passing is A, C, and the output is imported 0, the failure of
               // B, imported 1. This needs the import to return one result per passed entry, in
               // the same order.
               std::size_t next = 0;
               for (const auto& s : scoped)
                 out.push_back(library::to_json(s ? *s : imported->at(next++)));
               return Response::json(std::move(out));
             });
}

}  // namespace

// The handlers above are local to this file, so a command can be reached only if it is listed
// here. Entries are appended, and whatever out already holds is kept.
void add_bin_commands(std::vector<Command>& out) {
  out.push_back(command("device_rename", device_rename));
  out.push_back(command("device_bind", device_bind));
  out.push_back(command("device_sighted", device_sighted));
  out.push_back(command("devices_list", devices_list));
  out.push_back(command("journal_list", journal_list));
  out.push_back(command("journal_resolve", journal_resolve));
  out.push_back(command("journal_fail", journal_fail));
  out.push_back(command("journal_advance", journal_advance));
  out.push_back(command("journal_attach_recovery", journal_attach_recovery));
  out.push_back(command("journal_begin", journal_begin));
  out.push_back(command("purge_expired", purge_expired));
  out.push_back(command("recycle_finish_capture_restore", recycle_finish_capture_restore));
  out.push_back(command("recycle_plan_restore", recycle_plan_restore));
  out.push_back(command("recycle_assign_device", recycle_assign_device));
  out.push_back(command("recycle_capture", recycle_capture));
  out.push_back(command("recycle_empty", recycle_empty));
  out.push_back(command("recycle_delete", recycle_delete));
  out.push_back(command("recycle_pin", recycle_pin));
  out.push_back(command("recycle_undo_delete", recycle_undo_delete));
  out.push_back(command("recycle_restore", recycle_restore));
  out.push_back(command("recycle_list", recycle_list));
  out.push_back(command("recycle_import_legacy", recycle_import_legacy));
  out.push_back(command("recycle_cancel_app_restore", recycle_cancel_app_restore));
  out.push_back(command("recycle_finish_app_restore", recycle_finish_app_restore));
  out.push_back(command("recycle_begin_app_restore", recycle_begin_app_restore));
  out.push_back(command("recycle_put_app_item", recycle_put_app_item));
}

}  // namespace kestrin::library_plugin
