// @vitest-environment node
// The draft store over the in-memory disk: which slot a write takes, what each kind of damage
// reads as, the format-1 migration, the local-storage form and the folder names.
import { createMemoryDisk, type MemoryDisk } from '../../../test-support/folderStore';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { ownGet } from '../codec/records';
import type { NoteEvent } from '../codec/types';
import { freshSceneTracks } from '../model/editor';
import {
  draftFolderName,
  encodeDraftBody,
  encodeSlot,
  MAX_SLOT_BYTES,
  NEWER_FORMAT_ON_DEVICE,
  NO_MAP_OR_SET,
  ONLY_UINT8_BYTES,
  type ProjectDraft,
} from './draftFormat';
import {
  createFolderDraftStore,
  createLocalDraftStore,
  PROJECT_DRAFTS_FOLDER,
  type LocalDraftStorage,
} from './draftStore';

const ID = 'proj-1';
const REV = 5;

function draft(overrides: Partial<ProjectDraft> = {}): ProjectDraft {
  const working = projectWith({
    patterns: { a01: { notes: [[0, 1, 60, 100, 24]] } },
    scenes: [[1, 0, 0, 0]],
    pads: { a: [[1, 5]] },
  });
  return {
    projectId: ID,
    sourceRevision: REV,
    savedAt: 1_700_000_000_000,
    editCount: 2,
    working,
    sceneTracks: freshSceneTracks(working),
    ...overrides,
  };
}

const slotPath = (slot: 'a' | 'b') =>
  `${PROJECT_DRAFTS_FOLDER}/${draftFolderName(ID)}/draft-${slot}.json`;

function put(disk: MemoryDisk, slot: 'a' | 'b', bytes: Uint8Array) {
  disk.folders.add(PROJECT_DRAFTS_FOLDER);
  disk.folders.add(`${PROJECT_DRAFTS_FOLDER}/${draftFolderName(ID)}`);
  disk.files.set(slotPath(slot), bytes);
}

const text = (s: string) => new TextEncoder().encode(s);
const slotOf = (disk: MemoryDisk, slot: 'a' | 'b') =>
  JSON.parse(new TextDecoder().decode(disk.files.get(slotPath(slot)))) as {
    seq: number;
    checksum: string;
    body: string;
  };

