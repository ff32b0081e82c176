// @vitest-environment node
// The page's flows over the in-memory library, with the notices they owe.
import { fakeLibraryInvoke } from '../../../test-support/library/fakeLibrary';
import { noDeviceSampleRestore, type ProjectBinService } from '../../library/binServices';
import { createLibraryClient, type LibraryClient } from '../../library/client';
import { stageMember } from '../../library/flows';
import { createMemoryLibrary } from '../../../test-support/library/memory/memoryLibrary';
import type { RecycleEntry } from '../../library/types';
import { createBinActions, type BinNotifier } from './binActions';

function recorder() {
  const shown: { kind: string; [k: string]: unknown }[] = [];
  const notify: BinNotifier = {
    error: (title, message) => shown.push({ kind: 'error', title, message }),
    notice: (n) => shown.push({ kind: 'notice', ...n }),
    savedFiles: (id, o) => shown.push({ kind: 'saved', id, ...o }),
    hide: (id) => shown.push({ kind: 'hide', id }),
  };
  return { shown, notify };
}

async function setup(
  o: { pickFolder?: () => Promise<string | null>; projects?: ProjectBinService | null } = {},
) {
  const memory = createMemoryLibrary({ pickFolder: o.pickFolder ?? (async () => '/home/u/Saved') });
  const client = createLibraryClient({ invoke: memory.invoke, listen: memory.listen });
  await client.registerKinds([
    { id: 'ep:sample', label: 'Sample' },
    { id: 'ep:project', label: 'Project', relocation: 'none' },
  ]);
  let entries: RecycleEntry[] = [];
  const { shown, notify } = recorder();
  const actions = createBinActions({
    client,
    notify,
    entries: () => entries,
    samples: noDeviceSampleRestore,
    projects: o.projects ?? null,
  });
  return {
    client,
    memory,
    shown,
    actions,
    async refresh() {
      entries = await client.recycleList();
      return entries;
    },
  };
}

async function binned(client: LibraryClient, name: string, byte: number, members = 1) {
  const ms = [];
  for (let i = 0; i < members; i++) {
    const m = await stageMember(
      client,
      members === 1 ? `${name}.wav` : `part${i}.wav`,
      'audio',
      new Uint8Array([byte, i]),
    );
    ms.push({ path: m.path, role: m.role, source: m.source });
  }
  const a = await client.importAsset({
    kind: 'ep:sample',
    name,
    members: ms,
    provenance: { method: 'imported', appId: 't', appVersion: '1' },
  });
  return client.deleteAsset(a.asset.id);
}

describe('pinning, deleting and emptying', () => {
  it('reports what an empty left behind', async () => {
    const s = await setup();
    const a = await binned(s.client, 'A', 1);
    const b = await binned(s.client, 'B', 2);
    await s.client.recyclePin(b.id, true);
    await s.actions.emptyBin([a.id, b.id, 'gone']);
    expect(s.shown).toEqual([
      {
        kind: 'notice',
        title: 'Bin Emptied',
        message: '1 item deleted for good. 1 item stayed pinned. 1 item had already left the bin.',
        color: 'green',
      },
    ]);
  });

  it('says nothing after a clean delete and names failures', async () => {
    const s = await setup();
    const a = await binned(s.client, 'A', 1);
    await s.actions.deleteOne(a.id);
    expect(s.shown).toEqual([]);
    await s.actions.deleteOne(a.id);
    await s.actions.pin('gone', true);
    await s.actions.pin('gone', false);
    expect(s.shown).toEqual([
      { kind: 'error', title: 'Delete Failed', message: `not found: recycle entry ${a.id}.` },
      { kind: 'error', title: 'Pin Failed', message: 'not found: recycle entry gone.' },
      { kind: 'error', title: 'Unpin Failed', message: 'not found: recycle entry gone.' },
    ]);
  });
});

