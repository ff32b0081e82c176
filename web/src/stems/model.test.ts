// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { writePcmWav } from '../audio/wav';
import { combinedPeaks, createLivePeaks, laneSpans, showsLiveLanes } from './livePeaks';
import { failureReason, memoryBucket, packFailureReason, readModelStatus } from './model';
import {
  bytesReader,
  convertStem,
  decodeStem,
  mixInstrumental,
  readStemWav,
  stemThumbnail,
  type PieceReader,
} from './stemWav';

describe('failure reasons of a split', () => {
  it.each([
    ['low_memory', 'anything', 'separating', 'low_memory'],
    [undefined, 'cancelled', 'separating', 'cancelled'],
    [undefined, 'The split was cancelled', 'separating', 'cancelled'],
    [undefined, 'Source does not exist', 'preparing', 'io'],
    [undefined, 'Permission denied', 'preparing', 'io'],
    [undefined, 'There is not enough free memory to split', 'separating', 'low_memory'],
    [undefined, 'Failed to allocate memory for the model', 'separating', 'low_memory'],
    [undefined, 'cannot be out of memoryless', 'separating', 'unknown'],
    [undefined, 'stopped', 'interrupted', 'interrupted'],
    [undefined, 'No splitter pack is installed', 'preparing', 'model_missing'],
    [undefined, 'The model check failed', 'preparing', 'model_missing'],
    [undefined, 'Could not decode the file', 'preparing', 'decode_failed'],
    [undefined, 'odd', 'decoding', 'decode_failed'],
    [undefined, 'The disk is full', 'writing', 'io'],
    [undefined, 'Failed to move the stems', 'writing', 'io'],
    [undefined, 'Something else', 'separating', 'unknown'],
  ])('code %s, "%s" at %s → %s', (code, message, stage, reason) => {
    expect(failureReason(code, message, stage)).toBe(reason);
  });
});

describe('failure reasons of a pack import or removal', () => {
  it.each([
    ['This is a Demucs v3 model', 'unsupported_v3'],
    ['Not a recognised splitter pack', 'unrecognised'],
    ['The pack is incomplete', 'corrupt'],
    ['Not enough disk space', 'disk_space'],
    ['A download is in progress', 'busy'],
    ['Wait for the split to finish', 'busy'],
    ['The old pack could not be restored', 'io'],
    ['Nope', 'other'],
  ])('"%s" → %s', (message, reason) => {
    expect(packFailureReason(message)).toBe(reason);
  });
});

describe('the memory bucket', () => {
  const GiB = 1024 ** 3;
  it.each([
    [null, undefined],
    [4 * GiB, 'le4'],
    [4.8 * GiB, '6'],
    [8 * GiB, '8'],
    [10 * GiB, 'ge12'],
  ])('%s bytes → %s', (bytes, bucket) => expect(memoryBucket(bytes)).toBe(bucket));
});

describe('the model status reply', () => {
  it('reads unknown states as corrupt and refuses what is not a status', () => {
    const s = readModelStatus({
      models: [{ name: 'a', state: 'weird' }, { state: 'present' }, 'x'],
      sidecar_available: 1,
    });
    expect(s.models.map((m) => [m.name, m.state])).toEqual([['a', 'corrupt']]);
    expect(s.sidecar_available).toBe(false);
    expect(() => readModelStatus([])).toThrow();
  });
});

