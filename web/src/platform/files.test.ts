import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport } from './bridge';
import { exportFile, saveFileCopy } from './files';
import { WRITE_PIECE } from './native';
import { createFakeBridge } from '../../test-support/fakeBridge';

afterEach(() => {
  setBridgeTransport(null);
  vi.restoreAllMocks();
});

const zip = [{ name: 'ZIP Archives', extensions: ['zip'] }];

describe('exportFile', () => {
  it('asks where to save, writes there, and reports cancel', async () => {
    const bridge = createFakeBridge({
      'plugin:dialog|save': () => '/home/u/Downloads/x.zip',
      'plugin:fs|write_file': () => null,
    });
    setBridgeTransport(bridge);
    const data = new Uint8Array([1, 2, 3]);
    await expect(exportFile(data, 'x.zip', zip, { title: 'Export' })).resolves.toEqual({
      result: 'saved',
      path: '/home/u/Downloads/x.zip',
    });
    expect(bridge.calls[0].payload).toEqual({
      options: { filters: zip, title: 'Export', defaultPath: 'x.zip' },
    });
    // The bytes are the raw body, the path beside them.
    expect(bridge.calls[1].payload).toEqual(data);
    expect(bridge.calls[1].args).toMatchObject({ path: '/home/u/Downloads/x.zip' });
    bridge.handle('plugin:dialog|save', () => null);
    await expect(exportFile(data, 'x.zip', zip, { title: 'Export' })).resolves.toEqual({
      result: 'cancelled',
    });
  });

  it('writes a file larger than one bridge call in pieces through an open handle', async () => {
    const pieces: Uint8Array[] = [];
    const bridge = createFakeBridge({
      'plugin:dialog|save': () => '/home/u/Downloads/big.zip',
      'plugin:fs|open': () => 7,
      'plugin:fs|write': (p, args) => {
        // The bytes are the raw body; the handle travels beside them.
        expect((args as { rid: number }).rid).toBe(7);
        pieces.push((p as Uint8Array).slice());
        return pieces.at(-1)!.length;
      },
      'plugin:resources|close': () => null,
    });
    setBridgeTransport(bridge);
    const data = new Uint8Array(2 * WRITE_PIECE + 5).map((_, i) => i % 251);
    await expect(exportFile(data, 'big.zip', zip, { title: 'Export' })).resolves.toEqual({
      result: 'saved',
      path: '/home/u/Downloads/big.zip',
    });
    expect(bridge.calls.map((c) => c.command)).toEqual([
      'plugin:dialog|save',
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:resources|close',
    ]);
    expect(bridge.calls[1].payload).toEqual({
      path: '/home/u/Downloads/big.zip',
      options: { write: true, truncate: true, create: true },
    });
    expect(pieces.map((p) => p.length)).toEqual([WRITE_PIECE, WRITE_PIECE, 5]);
    const joined = new Uint8Array(data.length);
    pieces.reduce((at, p) => (joined.set(p, at), at + p.length), 0);
    // Compared by hand: a deep equality over megabytes takes minutes.
    expect(joined.every((b, i) => b === data[i])).toBe(true);
  });

  it('downloads when the host has no save dialog, but not when the dialog fails', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    const bridge = createFakeBridge();
    setBridgeTransport(bridge);
    await expect(exportFile(new Uint8Array(1), 'a.zip', zip, { title: 'T' })).resolves.toEqual({
      result: 'downloaded',
    });
    expect(click).toHaveBeenCalledTimes(1);
    bridge.handle('plugin:dialog|save', () => {
      throw 'the portal is gone';
    });
    await expect(saveFileCopy(new Uint8Array(1), 'a.zip', zip, 'T')).rejects.toThrow(
      "Couldn't save a.zip. Check the location has space and can be saved to, then try again.",
    );
  });
});
