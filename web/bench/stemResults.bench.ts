// The Stem Splitter's results view of a 15-minute, 4-stem split (32-bit float stems as the engine
// writes them, over 300 MB each): every thumbnail, auditioning one stem, the instrumental, one
// export and the save to the library, through the view's own reading code. Prints the peak
// resident size of the process while it runs; the target is at most 600 MB.
// Run: make bench (or, in web/, npm run bench).
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { open as openFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, bench, describe } from 'vitest';
import type { PieceReader } from '../src/platform/files';
import { StemsClient } from '../src/stems/client';
import {
  decodeStemForPlay,
  instrumentalWav,
  loadThumbnails,
  stemFile,
} from '../src/stems/resultAudio';

const SECONDS = 15 * 60;
const FRAMES = SECONDS * 44_100;
const KEYS = ['drums', 'bass', 'vocals', 'other'] as const;
const TARGET_MB = 600;
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

/** A float stereo stem, written a block at a time so making it costs no memory. */
function writeStem(path: string, hz: number): void {
  const block = 65_536;
  const bytes = new Uint8Array(block * 8);
  const v = new DataView(bytes.buffer);
  const fd = openSync(path, 'w');
  const header = new DataView(new ArrayBuffer(44));
  const text = (at: number, s: string) =>
    [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + FRAMES * 8, true);
  text(8, 'WAVEfmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 3, true);
  header.setUint16(22, 2, true);
  header.setUint32(24, 44_100, true);
  header.setUint32(28, 44_100 * 8, true);
  header.setUint16(32, 8, true);
  header.setUint16(34, 32, true);
  text(36, 'data');
  header.setUint32(40, FRAMES * 8, true);
  writeSync(fd, new Uint8Array(header.buffer));
  for (let at = 0; at < FRAMES; at += block) {
    const n = Math.min(block, FRAMES - at);
    for (let i = 0; i < n; i++) {
      const x = Math.sin(((at + i) * hz * 2 * Math.PI) / 44_100) * 0.5;
      v.setFloat32(i * 8, x, true);
      v.setFloat32(i * 8 + 4, -x, true);
    }
    writeSync(fd, bytes.subarray(0, n * 8));
  }
  closeSync(fd);
}

/** A file read in pieces as the desktop's file commands hand them out. */
async function nodePieces(path: string): Promise<PieceReader> {
  const h = await openFile(path, 'r');
  const size = (await h.stat()).size;
  let at = 0;
  return {
    size,
    read: async (max) => {
      const want = Math.min(max, 4 * 1024 * 1024, size - at);
      if (want <= 0) return new Uint8Array(0);
      const buf = new Uint8Array(want);
      const { bytesRead } = await h.read(buf, 0, want, at);
      at += bytesRead;
      return bytesRead === want ? buf : buf.subarray(0, bytesRead);
    },
    close: () => h.close(),
  };
}

const dir = mkdtempSync(join(tmpdir(), 'kestrin-stem-bench-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe(`results view of a ${SECONDS / 60}-minute, ${KEYS.length}-stem split`, () => {
  bench(
    'thumbnails, audition, instrumental, export, save to library',
    async () => {
      KEYS.forEach((k, i) => writeStem(join(dir, `${k}.wav`), 110 * (i + 1)));
      let ids = 0;
      const stored = new Map<string, string>();
      const client = new StemsClient({
        call: async () => null,
        listen: async () => () => {},
        packs: {
          list: async () => [],
          add: async ({ name }) => ({ id: `p${++ids}`, name, sampleSummaries: [] }),
          // The library keeps the bytes on disk; here they are only counted.
          appendSample: async (_pack, s) => {
            stored.set(`e${++ids}`, `${s.audioData.length}`);
            return { id: `e${ids}` };
          },
          getEntry: async () => null,
        },
        openFile: nodePieces,
        storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
        notify: () => {},
        hideNotices: () => {},
        track: () => {},
        log: () => {},
        uuid: () => `u${++ids}`,
        now: () => Date.now(),
        openPage: () => {},
        considerReview: () => {},
      });
      client.openRecent({
        jobId: 'bench',
        sourceName: 'Long Song',
        model: 'htdemucs-4s',
        durationSeconds: SECONDS,
        bitDepth: 24,
        completedAt: Date.now(),
        stems: KEYS.map((key) => ({ key, path: join(dir, `${key}.wav`) })),
      });
      const result = client.get().result!;

      const mb = (b: number) => Math.round(b / 1e6);
      const start = process.memoryUsage().rss;
      let peak = start;
      const sample = () => (peak = Math.max(peak, process.memoryUsage().rss));
      const sampler = setInterval(sample, 5);
      const phases: string[] = [];
      const phase = async (name: string, run: () => Promise<unknown>) => {
        const t = performance.now();
        const before = peak;
        peak = 0;
        await run();
        sample();
        phases.push(`${name} ${((performance.now() - t) / 1000).toFixed(1)} s, ${mb(peak)} MB`);
        peak = Math.max(peak, before);
      };
      try {
        await phase('thumbnails', () =>
          loadThumbnails(client, result, KEYS, {
            thumb: () => {},
            slow: () => {},
            live: () => true,
          }),
        );
        await phase('audition', async () => {
          const buffer = await decodeStemForPlay(client, result, 'vocals', {
            createBuffer: (n, length, sampleRate) => {
              const channels = Array.from({ length: n }, () => new Float32Array(length));
              return {
                length,
                sampleRate,
                numberOfChannels: n,
                copyToChannel: (src: Float32Array, c: number, at: number) =>
                  channels[c].set(src, at),
              } as unknown as AudioBuffer;
            },
          });
          return buffer.length;
        });
        await phase('instrumental', () => instrumentalWav(client, result, KEYS));
        await phase('export', () => stemFile(client, result, 'drums'));
        await phase('save to library', () => client.saveToLibrary());
      } finally {
        clearInterval(sampler);
      }
      if (stored.size !== KEYS.length) throw new Error('The save did not finish');
      console.log(
        `  peak resident ${mb(peak)} MB (at the start ${mb(start)} MB; target ${TARGET_MB} MB)\n  ${phases.join(' · ')}`,
      );
      if (mb(peak) > TARGET_MB) throw new Error(`Peak ${mb(peak)} MB is over ${TARGET_MB} MB`);
    },
    once,
  );
});