describe('live peaks', () => {
  it('writes clamped pairs from the start column, grows no further than a second past the end', () => {
    const p = createLivePeaks();
    p.reset('job', 1);
    const before = p.get();
    p.apply({ job_id: 'other', from_s: 0, to_s: 1, peaks: { drums: [-1, 1] } });
    expect(p.get()).toBe(before);
    p.apply({ job_id: 'job', from_s: 0.1, to_s: 0.14, peaks: { drums: [-2, 2, NaN, 0.5, 0.3] } });
    const s = p.get();
    expect(s).not.toBe(before);
    expect(Array.from(s.lanes.drums.slice(10, 14))).toEqual([-1, 1, 0, 0.5]);
    expect(Number.isNaN(s.lanes.drums[14])).toBe(true);
    expect(s).toMatchObject({ columns: 7, coveredSeconds: 0.14, received: true });
    // From 1.9 s only up to column 99 (two seconds) is written.
    p.apply({ job_id: 'job', from_s: 1.9, to_s: 3, peaks: { bass: Array(40).fill(0.1) } });
    expect(p.get().lanes.bass.length).toBe(200);
    expect(p.get().columns).toBe(100);
    expect(p.get().coveredSeconds).toBe(1);
  });

  it.each([
    [
      'peaks arrived',
      { durationSeconds: 60, model: 'htdemucs-4s', received: true, position: 0.9 },
      true,
    ],
    [
      'no peaks yet',
      { durationSeconds: 60, model: 'htdemucs-4s', received: false, position: 0 },
      false,
    ],
    [
      'length unknown',
      { durationSeconds: null, model: 'htdemucs-4s', received: true, position: 0.5 },
      false,
    ],
    [
      'six stems',
      { durationSeconds: 60, model: 'htdemucs-6s', received: true, position: 0.5 },
      false,
    ],
    [
      'onnx pack waits',
      { durationSeconds: 60, model: 'htdemucs-4s-onnx', received: false, position: 0.29 },
      true,
    ],
    [
      'onnx pack gives up',
      { durationSeconds: 60, model: 'htdemucs-4s-onnx', received: false, position: 0.3 },
      false,
    ],
  ])('lanes or sweep: %s', (_name, o, lanes) => {
    expect(showsLiveLanes(o)).toBe(lanes);
  });

  it('draws each pixel as the span of its columns up to those received, and sums the lanes', () => {
    const p = createLivePeaks();
    p.reset('job', 0.2); // ten columns
    p.apply({
      job_id: 'job',
      from_s: 0,
      to_s: 0.12,
      peaks: {
        drums: [-0.1, 0.2, -0.5, 0.1, 0, 0.3, -0.2, 0.2, -0.9, 0.9, 0.1, 0.4],
        bass: [-0.4, 0.3, 0, 0, 0, 0, 0, 0, -0.8, 0.1],
      },
    });
    const s = p.get();
    // Five pixels of two columns; the sixth column is received, the rest is not.
    const spans = Array.from(laneSpans(s.lanes.drums, s.columns, 5));
    expect(spans.slice(0, 6).map((v) => +v.toFixed(3))).toEqual([-0.5, 0.2, -0.2, 0.3, -0.9, 0.9]);
    expect(spans.slice(6).every(Number.isNaN)).toBe(true);
    // More pixels than columns repeat a column; none received draws nothing.
    expect(
      Array.from(laneSpans(s.lanes.drums, 1, 20).slice(0, 4)).map((v) => +v.toFixed(2)),
    ).toEqual([-0.1, 0.2, -0.1, 0.2]);
    expect(laneSpans(s.lanes.vocals, s.columns, 5).every(Number.isNaN)).toBe(true);

    const combined = Array.from(combinedPeaks(s, 5));
    expect(combined[0]).toBeCloseTo(Math.hypot(0.5, 0.4));
    expect(combined[2]).toBe(1); // √(0.9² + 0.8²) is held at 1
    expect(Number.isNaN(combined[3])).toBe(true);
  });
});

function pcm(bits: 16 | 24, values: number[][]): Uint8Array {
  const frames = values[0].length;
  return writePcmWav(
    { sampleRate: 44100, frameCount: frames, channels: values.map((v) => Float32Array.from(v)) },
    bits,
  );
}

function float32(values: number[]): Uint8Array {
  const b = new Uint8Array(44 + values.length * 4);
  const v = new DataView(b.buffer);
  b.set(new TextEncoder().encode('RIFF'), 0);
  v.setUint32(4, 36 + values.length * 4, true);
  b.set(new TextEncoder().encode('WAVEfmt '), 8);
  v.setUint32(16, 16, true);
  v.setUint16(20, 3, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, 44100, true);
  v.setUint16(34, 32, true);
  b.set(new TextEncoder().encode('data'), 36);
  v.setUint32(40, values.length * 4, true);
  values.forEach((x, i) => v.setFloat32(44 + i * 4, x, true));
  return b;
}

