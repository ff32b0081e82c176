// @vitest-environment node
// Loading the library for Insights: decoding once per change, keeping facts in the cache, and
// counting a project that cannot be read as empty.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { createEventLog } from '../activity/eventLog';
import type { LibraryProject } from '../store/types';
import { loadInsights } from './load';

function record(id: string, tarData: Uint8Array, modifiedAt = 5): LibraryProject {
  return {
    id,
    name: id,
    tags: [],
    groups: [],
    createdAt: 1,
    modifiedAt,
    tarData,
    samples: [],
    bpm: 99,
  };
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

it('decodes each project once per change and counts an unreadable one as empty', async () => {
  const rows = [
    { ...record('good', projectArchive({ pads: { a: [[1, 1]] }, bpm: 100 })), bpm: undefined },
    record('bad', new Uint8Array(7)),
  ];
  const gets: string[] = [];
  const library = {
    list: async () => rows.map(({ tarData: _t, samples: _s, ...m }) => m),
    get: async (id: string) => {
      gets.push(id);
      return rows.find((r) => r.id === id);
    },
  };
  const events = createEventLog({ now: () => 1_000 });
  await events.logEvent('project_added', { projectId: 'good' });
  const first = await loadInsights({ library, events });
  expect(first.facts.map((f) => [f.id, f.bpm, f.groupSounds.a])).toEqual([
    ['good', 100, [1]],
    ['bad', 99, []],
  ]);
  expect(first.events.map((e) => e.type)).toEqual(['project_added']);
  await loadInsights({ library, events });
  expect(gets).toEqual(['good', 'bad']);
  rows[0].modifiedAt = 6;
  await loadInsights({ library, events });
  expect(gets).toEqual(['good', 'bad', 'good']);
  events.close();
});