describe('saving copies', () => {
  it('saves one copy and lists the file', async () => {
    const s = await setup();
    const a = await binned(s.client, 'Kick', 1);
    await s.refresh();
    await s.actions.saveCopy(a.id);
    expect(s.shown).toEqual([
      {
        kind: 'saved',
        id: 'bin-save-copy',
        names: ['Kick.wav'],
        paths: ['/home/u/Saved/Kick.wav'],
      },
    ]);
  });

  it('tells which copy failed and what is still in the bin', async () => {
    const s = await setup({ pickFolder: async () => null });
    const a = await binned(s.client, 'Kick', 1);
    await s.refresh();
    await s.actions.saveCopy(a.id);
    expect(s.shown).toEqual([]);
    const r = recorder();
    const failing = createBinActions({
      client: createLibraryClient({
        invoke: fakeLibraryInvoke({
          save_copy_entry: () => {
            throw { code: 'io', message: 'io: Read-only file system (os error 30).' };
          },
        }),
      }),
      notify: r.notify,
      entries: () => [],
      samples: noDeviceSampleRestore,
      projects: null,
    });
    await failing.saveCopy('gone');
    expect(r.shown).toContainEqual({
      kind: 'error',
      title: 'Save a Copy Failed',
      message:
        'io: Read-only file system (os error 30). That item is still in the Recycle Bin. Choose another folder and try again.',
    });
  });

  it('saves several copies, and summarises the ones that left the bin meanwhile', async () => {
    const s = await setup();
    const a = await binned(s.client, 'Kick', 1);
    const b = await binned(s.client, 'Snare', 2, 2);
    const c = await binned(s.client, 'Hat', 3);
    await s.refresh();
    await s.client.recycleDelete(c.id);
    await s.actions.saveCopies([a.id, b.id, c.id]);
    expect(s.shown[0]).toEqual({ kind: 'hide', id: 'bin-save-copies-missed' });
    expect(s.shown[1]).toEqual({
      kind: 'saved',
      id: 'bin-save-copy',
      names: ['Kick.wav', 'part0.wav', 'part1.wav'],
      paths: [
        '/home/u/Saved/Kick.wav',
        '/home/u/Saved/Snare/part0.wav',
        '/home/u/Saved/Snare/part1.wav',
      ],
      folder: '/home/u/Saved',
      total: 4,
      detail: 'Saved 2 of 3 copies. Hat had already left the Recycle Bin.',
      tone: 'partial',
      title: 'Some Copies Not Saved',
    });
  });

  it('shows the summary alone when nothing was saved', async () => {
    const r = recorder();
    const entries = [
      { id: 'a', name: 'Kick' },
      { id: 'b', name: 'Snare' },
    ] as RecycleEntry[];
    const actions = createBinActions({
      client: createLibraryClient({
        invoke: fakeLibraryInvoke({
          save_copy_entries: (a) => ({
            outcome: 'saved',
            entries: (a.entryIds as string[]).map((entryId) => ({
              status: 'failed',
              entryId,
              error: { code: 'io', message: 'io: Permission denied (os error 13)' },
            })),
          }),
        }),
      }),
      notify: r.notify,
      entries: () => entries,
      samples: noDeviceSampleRestore,
      projects: null,
    });
    await actions.saveCopies(['a', 'b']);
    expect(r.shown).toEqual([
      { kind: 'hide', id: 'bin-save-copies-missed' },
      {
        kind: 'notice',
        id: 'bin-save-copies-missed',
        title: 'Copies Not Saved',
        message:
          "Couldn't save Kick and Snare because I don't have permission to write to that folder. They're still in the Recycle Bin. Choose another folder and try again.",
        color: 'red',
        autoClose: false,
      },
    ]);
  });

  it('counts the copies a share sheet took as saved when some others failed', async () => {
    const r = recorder();
    const entries = [
      { id: 'a', name: 'Kick' },
      { id: 'b', name: 'Snare' },
      { id: 'c', name: 'Hat' },
    ] as RecycleEntry[];
    const failedC = {
      status: 'failed',
      entryId: 'c',
      error: { code: 'io', message: 'io: Permission denied (os error 13)' },
    };
    const shareAnswer = (count: number, failed: unknown[]) =>
      createBinActions({
        client: createLibraryClient({
          invoke: fakeLibraryInvoke({
            save_copy_entries: () => ({ outcome: 'shared', count, failed }),
          }),
        }),
        notify: r.notify,
        entries: () => entries,
        samples: noDeviceSampleRestore,
        projects: null,
      });
    await shareAnswer(2, [failedC]).saveCopies(['a', 'b', 'c']);
    expect(r.shown.at(-1)).toMatchObject({
      kind: 'notice',
      id: 'bin-save-copies-missed',
      title: 'Some Copies Not Saved',
      color: 'yellow',
    });
    // Every item failed: the sheet never opened and nothing was saved.
    const all = ['a', 'b'].map((entryId) => ({ ...failedC, entryId }));
    await shareAnswer(0, [...all, failedC]).saveCopies(['a', 'b', 'c']);
    expect(r.shown.at(-1)).toMatchObject({ title: 'Copies Not Saved', color: 'red' });
  });

  it('fails as a whole when no requested entry is in the bin', async () => {
    const s = await setup();
    await s.actions.saveCopies(['x', 'y']);
    // No requested entry exists: the library refuses before the picker.
    expect(s.shown.at(-1)).toEqual({
      kind: 'error',
      title: 'Save Copies Failed',
      message: 'not found: recycle entry x. An item and An item are still in the Recycle Bin.',
    });
  });
});