describe('stem WAV files', () => {
  it.each([
    ['a short file', new Uint8Array(20), 'Not a WAV file'],
    ['another format', Object.assign(pcm(16, [[0, 0]]), { 0: 0x58 }), 'Not a WAV file'],
    [
      '8-bit audio',
      (() => {
        const b = pcm(16, [[0, 0, 0, 0]]);
        b[34] = 8;
        return b;
      })(),
      'Unsupported WAV format (tag 1, 8-bit)',
    ],
  ])('refuses %s', (_n, bytes, message) => {
    expect(() => readStemWav(bytes)).toThrow(message);
  });

  it('keeps a file of the right depth byte for byte and re-encodes others, clamped', async () => {
    const same = pcm(16, [[0.5, -0.5]]);
    expect(await convertStem(bytesReader(same), 16)).toBe(same);
    const out = await convertStem(bytesReader(float32([2, -0.5])), 24);
    const a = readStemWav(out);
    expect(a.bits).toBe(24);
    expect(out.length).toBe(44 + 6);
    expect(Array.from(out.slice(44, 47))).toEqual([0xff, 0xff, 0x7f]);
    expect(a.channels[0][1]).toBeCloseTo(-0.5, 5);
  });

  const stems = (list: { key: string; bytes: Uint8Array }[]) =>
    list.map((s) => ({ key: s.key, open: async () => bytesReader(s.bytes) }));

  it('sums every stem but vocals over the longest stem', async () => {
    const out = await mixInstrumental(
      stems([
        { key: 'drums', bytes: pcm(24, [[0.25, 0.25, 0.25]]) },
        { key: 'vocals', bytes: pcm(24, [[0.5, 0.5, 0.5]]) },
        { key: 'guitar', bytes: pcm(24, [[0.25]]) },
        { key: 'piano', bytes: pcm(24, [[0.125, 0.125]]) },
      ]),
      24,
    );
    const a = readStemWav(out);
    expect(Array.from(a.channels[0]).map((x) => Number(x.toFixed(4)))).toEqual([
      0.625, 0.375, 0.25,
    ]);
    await expect(
      mixInstrumental(stems([{ key: 'vocals', bytes: pcm(16, [[0]]) }]), 16),
    ).rejects.toThrow('Nothing to mix');
    await expect(
      mixInstrumental(
        stems([
          { key: 'drums', bytes: pcm(16, [[0]]) },
          { key: 'bass', bytes: pcm(16, [[0], [0]]) },
        ]),
        16,
      ),
    ).rejects.toThrow('Stems disagree on sample rate or channel count');
  });
});

/** A reader that hands out at most `piece` bytes a call, counting what it handed and closes. */
function pieces(bytes: Uint8Array, piece: number) {
  let at = 0;
  const seen = { largest: 0, closed: 0 };
  const reader: PieceReader = {
    size: bytes.length,
    read: async (max) => {
      const part = bytes.slice(at, Math.min(bytes.length, at + Math.min(max, piece)));
      at += part.length;
      seen.largest = Math.max(seen.largest, part.length);
      return part;
    },
    close: async () => void seen.closed++,
  };
  return { reader, seen };
}

