// Save a Copy: bin entries written into a folder the user picks.
import { entryMembers } from '../../../src/library/binRules';
import type { EntryCopy } from '../../../src/library/types';
import { list, oneOf, str } from './args';
import { fail, LibFailure } from './text';

import { ON_NAME_CLASH } from './forms';
import type { Core, Handler } from './core';

export function saveCopyCommands(core: Core): Record<string, Handler> {
  const { options, assets, entries, entryOf, exportMembers, route } = core;
  return {
    save_copy_available: () => options.pickFolder !== undefined,

    async save_copy(a) {
      const id = a.required('id', str);
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      const pick = route();
      if (!assets.has(id)) throw fail('not-found', `asset ${id}`);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const y = assets.get(id);
      if (!y) throw fail('not-found', `asset ${id}`);
      return { outcome: 'saved', files: exportMembers(y.name, y.members, folder, refuse).files };
    },

    async save_copy_entry(a) {
      const entryId = a.required('entryId', str);
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      const pick = route();
      entryOf(entryId);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const e = entryOf(entryId);
      return {
        outcome: 'saved',
        files: exportMembers(e.name, entryMembers(e), folder, refuse).files,
      };
    },

    async save_copy_entries(a) {
      const ids = a.required('entryIds', list(str));
      const refuse = a.optional('onNameClash', oneOf(ON_NAME_CLASH)) === 'refuse';
      if (ids.length === 0) throw fail('invalid', 'Save Copies needs at least one entry');
      const pick = route();
      if (!ids.some((id) => entries.has(id))) entryOf(ids[0]);
      const folder = await pick();
      if (folder === null) return { outcome: 'cancelled' };
      const out: EntryCopy[] = ids.map((entryId) => {
        try {
          const e = entryOf(entryId);
          const r = exportMembers(e.name, entryMembers(e), folder, refuse);
          return { status: 'saved', entryId, files: r.files };
        } catch (err) {
          if (!(err instanceof LibFailure)) throw err;
          return { status: 'failed', entryId, error: { code: err.code, message: err.message } };
        }
      });
      return { outcome: 'saved', entries: out };
    },
  };
}
