// Test page script of the project stores' end-to-end flow: the page's own store instances
// (folders in the application data folder, the real library for the bin), driven from the test.
import { sha256Hex as digest } from '../../src/platform/hash';
import { projectBin, projectLibrary } from '../../src/projects/services';

/** Bytes the test can rebuild on its side: a pattern that differs per seed and position. */
export function patternBytes(length: number, seed: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * 131 + seed * 17 + (i >> 12)) & 255;
  return out;
}

const api = {
  /** Adds a project whose samples have the given sizes; the stored id and folder. */
  async add(name: string, tarBytes: number[], sampleSizes: number[]) {
    const saved = await projectLibrary.add({
      name,
      tags: [],
      groups: [],
      tarData: new Uint8Array(tarBytes),
      samples: sampleSizes.map((size, i) => ({
        soundId: i + 1,
        wavData: patternBytes(size, i + 1),
      })),
    });
    return { id: saved.id, dataDir: saved.dataDir ?? null };
  },
  /** The record read back: each sample's length and digest, or null when it is gone. */
  async read(id: string) {
    const r = await projectLibrary.get(id);
    if (!r) return null;
    return {
      name: r.name,
      tar: Array.from(r.tarData),
      samples: await Promise.all(
        r.samples.map(async (s) => ({ length: s.wavData.length, digest: await digest(s.wavData) })),
      ),
    };
  },
  expected: async (sizes: number[]) =>
    Promise.all(
      sizes.map(async (size, i) => ({
        length: size,
        digest: await digest(patternBytes(size, i + 1)),
      })),
    ),
  moveToBin: (id: string) => projectBin.moveToBin([id]),

  /** Makes the samples a benchmark saves, so making them is not timed. */
  prepare(sizes: number[]) {
    prepared = sizes.map((size, i) => ({ soundId: i + 1, wavData: patternBytes(size, i + 1) }));
  },
  async savePrepared(name: string) {
    const saved = await projectLibrary.add(
      { name, tags: [], groups: [], tarData: new Uint8Array([1]), samples: prepared },
      { logEvent: false },
    );
    return saved.id;
  },
  /** The bytes of every sample read back. */
  async readBack(id: string) {
    const r = await projectLibrary.get(id);
    return r ? r.samples.reduce((n, s) => n + s.wavData.length, 0) : 0;
  },
  remove: (id: string) => projectLibrary.delete(id),
};

let prepared: { soundId: number; wavData: Uint8Array }[] = [];

(window as unknown as { projectStoresTest: typeof api }).projectStoresTest = api;