describe('stems read a block at a time', () => {
  // Long enough for several blocks, with a ramp so every block differs.
  const frames = 40_003;
  const ramp = (i: number) => Math.sin(i / 1000) * 0.9;
  const left = Float32Array.from({ length: frames }, (_, i) => ramp(i));
  const right = Float32Array.from({ length: frames }, (_, i) => -ramp(i) / 2);
  const floatStereo = (() => {
    const b = new Uint8Array(44 + frames * 8);
    b.set(float32([]).subarray(0, 44));
    const v = new DataView(b.buffer);
    v.setUint16(22, 2, true);
    v.setUint32(4, 36 + frames * 8, true);
    v.setUint32(40, frames * 8, true);
    for (let i = 0; i < frames; i++) {
      v.setFloat32(44 + i * 8, left[i], true);
      v.setFloat32(48 + i * 8, right[i], true);
    }
    return b;
  })();

  it('converts, sums and decodes in odd-sized pieces exactly as from the whole file', async () => {
    const whole = readStemWav(floatStereo);
    const a = pieces(floatStereo, 4093);
    const converted = await convertStem(a.reader, 16);
    expect(converted).toEqual(await convertStem(bytesReader(floatStereo), 16).then((x) => x));
    expect(readStemWav(converted).frameCount).toBe(frames);
    expect(a.seen.largest).toBeLessThanOrEqual(4093);
    expect(a.seen.closed).toBe(1);

    const b = pieces(floatStereo, 777);
    const c = pieces(pcm(16, [[0.5], [0.25]]), 5);
    const mixed = readStemWav(
      await mixInstrumental(
        [
          { key: 'drums', open: async () => b.reader },
          { key: 'bass', open: async () => c.reader },
        ],
        24,
      ),
    );
    expect(mixed.frameCount).toBe(frames);
    expect(mixed.channels[0][0]).toBeCloseTo(whole.channels[0][0] + 0.5, 4);
    expect(mixed.channels[1][frames - 1]).toBeCloseTo(whole.channels[1][frames - 1], 4);
    expect([b.seen.closed, c.seen.closed]).toEqual([1, 1]);

    const made: Float32Array[] = [];
    const buffer = await decodeStem(pieces(floatStereo, 1000).reader, {
      createBuffer: (n, length, sampleRate) => {
        for (let i = 0; i < n; i++) made.push(new Float32Array(length));
        return {
          sampleRate,
          length,
          numberOfChannels: n,
          copyToChannel: (src: Float32Array, c: number, at: number) => made[c].set(src, at),
        } as unknown as AudioBuffer;
      },
    });
    expect(buffer.length).toBe(frames);
    expect(made[0]).toEqual(whole.channels[0]);
    expect(made[1]).toEqual(whole.channels[1]);
  });

  it('draws a thumbnail from the bytes: the min and max of every channel per column', async () => {
    const thumb = await stemThumbnail(async () => pieces(floatStereo, 999).reader, 10);
    const span = frames / 10;
    for (let col = 0; col < 10; col++) {
      const from = Math.floor(col * span);
      const to = Math.floor((col + 1) * span);
      let lo = 0;
      let hi = 0;
      for (let i = from; i < to; i++) {
        lo = Math.min(lo, left[i], right[i]);
        hi = Math.max(hi, left[i], right[i]);
      }
      expect(thumb[col * 2]).toBeCloseTo(lo, 6);
      expect(thumb[col * 2 + 1]).toBeCloseTo(hi, 6);
    }
  });

  it('spreads a file shorter than the columns over all of them', async () => {
    const thumb = await stemThumbnail(async () => bytesReader(pcm(16, [[0.5, -0.25, 0.25]])), 6);
    expect(Array.from(thumb)).toEqual([0, 0.5, 0, 0.5, -0.25, 0, -0.25, 0, 0, 0.25, 0, 0.25]);
  });

  it.each([
    ['8-bit', 8, [0, 255], [-1, 127 / 128]],
    ['32-bit', 32, [-(2 ** 31), 2 ** 30], [-1, 0.5]],
  ])('draws %s PCM, which the stricter readers refuse', async (_n, bits, raw, want) => {
    const width = bits / 8;
    const b = pcm(16, [[0, 0]]);
    const out = new Uint8Array(44 + 2 * width);
    out.set(b.subarray(0, 44));
    const v = new DataView(out.buffer);
    v.setUint16(34, bits, true);
    v.setUint32(40, 2 * width, true);
    if (bits === 8) raw.forEach((x, i) => (out[44 + i] = x));
    else raw.forEach((x, i) => v.setInt32(44 + i * 4, x, true));
    const thumb = await stemThumbnail(async () => bytesReader(out), 2);
    expect([thumb[0], thumb[3]]).toEqual([want[0], want[1]]);
    await expect(convertStem(bytesReader(out), 16)).rejects.toThrow('Unsupported WAV format');
  });

  it.each([
    ['a missing file', async () => Promise.reject(new Error('gone'))],
    ['a file that is not a WAV', async () => bytesReader(new Uint8Array(100))],
    [
      'a file cut short as it is read',
      async () => {
        const { reader } = pieces(floatStereo, 4096);
        let n = 0;
        return {
          ...reader,
          read: async (max: number) => (++n > 3 ? new Uint8Array(0) : reader.read(max)),
        };
      },
    ],
  ])('gives flat pairs for %s', async (_n, open) => {
    expect(Array.from(await stemThumbnail(open as () => Promise<PieceReader>, 4))).toEqual(
      new Array(8).fill(0),
    );
  });
});
