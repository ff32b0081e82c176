// What the library answers, run against the in-memory library and the real plugin through
// kestrin-headless, so the double the interface's tests use cannot drift from the library it
// stands for. Cases share one library in the headless run: each works in kinds, names and
// devices of its own and looks only at what it made.
import { describe, expect, it, vi } from 'vitest';
import {
  createLibraryClient,
  type BridgeInvoke,
  type BridgeListen,
  type LibraryClient,
} from '../../src/library/client';
import type { LibraryEvent } from '../../src/library/events';
import { stageMember } from '../../src/library/flows';

/** A library's bridge call and where its change events come from. */
export type OpenLibrary = () => { invoke: BridgeInvoke; listen: BridgeListen };

let cases = 0;

function fresh(open: OpenLibrary) {
  const { invoke, listen } = open();
  const client = createLibraryClient({ invoke, listen });
  const tag = `c${++cases}x${Math.random().toString(36).slice(2, 8)}`;
  return {
    invoke,
    client,
    tag,
    sample: `${tag}:sample`,
    fixed: `${tag}:fixed`,
    async kinds() {
      await client.registerKinds([
        { id: `${tag}:sample`, label: 'Sample' },
        { id: `${tag}:fixed`, label: 'Fixed', relocation: 'none' },
      ]);
    },
  };
}

async function importSample(c: LibraryClient, kind: string, name: string, bytes: number[]) {
  const m = await stageMember(c, 'audio.wav', 'audio', new Uint8Array(bytes));
  return c.importAsset({
    kind,
    name,
    members: [{ path: m.path, role: m.role, source: m.source }],
    provenance: { method: 'imported', appId: 't', appVersion: '1' },
  });
}

/** Bytes no other case imports, so object counts in a shared library are this case's own. */
function own(tag: string, n: number): number[] {
  return [...new TextEncoder().encode(`${tag}/${n}`)];
}

