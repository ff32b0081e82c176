// The bin: listing, pinning, deleting, emptying, purging, restoring, undoing and the legacy import.
import { compareBytes, entryExpiry } from '../../../src/library/binRules';
import type { LegacyResult } from '../../../src/library/types';
import { bool, list, oneOf, str } from './args';
import { fail, LibFailure, sortedUnique } from './text';

import { ON_NAME_CLASH, legacyEntry } from './forms';
import type { Core, Handler } from './core';

export function binCommands(core: Core): Record<string, Handler> {
  const {
    now,
    monotonic,
    undoWindow,
    entries,
    tickets,
    entryOut,
    entryOf,
    heldEntries,
    scopeMembers,
    takeTicket,
    GIVE_BACK,
    restoreEntry,
    binDelete,
    emptyReport,
    importLegacyOne,
  } = core;
  return {
    recycle_list: () =>
      [...entries.values()]
        .sort((x, y) => y.deletedAt - x.deletedAt || compareBytes(x.id, y.id))
        .map(entryOut),

    recycle_pin(a) {
      const entryId = a.required('entryId', str);
      const pinned = a.required('pinned', bool);
      const e = entryOf(entryId);
      e.pinned = pinned;
      return entryOut(e);
    },

    recycle_delete(a) {
      const entryId = a.required('entryId', str);
      entryOf(entryId);
      if (heldEntries().has(entryId))
        throw fail('held', `recycle entry ${entryId} is in use by an unfinished op`);
      return binDelete([entryId], emptyReport());
    },

    recycle_empty(a) {
      const ids = sortedUnique(a.required('entryIds', list(str)));
      const held = heldEntries();
      const report = emptyReport();
      const chosen: string[] = [];
      for (const id of ids) {
        const e = entries.get(id);
        if (!e) report.notFound.push(id);
        else if (held.has(id)) report.held.push(id);
        else if (e.pinned) report.pinned.push(id);
        else chosen.push(id);
      }
      return binDelete(chosen, report);
    },

    purge_expired() {
      const t = now();
      const held = heldEntries();
      const purged: string[] = [];
      const keptHeld: string[] = [];
      const due = [...entries.values()]
        .filter((e) => !e.pinned && t >= entryExpiry(e))
        .map((e) => e.id)
        .sort(compareBytes);
      for (const id of due) {
        if (held.has(id)) keptHeld.push(id);
        else {
          entries.delete(id);
          purged.push(id);
        }
      }
      return { purged, held: keptHeld };
    },

    recycle_restore(a) {
      const entryId = a.required('entryId', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      return restoreEntry(entryId, onNameClash === 'refuse');
    },

    recycle_undo_delete(a) {
      const entryId = a.required('entryId', str);
      const token = a.optional('undoToken', str);
      const onNameClash = a.optional('onNameClash', oneOf(ON_NAME_CLASH));
      const issued = token !== undefined ? takeTicket(token, entryId) : undefined;
      try {
        if (issued !== undefined && monotonic() - issued > undoWindow)
          throw fail('library-locked', 'the undo window has passed');
        return restoreEntry(entryId, issued !== undefined || onNameClash === 'refuse');
      } catch (e) {
        if (issued !== undefined && e instanceof LibFailure && GIVE_BACK.has(e.code))
          tickets.set(token!, { entryId, issued });
        throw e;
      }
    },

    async recycle_import_legacy(a) {
      const forms = a.required('entries', list(legacyEntry));
      const results: LegacyResult[] = [];
      for (const f of forms) {
        try {
          scopeMembers(f.members);
        } catch (e) {
          const err = e as LibFailure;
          results.push({
            legacyKey: f.legacyKey,
            outcome: 'failed',
            error: { code: err.code, message: err.message },
          });
          continue;
        }
        results.push(await importLegacyOne(f));
      }
      return results;
    },
  };
}
