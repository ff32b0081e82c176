// @vitest-environment node
// The folder store's file IO over a stand-in for the fs plugin (in Node: the test moves
// megabytes).
import { afterEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from './bridge';
import { appDataStore, FolderNameError } from './files';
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

  /**
   * The fs plugin's file commands over a map of paths to bytes, with hooks to misbehave. Bytes
   * come as raw bodies, their arguments beside them; a durable write reaches its file only when
   * committed.
   */
  function fsBridge(
    o: { shortBy?: number; stallAt?: number; refuse?: string[]; isNative?: boolean } = {},
  ) {
    const files = new Map<string, Uint8Array>();
    const open = new Map<
      number,
      { path: string; at: number; out?: Uint8Array[]; durable?: boolean }
    >();
    let next = 1;
    type Named = { path: string; rid: number; len: number; options: Record<string, unknown> };
    const named = (payload: unknown, args: unknown) =>
      ((payload instanceof Uint8Array ? args : payload) ?? {}) as Named;
    const rid = (a: Named) => open.get(a.rid)!;
    const joined = (pieces: Uint8Array[], size: number) => {
      const all = new Uint8Array(size);
      pieces.reduce((at, piece) => (all.set(piece, at), at + piece.length), 0);
      return all;
    };
    const handlers: Record<string, (payload: unknown, args?: unknown) => unknown> = {
      'plugin:fs|stat': (a) => {
        const path = named(a, undefined).path;
        const f = files.get(path);
        if (!f) throw `failed to stat at path: ${path} with error: No such file (os error 2)`;
        return { size: f.length, isFile: true, isDirectory: false };
      },
      'plugin:fs|read_file': (a) => files.get(named(a, undefined).path)!.slice(),
      'plugin:fs|write_file': (payload, args) => {
        if (!(payload instanceof Uint8Array)) throw 'write_file takes its bytes as the raw body';
        files.set(named(payload, args).path, payload.slice());
        return null;
      },
      'plugin:fs|open': (a) => {
        const { path, options } = named(a, undefined);
        open.set(next, {
          path,
          at: 0,
          out: options.write ? [] : undefined,
          durable: options.durable === true,
        });
        return next++;
      },
      'plugin:fs|read': (a) => {
        const args = named(a, undefined);
        const h = rid(args);
        const f = files.get(h.path)!;
        const end = Math.min(f.length - (o.shortBy ?? 0), h.at + args.len);
        const piece = f.slice(h.at, Math.max(h.at, end));
        h.at += piece.length;
        return piece;
      },
      'plugin:fs|write': (payload, args) => {
        if (!(payload instanceof Uint8Array)) throw 'write takes its bytes as the raw body';
        const h = rid(named(payload, args));
        if (o.stallAt !== undefined && h.at >= o.stallAt) return 0;
        h.out!.push(payload.slice());
        h.at += payload.length;
        return payload.length;
      },
      'plugin:fs|commit': (a) => {
        const args = named(a, undefined);
        const h = rid(args);
        if (!h.durable) throw 'not a durable write in progress';
        files.set(h.path, joined(h.out!, h.at));
        open.delete(args.rid);
        return null;
      },
      'plugin:resources|close': (a) => {
        const args = named(a, undefined);
        const h = rid(args);
        // A durable write closed without its commit leaves the file as it was.
        if (h.out && !h.durable) files.set(h.path, joined(h.out, h.at));
        open.delete(args.rid);
        return null;
      },
    };
    for (const name of o.refuse ?? [])
      handlers[`plugin:fs|${name}`] = () => {
        throw `Command ${name} not allowed by ACL`;
      };
    const bridge = createFakeBridge(
      handlers as Record<string, (p: unknown, args?: unknown) => unknown>,
    );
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

  it('writes durably in 4 MiB raw pieces, committed once whole and dropped when a piece fails', async () => {
    const { bridge, files } = fsBridge();
    const data = big(5 * 1024 * KiB + 3);
    await appDataStore('project-library').writeFile('y/sample-0-1.wav', data);
    const calls = bridge.calls.map((c) => c.command);
    expect(calls).toEqual([
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:fs|commit',
    ]);
    expect(bridge.calls[0].payload).toMatchObject({
      options: { write: true, truncate: true, create: true, durable: true },
    });
    const writes = bridge.calls.filter((c) => c.command === 'plugin:fs|write');
    expect(writes.map((w) => (w.payload as Uint8Array).length)).toEqual([
      4 * 1024 * KiB,
      1024 * KiB + 3,
    ]);
    expect(writes.every((w) => typeof (w.args as { rid: unknown }).rid === 'number')).toBe(true);
    expect(same(files.get('project-library/y/sample-0-1.wav'), data)).toBe(true);

    // A small file is one durable raw write.
    await appDataStore('project-library').writeFile('y/.pending', big(10));
    expect(bridge.calls.at(-1)).toMatchObject({
      command: 'plugin:fs|write_file',
      args: { path: 'project-library/y/.pending', options: { durable: true } },
    });

    // A write that fails part-way leaves the file as it was.
    const stall = fsBridge({ stallAt: KiB });
    stall.files.set('sample-packs/b.wav', big(3));
    await expect(
      appDataStore('sample-packs', { pieceBytes: KiB }).writeFile('b.wav', big(3 * KiB)),
    ).rejects.toThrow('Zero-byte write');
    expect(same(stall.files.get('sample-packs/b.wav'), big(3))).toBe(true);
    expect(stall.open.size).toBe(0);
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
