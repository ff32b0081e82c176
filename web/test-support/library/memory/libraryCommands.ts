// The library as a whole: its status, the kinds apps register and garbage collection.
import { STAGING_AGE_LIMIT_MS } from '../../../src/library/constants';
import { trimName } from '../../../src/library/names';
import { list } from './args';
import { CONTROL, fail, quoted, sortedUnique } from './text';

import { kindRegistration } from './forms';
import type { Core, Handler } from './core';

export function libraryCommands(core: Core): Record<string, Handler> {
  const { now, libraryId, kinds, ops, objects, uploads, parts, referenced } = core;
  return {
    status: () => ({
      libraryId,
      recovered: [],
      recoveryRequired: sortedUnique(
        [...ops.values()].filter((o) => o.state === 'recovery-required').map((o) => o.id),
      ),
      corrupt: [],
      pruned: 0,
    }),

    register_kinds(a) {
      const list_ = a.required('kinds', list(kindRegistration));
      for (const k of list_) {
        const t = trimName(k.id);
        if (t === '' || /\s/u.test(k.id) || CONTROL.test(k.id))
          throw fail('invalid', `kind id ${quoted(k.id)}`);
        if (k.maxNameBytes === 0) throw fail('invalid', `kind ${k.id} has maxNameBytes 0`);
      }
      for (const k of list_) kinds.set(k.id, k);
      return null;
    },

    gc() {
      const keep = referenced();
      let objectsRemoved = 0;
      let bytesFreed = 0;
      for (const [h, o] of objects)
        if (!keep.has(h)) {
          objects.delete(h);
          objectsRemoved++;
          bytesFreed += o.length;
        }
      const cutoff = Math.max(0, now() - STAGING_AGE_LIMIT_MS);
      let stagingRemoved = 0;
      for (const map of [uploads, parts] as Map<string, { touched: number }>[])
        for (const [id, u] of map)
          if (u.touched < cutoff) {
            map.delete(id);
            stagingRemoved++;
          }
      return { objectsRemoved, bytesFreed, stagingRemoved };
    },
  };
}