describe('draft store', () => {
  it('writes the slot that is not the best good one, one seq higher', async () => {
    const disk = createMemoryDisk();
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    put(disk, 'a', await encodeSlot(7, encodeDraftBody(draft())));
    put(disk, 'b', text('{"format":2,"seq":9,"checksum":"00","body":"{}"}'));
    await store.write(draft({ editCount: 3 }));
    expect(slotOf(disk, 'b').seq).toBe(8);
    expect(slotOf(disk, 'a').seq).toBe(7);
    // The newer slot now wins, and the next write goes back to A.
    const read = await store.read(ID, REV);
    expect(read.kind === 'ready' && read.draft.editCount).toBe(3);
    await store.write(draft({ editCount: 4 }));
    expect(slotOf(disk, 'a').seq).toBe(9);
  });

  it('writes on from the slots it knows, reading neither whole again', async () => {
    const disk = createMemoryDisk();
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    put(disk, 'a', await encodeSlot(7, encodeDraftBody(draft())));
    put(disk, 'b', text('{"format":2,"seq":9,"checksum":"00","body":"{}"}'));
    await store.write(draft({ editCount: 3 }));
    const from = disk.steps.length;
    await store.write(draft({ editCount: 4 }));
    await store.write(draft({ editCount: 5 }));
    expect(disk.steps.slice(from).filter((s) => s.startsWith('readFile'))).toEqual([]);
    expect([slotOf(disk, 'a').seq, slotOf(disk, 'b').seq]).toEqual([9, 10]);
    const read = await store.read(ID, REV);
    expect(read.kind === 'ready' && read.draft.editCount).toBe(5);
  });

  it.each([
    [
      'a newer format of the very same size',
      (mine: Uint8Array) =>
        text(new TextDecoder().decode(mine).replace('"format":2', '"format":3')),
      { refused: true },
    ],
    [
      'a good draft with a higher seq',
      async () => encodeSlot(20, encodeDraftBody(draft({ editCount: 9 }))),
      { refused: false, slot: 'b', seq: 21 },
    ],
  ] as const)('sees slot A replaced by %s between writes', async (_name, replace, expected) => {
    const disk = createMemoryDisk();
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    await store.write(draft());
    await store.write(draft({ editCount: 3 }));
    const mine = disk.files.get(slotPath('a'))!;
    const theirs = await replace(mine);
    put(disk, 'a', theirs);
    const write = store.write(draft({ editCount: 4 }));
    if (expected.refused) {
      await expect(write).rejects.toThrow(NEWER_FORMAT_ON_DEVICE);
      expect(theirs.length).toBe(mine.length);
      return;
    }
    await write;
    expect(slotOf(disk, expected.slot).seq).toBe(expected.seq);
    expect(disk.files.get(slotPath('a'))).toEqual(theirs);
  });

  it('reads back what it wrote, bytes and odd pattern names included', async () => {
    const disk = createMemoryDisk();
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    const d = draft();
    Object.defineProperty(d.working.patterns, '__proto__', {
      value: d.working.patterns.a01,
      enumerable: true,
      writable: true,
      configurable: true,
    });
    await store.write(d);
    const read = await store.read(ID, REV);
    if (read.kind !== 'ready') throw new Error(`not ready: ${JSON.stringify(read)}`);
    expect(read.draft.working.sourceEntries[1].header).toEqual(d.working.sourceEntries[1].header);
    expect(read.draft.working.sourceEntries[1].header).toBeInstanceOf(Uint8Array);
    expect(ownGet(read.draft.working.patterns, '__proto__')?.events).toHaveLength(1);
    expect(Object.getPrototypeOf(read.draft.working.patterns)).toBe(Object.prototype);
    await store.remove(ID);
    expect(disk.tree()).toEqual([`${PROJECT_DRAFTS_FOLDER}/`]);
    expect(await store.read(ID, REV)).toEqual({ kind: 'none' });
  });

  const good = encodeDraftBody(draft());
  const withBytes = (replace: string) => good.replace(/"__bytes":"[^"]*"/, replace);
  it.each([
    [
      'a checksum that does not match',
      async () =>
        text(`{"format":2,"seq":1,"checksum":"${'0'.repeat(64)}","body":${JSON.stringify(good)}}`),
      'damaged',
    ],
    ['a newer format', async () => text('{"format":3,"seq":1}'), 'newer-format'],
    ['format 0', async () => text('{"format":0,"seq":1}'), 'damaged'],
    ['a seq of 0', async () => encodeSlot(0, good), 'damaged'],
    ['text that is not UTF-8', async () => new Uint8Array([0x7b, 0xff, 0x7d]), 'damaged'],
    ['a cut-off file', async () => (await encodeSlot(1, good)).slice(0, 300), 'damaged'],
    ['base64 with a space', async () => encodeSlot(1, withBytes('"__bytes":"AA A"')), 'damaged'],
    ['base64 without padding', async () => encodeSlot(1, withBytes('"__bytes":"AA"')), 'damaged'],
    [
      '__bytes beside another key',
      async () => encodeSlot(1, withBytes('"__bytes":"AA==","x":1')),
      'damaged',
    ],
    [
      'a draft of another project',
      async () => encodeSlot(1, encodeDraftBody(draft({ projectId: 'other' }))),
      'damaged',
    ],
    [
      'an edit count of 0',
      async () => encodeSlot(1, encodeDraftBody(draft({ editCount: 0 }))),
      'damaged',
    ],
    [
      'a missing scene track',
      async () => encodeSlot(1, encodeDraftBody(draft({ sceneTracks: [] }))),
      'damaged',
    ],
    [
      'a scene value past a byte',
      async () => {
        const d = draft();
        d.working.scenes[0].groupA = 300;
        return encodeSlot(1, encodeDraftBody(d));
      },
      'damaged',
    ],
    [
      'an older revision',
      async () => encodeSlot(1, encodeDraftBody(draft({ sourceRevision: 4 }))),
      'other-revision',
    ],
  ] as const)('reads a slot with %s as %s', async (_name, bytes, reason) => {
    const disk = createMemoryDisk();
    put(disk, 'a', await bytes());
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    expect(await store.read(ID, REV)).toEqual({ kind: 'unreadable', reason });
  });

  it('refuses a slot past the size cap before reading it', async () => {
    const disk = createMemoryDisk();
    put(disk, 'a', await encodeSlot(1, good));
    const folders = disk.store(PROJECT_DRAFTS_FOLDER);
    const readFile = vi.spyOn(folders, 'readFile');
    vi.spyOn(folders, 'size').mockResolvedValue(MAX_SLOT_BYTES + 1);
    const store = createFolderDraftStore(folders);
    expect(await store.read(ID, REV)).toEqual({ kind: 'unreadable', reason: 'damaged' });
    expect(readFile).not.toHaveBeenCalled();
  });

  it('refuses to write over a newer format', async () => {
    const disk = createMemoryDisk();
    put(disk, 'b', text('{"format":3}'));
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    await expect(store.write(draft())).rejects.toThrow(NEWER_FORMAT_ON_DEVICE);
    expect(disk.files.has(slotPath('a'))).toBe(false);
  });

  it('brings a format-1 draft up: duration plus 256 × the low byte of the flags', async () => {
    const d = draft();
    const note = d.working.patterns.a01.events[0] as NoteEvent;
    note.duration = 44;
    note.flags = 0x0302;
    const body = encodeDraftBody(d);
    const disk = createMemoryDisk();
    const checksumOf = async (seq: number, b: string) =>
      (JSON.parse(new TextDecoder().decode(await encodeSlot(seq, b))) as { checksum: string })
        .checksum;
    put(
      disk,
      'a',
      text(JSON.stringify({ format: 1, seq: 2, checksum: await checksumOf(2, body), body })),
    );
    const store = createFolderDraftStore(disk.store(PROJECT_DRAFTS_FOLDER));
    const read = await store.read(ID, REV);
    if (read.kind !== 'ready') throw new Error('not ready');
    expect(read.draft.working.patterns.a01.events[0]).toMatchObject({
      duration: 44 + 256 * 2,
      flags: 3,
    });

    note.flags = 70_000;
    const bad = encodeDraftBody(d);
    put(
      disk,
      'a',
      text(JSON.stringify({ format: 1, seq: 2, checksum: await checksumOf(2, bad), body: bad })),
    );
    expect(await store.read(ID, REV)).toEqual({ kind: 'unreadable', reason: 'damaged' });
  });

  it.each([
    ['a Map', () => new Map(), NO_MAP_OR_SET],
    ['a Set', () => new Set(), NO_MAP_OR_SET],
    ['a Uint16Array', () => new Uint16Array(2), ONLY_UINT8_BYTES],
    ['a Buffer-like subclass', () => new (class extends Uint8Array {})(2), ONLY_UINT8_BYTES],
  ])('refuses to write %s', async (_name, make, message) => {
    const d = draft();
    (d.working.unknownEntries as Record<string, unknown>).odd = make();
    const store = createFolderDraftStore(createMemoryDisk().store(PROJECT_DRAFTS_FOLDER));
    await expect(store.write(d)).rejects.toThrow(message);
  });

  it.each([
    ['abc-DEF_123', 'abc-DEF_123'],
    ['a/b', 'a~002fb'],
    ['..', '~002e~002e'],
    ['~', '~007e'],
    ['é', '~00e9'],
  ])('names the folder of %j %j', (id, name) => {
    expect(draftFolderName(id)).toBe(name);
  });

  it('needs a project id', async () => {
    const store = createFolderDraftStore(createMemoryDisk().store(PROJECT_DRAFTS_FOLDER));
    await expect(store.write(draft({ projectId: '' }))).rejects.toThrow(
      'A draft needs a Library project id',
    );
  });

  it('keeps {format 2, seq 1, body} in local storage outside the shell', async () => {
    const items = new Map<string, string>();
    const refuse: { error?: Error } = {};
    const storage: LocalDraftStorage = {
      get: (k) => items.get(k) ?? null,
      set: (k, v) => refuse.error ?? void items.set(k, v),
      remove: (k) => void items.delete(k),
    };
    const store = createLocalDraftStore(storage);
    await store.write(draft());
    const stored = JSON.parse(items.get(`kst-project-draft:${ID}`)!) as Record<string, unknown>;
    expect(Object.keys(stored).sort()).toEqual(['body', 'format', 'seq']);
    expect(stored).toMatchObject({ format: 2, seq: 1 });
    expect((await store.read(ID, REV)).kind).toBe('ready');
    refuse.error = new Error('QuotaExceededError');
    await expect(store.write(draft())).rejects.toThrow('QuotaExceededError');
    await store.remove(ID);
    expect(await store.read(ID, REV)).toEqual({ kind: 'none' });
  });

  it("sees another version's draft put in local storage after its own write", async () => {
    const items = new Map<string, string>();
    const storage: LocalDraftStorage = {
      get: (k) => items.get(k) ?? null,
      set: (k, v) => void items.set(k, v),
      remove: (k) => void items.delete(k),
    };
    const store = createLocalDraftStore(storage);
    await store.write(draft());
    await store.write(draft({ editCount: 3 }));
    items.set(`kst-project-draft:${ID}`, '{"format":3,"seq":1,"body":"{}"}');
    await expect(store.write(draft({ editCount: 4 }))).rejects.toThrow(NEWER_FORMAT_ON_DEVICE);
  });
});