export function libraryContract(label: string, open: OpenLibrary): void {
  describe(`the library's answers: ${label}`, () => {
    it('refuses a missing argument and an unknown command with the dispatcher texts', async () => {
      const { invoke } = fresh(open);
      await expect(invoke('plugin:vantorel-library|get_asset', {})).rejects.toBe(
        'invalid args `id` for command `get_asset`: command get_asset missing required key id',
      );
      await expect(invoke('plugin:vantorel-library|nope', {})).rejects.toBe(
        'Command nope not found',
      );
    });

    it.each([
      ['an unregistered kind', { kind: 'none:none' }, 'unknown-kind', 'unknown kind: none:none'],
      ['an empty name', { name: '   ' }, 'invalid-name', 'invalid name: the name is empty'],
      [
        'a name with a slash',
        { name: 'a/b' },
        'invalid-name',
        'invalid name: "a/b" has a slash or a control character',
      ],
      [
        'no member',
        { members: [] },
        'invalid',
        'invalid request: an asset needs at least one member',
      ],
      [
        'a member path that climbs',
        {
          members: [
            { path: '../x', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
          ],
        },
        'invalid-path',
        'invalid path: "../x": empty, `.` or `..` segment',
      ],
      [
        'a file outside the allowed folders',
        { members: [{ path: 'a', role: '', source: { file: '/home/x/a.wav' } }] },
        'out-of-scope',
        'path is outside the allowed folders: /home/x/a.wav',
      ],
      [
        'an unknown upload',
        {
          members: [
            { path: 'a', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
          ],
        },
        'not-found',
        'not found: staged upload 00000000-0000-4000-8000-000000000000',
      ],
    ])('import refuses %s', async (_n, over, code, message) => {
      const lib = fresh(open);
      await lib.kinds();
      await expect(
        lib.client.importAsset({
          kind: lib.sample,
          name: 'Kick',
          members: [
            { path: 'a', role: '', source: { staged: '00000000-0000-4000-8000-000000000000' } },
          ],
          provenance: { method: 'imported', appId: 't', appVersion: '1' },
          ...over,
        } as never),
      ).rejects.toMatchObject({ code, message });
    });

    it('tells the changes of a deletion, in order, to the listeners', async () => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      const events: LibraryEvent[] = [];
      client.subscribe((e) => events.push(e));
      const kick = await importSample(client, sample, 'Kick', own(tag, 1));
      await client.deleteAsset(kick.asset.id);
      // Events may arrive after the answer, and late ones of earlier cases before this case's
      // own; from this asset's import on the stream is this case's, in the library's order.
      await vi.waitFor(() => {
        const at = events.flatMap((e, i) =>
          e.type === 'assets-changed' && e.assetIds.includes(kick.asset.id) ? [i] : [],
        );
        expect(at).toHaveLength(2);
        expect(events.slice(at[0], at[0] + 2)).toEqual([
          { type: 'assets-changed', assetIds: [kick.asset.id] },
          { type: 'journal-changed', opIds: [] },
        ]);
        expect(events.slice(at[1])).toEqual([
          { type: 'assets-changed', assetIds: [kick.asset.id] },
          { type: 'recycle-changed' },
          { type: 'journal-changed', opIds: [] },
        ]);
      });
    });

    it('numbers a taken name under keep-both and refuses it under none', async () => {
      const { client, tag, sample, fixed, kinds } = fresh(open);
      await kinds();
      await importSample(client, sample, 'Kick', own(tag, 1));
      const second = await importSample(client, sample, '  kick ', own(tag, 2));
      expect(second.asset.name).toBe('kick 2');
      expect(second.renamedFrom).toBe('  kick ');
      await importSample(client, fixed, 'Pad', own(tag, 3));
      await expect(importSample(client, fixed, 'Pad', own(tag, 4))).rejects.toMatchObject({
        code: 'name-taken',
        message: 'name taken: Pad',
      });
    });

    it('lists by kind and search, reads an object back, and restores from the bin', async () => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      const bytes = own(tag, 1);
      const kick = await importSample(client, sample, 'Kick', bytes);
      await importSample(client, sample, 'Snare', own(tag, 2));
      const page = await client.listAssets({ kind: sample, search: 'KICK', sort: 'name' });
      expect({ names: page.items.map((a) => a.name), total: page.total }).toEqual({
        names: ['Kick'],
        total: 1,
      });
      const hash = kick.asset.members[0].hash;
      expect([...(await client.readObject(hash))]).toEqual(bytes);
      const entry = await client.deleteAsset(kick.asset.id);
      await importSample(client, sample, 'Kick', own(tag, 3));
      expect(await client.recycleRestore(entry.id)).toMatchObject({
        asset: { name: 'Kick 2' },
        renamedFrom: 'Kick',
      });
      await expect(client.getAsset('no-such-asset')).rejects.toMatchObject({
        code: 'not-found',
      });
    });

    it('empties the bin around pinned and held entries', async () => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      const ids: string[] = [];
      for (const [n, name] of ['A', 'B', 'C'].entries()) {
        const a = await importSample(client, sample, name, own(tag, n));
        ids.push((await client.deleteAsset(a.asset.id)).id);
      }
      await client.recyclePin(ids[0], true);
      const device = await client.deviceBind('ep', 'EP-133', `Mine ${tag}`);
      const captured = await client.recycleCapture({
        kind: sample,
        name: 'Held',
        deviceInstanceId: device.id,
        restoreTarget: { slot: '1' },
        members: [await stageMember(client, '001.pcm', 'audio', new Uint8Array(own(tag, 9)))],
      });
      await client.journalBegin({
        kind: 'device-restore',
        destructive: false,
        entryId: captured.id,
        deviceInstanceId: device.id,
      });
      const gone = '00000000-0000-4000-8000-000000000001';
      const report = await client.recycleEmpty([...ids, captured.id, gone, ids[1]]);
      expect(report).toEqual({
        deleted: [ids[1], ids[2]].sort(),
        held: [captured.id],
        pinned: [ids[0]],
        notFound: [gone],
        objectsRemoved: 2,
        bytesFreed: own(tag, 1).length + own(tag, 2).length,
      });
      await expect(client.recycleDelete(captured.id)).rejects.toMatchObject({
        code: 'held',
        message: `entry is held by an unsettled operation: recycle entry ${captured.id} is in use by an unfinished op`,
      });
      // A pinned entry is no obstacle to deleting it alone.
      expect((await client.recycleDelete(ids[0])).deleted).toEqual([ids[0]]);
    });

    it('keeps an object that an asset still uses', async () => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      await importSample(client, sample, 'Kept', own(tag, 7));
      const twin = await importSample(client, sample, 'Twin', own(tag, 7));
      const entry = await client.deleteAsset(twin.asset.id);
      expect(await client.recycleDelete(entry.id)).toMatchObject({
        objectsRemoved: 0,
        bytesFreed: 0,
      });
    });

    it.each([
      ['nothing known of the device', {}, { outcome: 'refused', reason: 'device-not-connected' }],
      [
        'a free slot',
        { connectedDeviceInstanceId: 'D' },
        { outcome: 'original', name: 'Hat', target: { slot: 'A2' } },
      ],
      [
        'an occupied slot, refuse',
        {
          connectedDeviceInstanceId: 'D',
          occupiedSlots: ['A2', 'A3', 'A4'],
          slotBanks: [{ id: 'a', slots: ['A1', 'A2', 'A3', 'A4'] }],
        },
        { outcome: 'refused', reason: 'slot-occupied', nextFreeSlot: 'A1' },
      ],
      [
        'an occupied slot, next free',
        {
          connectedDeviceInstanceId: 'D',
          occupiedSlots: ['A2', 'A3', 'A4'],
          onSlotTaken: 'next-free-slot',
          slotBanks: [{ id: 'a', slots: ['A1', 'A2', 'A3', 'A4'] }],
        },
        { outcome: 'next-free-slot', name: 'Hat', target: { slot: 'A1' }, fromReadOnly: false },
      ],
      [
        'a read-only slot',
        {
          connectedDeviceInstanceId: 'D',
          slotBanks: [
            { id: 'rom', slots: ['A2'], readOnly: true },
            { id: 'u', slots: ['U1'] },
          ],
        },
        { outcome: 'next-free-slot', name: 'Hat', target: { slot: 'U1' }, fromReadOnly: true },
      ],
      [
        'an occupied slot no bank lists, next free',
        { connectedDeviceInstanceId: 'D', occupiedSlots: ['A2'], onSlotTaken: 'next-free-slot' },
        { outcome: 'refused', reason: 'slot-occupied' },
      ],
    ])('plans a restore with %s', async (_n, context, plan) => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      const device = await client.deviceBind('ep', 'EP-133', `Mine ${tag}`);
      const entry = await client.recycleCapture({
        kind: sample,
        name: 'Hat',
        deviceInstanceId: device.id,
        restoreTarget: { slot: 'A2' },
        members: [await stageMember(client, 'hat.pcm', 'audio', new Uint8Array(own(tag, 1)))],
      });
      const ctx = { ...context } as Record<string, unknown>;
      if (ctx.connectedDeviceInstanceId === 'D') ctx.connectedDeviceInstanceId = device.id;
      expect(await client.recyclePlanRestore(entry.id, ctx)).toEqual(plan);
    });

    it('moves a destructive op only after a verified recovery copy', async () => {
      const { client, tag, sample, kinds } = fresh(open);
      await kinds();
      const device = await client.deviceSighted({
        familyId: 'ep',
        modelId: 'EP-133',
        name: 'EP',
        serial: ` ${tag} `,
      });
      const copy = await client.recycleCapture({
        kind: sample,
        name: 'Old',
        deviceInstanceId: device.id,
        restoreTarget: { slot: '9' },
        members: [await stageMember(client, '009.pcm', 'audio', new Uint8Array(own(tag, 1)))],
      });
      const op = await client.journalBegin({
        kind: 'device-send',
        destructive: true,
        deviceInstanceId: device.id,
        target: { slot: '9' },
      });
      await expect(client.journalAdvance(op.id, 'writing')).rejects.toMatchObject({
        code: 'recovery-not-verified',
        message: 'destructive operation has no verified recovery copy',
      });
      await expect(client.journalAdvance(op.id, 'verifying')).rejects.toMatchObject({
        code: 'invalid-transition',
        message: 'cannot move an operation from Planned to Verifying',
      });
      const verified = await client.journalAttachRecovery(op.id, copy.id);
      expect(verified).toMatchObject({ state: 'recovery-verified', recoveryEntryId: copy.id });
      await client.journalAdvance(op.id, 'writing');
      const failed = await client.journalFail(op.id, 'unplugged', false);
      expect(failed.history.map((h) => h.state)).toEqual([
        'planned',
        'recovery-verified',
        'writing',
        'recovery-required',
      ]);
      expect((await client.status()).recoveryRequired).toContain(op.id);
      await expect(
        client.journalBegin({ kind: 'delete-to-bin', destructive: false }),
      ).rejects.toMatchObject({
        message: 'invalid request: DeleteToBin is a local op; apps can only begin device ops',
      });
    });

    it('matches sightings by family, serial and model', async () => {
      const { client, tag } = fresh(open);
      const first = await client.deviceSighted({
        familyId: 'ep',
        modelId: 'ep',
        name: 'EP',
        serial: tag,
      });
      const named = await client.deviceSighted({
        familyId: 'ep',
        modelId: 'EP-40',
        name: 'Other',
        serial: tag,
      });
      expect(named).toMatchObject({ id: first.id, modelId: 'EP-40', name: 'EP' });
      const again = await client.deviceSighted({
        familyId: 'ep',
        modelId: 'EP-133',
        name: 'x',
        serial: tag,
      });
      expect(again.id).not.toBe(first.id);
      const none = await client.deviceSighted({
        familyId: 'ep',
        modelId: 'EP-133',
        name: 'x',
        serial: '  ',
      });
      expect(none).toMatchObject({ id: 'unassigned', identity: 'unresolved' });
      expect(none).not.toHaveProperty('serial');
      const mine = (await client.devicesList()).filter((d) => d.serial === tag);
      expect(mine.map((d) => d.id).sort()).toEqual([first.id, again.id].sort());
      await expect(client.deviceRename('unassigned', '')).rejects.toMatchObject({
        message: 'not found: device unassigned',
      });
    });
  });
}