describe('restoring', () => {
  it('does nothing for a sample while no EP is connected', async () => {
    const s = await setup();
    const device = await s.client.deviceBind('ep', 'EP-133', 'EP-133');
    const m = await stageMember(s.client, '001.pcm', 'audio', new Uint8Array([1]));
    const e = await s.client.recycleCapture({
      kind: 'ep:sample',
      name: 'Kick',
      deviceInstanceId: device.id,
      restoreTarget: { slot: '1' },
      members: [{ path: m.path, role: m.role, source: m.source }],
    });
    const entries = await s.refresh();
    expect(
      noDeviceSampleRestore.restoreOffReason(entries[0], new Map([[device.id, 'EP-133']])),
    ).toBe('Connect your EP\u2011133 to restore.');
    await s.actions.restore(e.id);
    expect(s.shown).toEqual([]);
    expect((await s.client.recycleList()).map((x) => x.id)).toEqual([e.id]);
  });

  it('puts a deleted library asset back through the library and says so, with a rename', async () => {
    const s = await setup();
    const first = await binned(s.client, 'Kick', 1);
    await s.refresh();
    await s.actions.restore(first.id);
    const assets = await s.client.listAssets({});
    expect(assets.items.map((a) => a.name)).toEqual(['Kick']);
    expect(await s.client.recycleList()).toEqual([]);
    // A deleted "Snare" whose name was taken again meanwhile returns under a free name.
    const second = await binned(s.client, 'Snare', 2);
    const again = await stageMember(s.client, 'Snare.wav', 'audio', new Uint8Array([3]));
    await s.client.importAsset({
      kind: 'ep:sample',
      name: 'Snare',
      members: [{ path: again.path, role: again.role, source: again.source }],
      provenance: { method: 'imported', appId: 't', appVersion: '1' },
    });
    await s.refresh();
    await s.actions.restore(second.id);
    const names = (await s.client.listAssets({})).items.map((a) => a.name).sort();
    expect(names).toEqual(['Kick', 'Snare', 'Snare 2']);
    expect(s.shown).toEqual([
      {
        kind: 'notice',
        title: 'Restored',
        message: '“Kick” is back in the library.',
        color: 'green',
      },
      {
        kind: 'notice',
        title: 'Restored',
        message:
          '“Snare 2” is back in the library, renamed from “Snare” because that name was taken.',
        color: 'green',
      },
    ]);
  });

  it('hands project items to the projects and reports them', async () => {
    const restoreBinProjects = vi.fn(async (ids: string[]) => ids);
    const s = await setup({ projects: { restoreBinProjects } });
    const m = await stageMember(s.client, 'project.json', 'record', new Uint8Array([1]));
    const e = await s.client.recyclePutAppItem({
      kind: 'ep:project',
      name: 'Song',
      origin: { appStore: 'projects', recordId: 'r1' },
      members: [{ path: m.path, role: m.role, source: m.source }],
    });
    await s.refresh();
    await s.actions.restore(e.id);
    expect(restoreBinProjects).toHaveBeenCalledWith([e.id]);
    expect(s.shown).toEqual([
      {
        kind: 'notice',
        title: 'Project Restored',
        message: 'It’s back in the Project Library.',
        color: 'green',
      },
    ]);
  });

  it('leaves an interrupted restore in the bin', async () => {
    const s = await setup();
    const device = await s.client.deviceBind('ep', 'EP-133', 'EP-133');
    const m = await stageMember(s.client, '002.pcm', 'audio', new Uint8Array([2]));
    const e = await s.client.recycleCapture({
      kind: 'ep:sample',
      name: 'Snare',
      deviceInstanceId: device.id,
      restoreTarget: { slot: '2' },
      members: [{ path: m.path, role: m.role, source: m.source }],
    });
    const op = await s.client.journalBegin({
      kind: 'device-restore',
      destructive: false,
      entryId: e.id,
      deviceInstanceId: device.id,
      target: { slot: '2' },
    });
    await s.client.journalAdvance(op.id, 'writing');
    const stuck = await s.client.journalFail(op.id, 'the audio is different', false);
    const { configureLibraryBackend, resetLibraryBackendForTests } =
      await import('../../library/backend');
    configureLibraryBackend({
      available: () => true,
      invoke: s.memory.invoke,
      listen: s.memory.listen,
    });
    try {
      await s.actions.leaveInterrupted(stuck);
      await s.actions.checkInterrupted(stuck);
    } finally {
      resetLibraryBackendForTests();
    }
    const after = (await s.client.journalList()).find((o) => o.id === op.id)!;
    expect(after.state).toBe('interrupted');
    expect(s.shown).toEqual([
      {
        kind: 'notice',
        title: 'Left in the Bin',
        message: 'Restore it again when you’re ready.',
        color: 'blue',
      },
      {
        kind: 'notice',
        title: 'Connect the EP',
        message: 'Connect the EP it came from, then check again.',
        color: 'orange',
      },
    ]);
  });
});
