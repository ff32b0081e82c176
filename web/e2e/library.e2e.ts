// The library plugin through the real kestrin-headless: the page stages a file as a raw body,
// imports it twice under one name, lists and reads it back.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { headlessSuite, type PageBridge } from './fixtures';

declare const window: { __kestrinBridge: PageBridge };

const suite = headlessSuite();

describe('the library commands through kestrin-headless', () => {
  it('stages 3 MiB, imports it twice, lists and reads it back unchanged', async () => {
    const result = await suite.page.evaluate(async () => {
      const b = window.__kestrinBridge;
      const lib = (command: string, payload?: unknown) =>
        b.invoke(`plugin:vantorel-library|${command}`, payload);
      await lib('register_kinds', {
        kinds: [{ id: 'ep:sample', label: 'Sample', caseInsensitiveNames: false }],
      });
      const data = new Uint8Array(3 << 20);
      for (let i = 0; i < data.length; i++) data[i] = (i * 131 + (i >> 10)) & 255;
      const importKick = async () => {
        const staged = (await lib('stage_bytes', data)) as { id: string; bytes: number };
        return (await lib('import', {
          request: {
            kind: 'ep:sample',
            name: 'Kick',
            members: [{ path: 'kick.wav', role: 'audio', source: { staged: staged.id } }],
            provenance: { method: 'imported', appId: 'e2e', appVersion: '1' },
          },
        })) as {
          asset: { id: string; name: string; members: { hash: string }[] };
          renamedFrom?: string;
        };
      };
      const first = await importKick();
      const second = await importKick();
      const page1 = (await lib('list_assets', {
        query: { kind: 'ep:sample', search: 'KICK', sort: 'name', descending: true, limit: 1 },
      })) as { items: { name: string }[]; total: number };
      const none = (await lib('list_assets', { query: { kind: 'ep:other' } })) as {
        items: unknown[];
        total: number;
      };
      const hash = second.asset.members[0].hash;
      const back = (await lib('read_object', { hash })) as Uint8Array;
      let same = back instanceof Uint8Array && back.length === data.length;
      for (let i = 0; same && i < data.length; i++) same = back[i] === data[i];
      const missing = await lib('get_asset', { id: 'no-such-asset' }).then(
        () => 'resolved',
        (e: unknown) => e,
      );
      return {
        names: [first.asset.name, second.asset.name],
        renamedFrom: [first.renamedFrom ?? null, second.renamedFrom ?? null],
        sameObject: first.asset.members[0].hash === hash,
        page: { names: page1.items.map((a) => a.name), total: page1.total },
        none: { count: none.items.length, total: none.total },
        same,
        length: back.length,
        missing,
      };
    });
    expect(result).toEqual({
      names: ['Kick', 'Kick 2'],
      renamedFrom: [null, 'Kick'],
      sameObject: true,
      page: { names: ['Kick 2'], total: 2 },
      none: { count: 0, total: 0 },
      same: true,
      length: 3 << 20,
      missing: { code: 'not-found', message: 'not found: asset no-such-asset' },
    });
  });

  it('saves a copy of a bin entry into the folder the picker answers', async () => {
    const folder = join(suite.app.home, 'picked');
    mkdirSync(folder);
    const result = await suite.page.evaluate(async (folder: string) => {
      const b = window.__kestrinBridge;
      const lib = (command: string, payload?: unknown) =>
        b.invoke(`plugin:vantorel-library|${command}`, payload);
      await lib('register_kinds', { kinds: [{ id: 'ep:sample', label: 'Sample' }] });
      const staged = (await lib('stage_bytes', new TextEncoder().encode('snare bytes'))) as {
        id: string;
      };
      const imported = (await lib('import', {
        request: {
          kind: 'ep:sample',
          name: 'Snare',
          members: [{ path: 'snare.wav', role: 'audio', source: { staged: staged.id } }],
          provenance: { method: 'imported', appId: 'e2e', appVersion: '1' },
        },
      })) as { asset: { id: string } };
      const entry = (await lib('delete_asset', { id: imported.asset.id })) as {
        id: string;
        undoToken: string;
      };
      await b.invoke('plugin:kestrin-test|queue_dialog_answers', { pick: [null] });
      const cancelled = await lib('save_copy_entry', { entryId: entry.id });
      await b.invoke('plugin:kestrin-test|queue_dialog_answers', { pick: [[folder]] });
      const saved = await lib('save_copy_entry', { entryId: entry.id });
      const undone = (await lib('recycle_undo_delete', {
        entryId: entry.id,
        undoToken: entry.undoToken,
      })) as { asset: { id: string; name: string } };
      return {
        cancelled,
        saved,
        undone: undone.asset.id === imported.asset.id && undone.asset.name === 'Snare',
      };
    }, folder);
    expect(result).toEqual({
      cancelled: { outcome: 'cancelled' },
      saved: { outcome: 'saved', files: [join(folder, 'Snare.wav')] },
      undone: true,
    });
    expect(readFileSync(join(folder, 'Snare.wav'), 'utf8')).toBe('snare bytes');
  });
});
