// @vitest-environment node
// Save as Pack: a pack is kept only with samples in it, and a pack that cannot be removed is named.
import { describe, expect, it } from 'vitest';
import { readTngeSettings } from '../../audio/samplerWav';
import { parseWavHeader } from '../../audio/wav';
import type { SoundMetadata } from '../../sampler/metadata';
import { defaultPackName, packWav, saveSamplesAsPack, type SavePackDeps } from './savePack';

function store(over: Partial<SavePackDeps> = {}) {
  const packs = new Map<string, string[]>();
  let next = 0;
  const deps: SavePackDeps = {
    create: async (name) => {
      const id = `p${++next}`;
      packs.set(id, []);
      void name;
      return id;
    },
    append: async (id, e) => void packs.get(id)!.push(`${e.slot}:${e.name}:${e.sourceLabel}`),
    remove: async (id) => void packs.delete(id),
    read: async () => new Uint8Array(8),
    settings: async () => ({ channels: 1, samplerate: 46_875, format: 's16' }),
    progress: () => {},
    cancelled: () => false,
    uuid: () => 'u',
    log: () => {},
    ...over,
  };
  return { packs, deps };
}

const picked = [
  { slot: 9, name: 'Hat' },
  { slot: 2, name: '' },
];

describe('saving as a pack', () => {
  it('fills the pack in slot order and names nameless samples by slot', async () => {
    const { packs, deps } = store();
    const out = await saveSamplesAsPack(picked, { name: 'Kit', description: '' }, deps);
    expect(out).toMatchObject({ kind: 'saved', count: 2, message: '2 samples saved to "Kit".' });
    expect([...packs.values()]).toEqual([['2:sample_2:slot 2', '9:Hat:slot 9']]);
  });

  it.each([
    [
      'every read fails',
      { read: () => Promise.reject(new Error('Timed out')) },
      { kind: 'failed', message: 'Timed out' },
      0,
    ],
    [
      'settings never read in full',
      { settings: async () => null },
      { kind: 'failed', message: "Couldn't read slot 2's settings. Try again." },
      0,
    ],
    [
      'the partial pack cannot be removed',
      {
        read: () => Promise.reject(new Error('x')),
        remove: () => Promise.reject(new Error('busy')),
      },
      {
        kind: 'failed',
        title: 'Couldn’t clean up partial pack',
        message:
          'The half-built pack “Kit” is still on disk. You can manually delete it from the Sample Packs list.',
      },
      1,
    ],
    ['cancelled at once', { cancelled: () => true }, { kind: 'cancelled' }, 0],
  ] as [string, Partial<SavePackDeps>, object, number][])(
    'cleans up when %s',
    async (_, over, expected, left) => {
      const { packs, deps } = store(over);
      expect(await saveSamplesAsPack(picked, { name: 'Kit', description: '' }, deps)).toMatchObject(
        expected,
      );
      expect(packs.size).toBe(left);
    },
  );

  it('carries the settings left over as the sampler record, else writes a plain WAV', () => {
    const pcm = new Uint8Array([1, 0, 2, 0]);
    const base: SoundMetadata = {
      channels: 2,
      samplerate: 32_000,
      format: 's16',
      crc: 5,
      name: 'x',
    };
    const plain = packWav(pcm, base).wav;
    expect(plain.length).toBe(44 + 4);
    expect(parseWavHeader(plain)).toMatchObject({ sampleRate: 32_000, channels: 2 });
    const rich = packWav(pcm, {
      ...base,
      'sound.pitch': 3,
      'sound.rootnote': 64,
      'sound.loopend': 9,
    }).wav;
    expect(readTngeSettings(rich)).toEqual({ 'sound.pitch': 3, 'sound.rootnote': 64 });
  });

  it('names a new pack by the local time', () => {
    expect(defaultPackName(new Date(2026, 0, 5, 7, 3))).toBe('Pack 2026-01-05 07:03');
  });
});
