// @vitest-environment node
// The folder store's file IO over a stand-in for the fs plugin (in Node, whose base64 is native:
// the test moves tens of megabytes).
import { afterEach, describe, expect, it } from 'vitest';
import { fromBase64 } from './base64';
import { setBridgeTransport } from './bridge';
import { appDataStore, FolderNameError } from './files';
import { WRITE_PIECE } from './native';
import { sessionLog } from './log';
import { createFakeBridge } from '../../test-support/fakeBridge';

afterEach(() => setBridgeTransport(null));

describe('the folder store over the fs plugin', () => {
  const KiB = 1024;
  const big = (n: number) => {
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i++) out[i] = (i * 31 + (i >> 12)) & 0xff;
    return out;
  };

  /** The fs plugin's file commands over a map of paths to bytes, with hooks to misbehave. */
  function fsBridge(
    o: { shortBy?: number; stallAt?: number; refuse?: string[]; isNative?: boolean } = {},
  ) {
    const files = new Map<string, Uint8Array>();
    const open = new Map<number, { path: string; at: number; out?: Uint8Array[] }>();
    let next = 1;
    const p = (a: unknown) => (a as { path: string }).path;
    const rid = (a: unknown) => open.get((a as { rid: number }).rid)!;
    const handlers: Record<string, (a: unknown) => unknown> = {
      'plugin:fs|stat': (a) => {
        const f = files.get(p(a));
        if (!f) throw `failed to stat at path: ${p(a)} with error: No such file (os error 2)`;
        return { size: f.length, isFile: true, isDirectory: false };
      },
      'plugin:fs|read_file': (a) => files.get(p(a))!.slice(),
      'plugin:fs|write_file': (a) => {
        files.set(p(a), fromBase64((a as { data: string }).data));
        return null;
      },
      'plugin:fs|open': (a) => {
        const writing = (a as { options: { write?: boolean } }).options.write;
        open.set(next, { path: p(a), at: 0, out: writing ? [] : undefined });
        return next++;
      },
      'plugin:fs|read': (a) => {
        const h = rid(a);
        const f = files.get(h.path)!;
        const end = Math.min(f.length - (o.shortBy ?? 0), h.at + (a as { len: number }).len);
        const piece = f.slice(h.at, Math.max(h.at, end));
        h.at += piece.length;
        return piece;
      },
      'plugin:fs|write': (a) => {
        const h = rid(a);
        const data = fromBase64((a as { data: string }).data);
        if (o.stallAt !== undefined && h.at >= o.stallAt) return 0;
        h.out!.push(data);
        h.at += data.length;
        return data.length;
      },
      'plugin:resources|close': (a) => {
        const h = rid(a);
        if (h.out) {
          const all = new Uint8Array(h.at);
          let at = 0;
          for (const piece of h.out) {
            all.set(piece, at);
            at += piece.length;
          }
          files.set(h.path, all);
        }
        open.delete((a as { rid: number }).rid);
        return null;
      },
    };
    for (const name of o.refuse ?? [])
      handlers[`plugin:fs|${name}`] = () => {
        throw `Command ${name} not allowed by ACL`;
      };
    const bridge = createFakeBridge(handlers as Record<string, (p: unknown) => unknown>);
    setBridgeTransport(bridge);
    return { bridge, files, open };
  }

  const same = (a: Uint8Array | undefined, b: Uint8Array) =>
    a !== undefined && a.length === b.length && a.every((v, i) => v === b[i]);

  const pieces = (bridge: { calls: { command: string }[] }, command: string) =>
    bridge.calls.filter((c) => c.command === command).length;

  it('writes and reads above a piece in pieces, whole below, and closes what it opened', async () => {
    const { bridge, files, open } = fsBridge();
    const store = appDataStore('project-library', { pieceBytes: 4 * KiB });
    const data = big(9 * KiB + 5);
    await store.writeFile('x/sample-0-1.wav', data);
    expect(pieces(bridge, 'plugin:fs|write')).toBe(3);
    expect(same(files.get('project-library/x/sample-0-1.wav'), data)).toBe(true);
    expect(same(await store.readFile('x/sample-0-1.wav'), data)).toBe(true);
    expect(pieces(bridge, 'plugin:fs|read')).toBe(3);
    await store.writeFile('small', big(4 * KiB));
    await store.readFile('small');
    expect(pieces(bridge, 'plugin:fs|write_file')).toBe(1);
    expect(pieces(bridge, 'plugin:fs|read_file')).toBe(1);
    expect(open.size).toBe(0);
  });

  it('sends a 4 MiB piece in calls the bridge takes (base64 of a whole piece is over its limit)', async () => {
    const { bridge, files } = fsBridge();
    const data = big(5 * 1024 * KiB + 3);
    await appDataStore('project-library').writeFile('y/sample-0-1.wav', data);
    const writes = bridge.calls.filter((c) => c.command === 'plugin:fs|write');
    expect(writes).toHaveLength(6);
    for (const w of writes)
      expect(fromBase64((w.payload as { data: string }).data).length).toBeLessThanOrEqual(
        WRITE_PIECE,
      );
    expect(same(files.get('project-library/y/sample-0-1.wav'), data)).toBe(true);
  });

  it('fails a short read and a write that makes no progress, naming the place', async () => {
    const short = fsBridge({ shortBy: 10 });
    short.files.set('sample-packs/a.wav', big(5 * KiB));
    const packs = () => appDataStore('sample-packs', { pieceBytes: KiB });
    await expect(packs().readFile('a.wav')).rejects.toThrow(
      `Short read: expected ${5 * KiB} bytes, got ${5 * KiB - 10} (sample-packs/a.wav)`,
    );
    expect(short.open.size).toBe(0);
    const stall = fsBridge({ stallAt: 4 * KiB });
    await expect(packs().writeFile('b.wav', big(6 * KiB))).rejects.toThrow(
      `Zero-byte write at offset ${4 * KiB} (sample-packs/b.wav)`,
    );
    expect(stall.open.size).toBe(0);
  });

  it('falls back to whole files when the shell refuses open or stat, logging once', async () => {
    for (const refuse of [['open'], ['stat']]) {
      const { files } = fsBridge({ refuse });
      const before = sessionLog.count;
      const store = appDataStore('project-drafts', { pieceBytes: KiB });
      const data = big(5 * KiB);
      await store.writeFile('d.tar', data);
      expect(same(files.get('project-drafts/d.tar'), data)).toBe(true);
      expect(same(await store.readFile('d.tar'), data)).toBe(true);
      const lines = sessionLog
        .entries()
        .slice(before)
        .map((e) => e.message)
        .filter((m) => m.startsWith('[BulkFileIO]'));
      // The write only opens; the read stops at the first refusal.
      expect(lines).toEqual(
        refuse[0] === 'open'
          ? [
              `[BulkFileIO] fs.open refused; using whole-file IO instead: Command open not allowed by ACL`,
              `[BulkFileIO] fs.open refused; using whole-file IO instead: Command open not allowed by ACL`,
            ]
          : [
              `[BulkFileIO] fs.stat refused; using whole-file IO instead: Command stat not allowed by ACL`,
            ],
      );
    }
  });

  it('refuses names that leave the folder before anything is called', async () => {
    const { bridge } = fsBridge();
    const store = appDataStore('project-library');
    for (const name of ['../x', 'a/../../b', '/etc/passwd', 'a//b', '.', 'a\\b'])
      await expect(store.remove(name, { recursive: true })).rejects.toBeInstanceOf(FolderNameError);
    expect(bridge.calls).toEqual([]);
  });
});
