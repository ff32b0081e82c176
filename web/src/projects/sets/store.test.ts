// @vitest-environment node
// The sets store over fake-indexeddb: what a record keeps of the ids it is given, and the
// events and log lines each change leaves.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { createSerialQueue } from '../../library/binServices';
import { createProjectsDbOpener } from '../store/db';
import { createSetFromProjects, CREATE_SET_FAILED } from './services';
import { createSetStore, type SetStore } from './store';
import { cleanProjectIds } from './records';

let events: [string, Record<string, unknown>][];
let clock: number;
let store: SetStore;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  events = [];
  clock = 1_000;
  let n = 0;
  const opener = createProjectsDbOpener();
  store = createSetStore({
    db: () => opener.open(),
    queue: createSerialQueue(),
    now: () => clock,
    uuid: () => `set-${++n}`,
    events: { log: (type, payload) => events.push([type, payload]) },
  });
});

describe('the ids a set keeps', () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `p${i + 1}`);
  it.each([
    ['12 selected keep the first 9', ids(12), ids(9)],
    ['an id twice is kept once, in its first place', ['a', 'b', 'a', 'c'], ['a', 'b', 'c']],
    ['ids are trimmed and blanks dropped', [' a ', '', '  ', 'a', 'b'], ['a', 'b']],
    ['non-strings are dropped', ['a', 7, null, { id: 'x' }, 'b'], ['a', 'b']],
  ])('%s', (_name, input, expected) => {
    expect(cleanProjectIds(input as unknown[])).toEqual(expected);
  });
});

describe('set records', () => {
  it('create cleans the ids, logs its event and lists newest change first', async () => {
    const first = await store.create('  Gig  ', ['a', 'a', ' b '], 'Friday');
    expect(first).toMatchObject({ name: 'Gig', projectIds: ['a', 'b'], description: 'Friday' });
    clock = 2_000;
    const second = await store.create('Rehearsal', []);
    expect(events).toEqual([
      ['project_set_created', { setId: first.id, projectCount: 2 }],
      ['project_set_created', { setId: second.id, projectCount: 0 }],
    ]);
    expect((await store.list()).map((s) => s.name)).toEqual(['Rehearsal', 'Gig']);
    clock = 3_000;
    await store.update(first.id, { name: 'Gig 2' });
    expect((await store.list()).map((s) => s.name)).toEqual(['Gig 2', 'Rehearsal']);
  });

  it('update keeps id and creation time, cleans ids, and refuses an unknown set', async () => {
    const made = await store.create('Gig', ['a']);
    clock = 5_000;
    const ids = ['x', 'x', ...Array.from({ length: 10 }, (_, i) => `q${i}`)];
    const updated = await store.update(made.id, { projectIds: ids, id: 'other' } as never);
    expect(updated).toMatchObject({ id: made.id, createdAt: 1_000, modifiedAt: 5_000 });
    expect(updated.projectIds).toEqual(['x', ...Array.from({ length: 8 }, (_, i) => `q${i}`)]);
    expect(await store.get(made.id)).toEqual(updated);
    await expect(store.update('nope', { name: 'N' })).rejects.toThrow(
      'Project set with id nope not found',
    );
  });

  it('delete removes only the set and logs how many projects it named', async () => {
    const made = await store.create('Gig', ['a', 'b', 'c']);
    await store.delete(made.id);
    expect(await store.get(made.id)).toBeUndefined();
    expect(events.at(-1)).toEqual(['project_set_deleted', { setId: made.id, projectCount: 3 }]);
    await expect(store.delete(made.id)).rejects.toThrow(`Project set with id ${made.id} not found`);
  });

  it('createSetFromProjects hands back the set, or the page words on a failure', async () => {
    const made = await createSetFromProjects('From library', ['a', 'b'], undefined, store);
    expect(made).toMatchObject({ ok: true, set: { projectIds: ['a', 'b'] } });
    const broken = createSetStore({
      db: () => Promise.reject(new Error('disk gone')),
      queue: createSerialQueue(),
    });
    expect(await createSetFromProjects('X', ['a'], undefined, broken)).toEqual({
      ok: false,
      message: CREATE_SET_FAILED,
    });
  });
});
