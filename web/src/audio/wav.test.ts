// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { sessionLog } from '../platform/log';
import {
  asciiBytes,
  chunk,
  concat,
  encodeSamples,
  fmtChunk,
  le,
  riff,
  wav,
} from '../../test-support/audio/fixtures';
import {
  convertWavTo16Bit,
  downmixS16ToStereo,
  downmixToStereo,
  encodeWav16,
  encodeWavFromAudio,
  parseWavFile,
  parseWavHeader,
  readWav,
  readWavSamplerChunk,
  wavDataBytes,
  wavDurationFromHeader,
  writePcmWav,
  writeWav,
} from './wav';

const lines = () => sessionLog.entries().map((e) => e.message);
const samplesOf = (wavBytes: Uint8Array) => Array.from(new Int16Array(wavBytes.slice(44).buffer));

beforeEach(() => sessionLog.clear());

describe('the WAV header', () => {
  it('reads a plain PCM header', () => {
    const bytes = wav(new Uint8Array(6), { channels: 2, rate: 46875, bits: 24 });
    expect(parseWavHeader(bytes)).toEqual({
      audioFormat: 1,
      channels: 2,
      sampleRate: 46875,
      bitsPerSample: 24,
      dataStart: 44,
      dataEnd: 50,
      dataSize: 6,
      formatString: 's24',
      channelMask: 0,
    });
  });

  it.each([
    [{ format: 1, bits: 8 }, 'u8'],
    [{ format: 1, bits: 32 }, 's32'],
    [{ format: 3, bits: 64 }, 'f64'],
    [{ extensible: { mask: 63, subFormat: 3 }, bits: 32, channels: 6 }, 'f32'],
    [{ format: 7, bits: 8 }, 's8'],
  ])('names the sample form of %j %s', (fmt, name) => {
    expect(parseWavHeader(wav(new Uint8Array(4), fmt))?.formatString).toBe(name);
  });

  it('resolves the extensible form and keeps its speaker mask', () => {
    const h = parseWavHeader(
      wav(new Uint8Array(12), { channels: 6, bits: 16, extensible: { mask: 63, subFormat: 1 } }),
    );
    expect(h).toMatchObject({ audioFormat: 1, channelMask: 63, channels: 6 });
  });

  it.each([
    ['under 12 bytes', asciiBytes('RIFF\0\0\0\0WAV'), 'Too short for a RIFF/WAVE header'],
    ['an RF64 file', concat(asciiBytes('RF64'), le(0, 4), asciiBytes('WAVE')), 'Not a RIFF file'],
    [
      'a RIFF that is not WAVE',
      concat(asciiBytes('RIFF'), le(4, 4), asciiBytes('AVI ')),
      'Not a WAVE file',
    ],
    [
      'a cut fmt chunk',
      riff(chunk('fmt ', new Uint8Array(10)), chunk('data', new Uint8Array(2))),
      'Truncated fmt chunk',
    ],
    [
      'an extensible file of another sub-format',
      wav(new Uint8Array(4), {
        extensible: { mask: 3, subFormat: 1, guidSuffix: new Array(14).fill(0x11) },
      }),
      'WAVE_FORMAT_EXTENSIBLE rejected: subformat GUID suffix does not match canonical KSDATAFORMAT_SUBTYPE',
    ],
    ['no data chunk', riff(fmtChunk()), 'No data chunk found'],
    ['an empty data chunk', wav(new Uint8Array(0)), 'No data chunk found'],
  ])('refuses %s with one log line', (_name, bytes, line) => {
    expect(parseWavHeader(bytes)).toBeUndefined();
    expect(lines()).toEqual([`[parseWavHeader] ${line}`]);
  });

  it('takes integer PCM only in the strict form, and copies the data chunk cut at the end', () => {
    expect(parseWavFile(wav(encodeSamples('f32', [0.5]), { format: 3, bits: 32 }))).toBeUndefined();
    expect(lines()).toEqual(['[parseWavFile] Not PCM format (audioFormat = 3)']);
    const cut = riff(fmtChunk(), chunk('data', Uint8Array.from([1, 2, 3, 4]), 1000));
    expect(parseWavFile(cut)?.dataEnd).toBe(1044);
    expect(Array.from(wavDataBytes(cut)!)).toEqual([1, 2, 3, 4]);
  });
});

describe('converting every sample form to 16-bit', () => {
  it.each([
    ['u8', { bits: 8 }, [0, 128, 255], [-32768, 0, 32512]],
    ['s16', { bits: 16 }, [-32768, 0, 32767], [-32768, 0, 32767]],
    ['s24', { bits: 24 }, [-8388608, 384, 8388607, -385], [-32768, 2, 32767, -2]],
    ['s32', { bits: 32 }, [-2147483648, 98304, 2147483647], [-32768, 2, 32767]],
    ['f32', { format: 3, bits: 32 }, [1.5, -1.5, 0.5, NaN, Infinity], [32767, -32767, 16384, 0, 0]],
    ['f64', { format: 3, bits: 64 }, [0.25, -0.25, NaN], [8192, -8192, 0]],
  ] as const)('%s', (form, fmt, input, expected) => {
    const result = convertWavTo16Bit(wav(encodeSamples(form, [...input]), fmt))!;
    expect(result.sourceBitDepth).toBe(fmt.bits);
    expect(samplesOf(result.wav)).toEqual(expected);
  });

  it('reads the extensible PCM and float forms like the plain ones', () => {
    const pcm = wav(encodeSamples('s16', [100, -100]), {
      extensible: { mask: 3, subFormat: 1 },
      channels: 2,
    });
    const float = wav(encodeSamples('f32', [0.5, -0.5]), {
      extensible: { mask: 3, subFormat: 3 },
      channels: 2,
      bits: 32,
    });
    expect(samplesOf(convertWavTo16Bit(pcm)!.wav)).toEqual([100, -100]);
    expect(samplesOf(convertWavTo16Bit(float)!.wav)).toEqual([16384, -16383]);
  });

  it('returns the same 16-bit stereo samples under a fresh header, dropping other chunks', () => {
    const data = encodeSamples('s16', [1, -2, 3, -4]);
    const source = riff(
      chunk('junk', new Uint8Array(5)),
      fmtChunk({ channels: 2, rate: 32000 }),
      chunk('LIST', asciiBytes('INFOTNGE')),
      chunk('data', data),
      chunk('smpl', new Uint8Array(36)),
    );
    const out = convertWavTo16Bit(source)!;
    expect(out).toMatchObject({ sampleRate: 32000, channels: 2, sourceBitDepth: 16 });
    expect(out.wav).toEqual(encodeWav16(new Int16Array([1, -2, 3, -4]), 32000, 2));
  });

  it('gives nothing for an encoding it does not know', () => {
    expect(convertWavTo16Bit(wav(new Uint8Array(4), { format: 2, bits: 4 }))).toBeUndefined();
    expect(convertWavTo16Bit(wav(new Uint8Array(4), { format: 1, bits: 12 }))).toBeUndefined();
  });
});

describe('the downmix of more than two channels', () => {
  const frame = (...values: number[]) => new Int16Array(values);
  const a = 0.7071067811865476;
  /** Each side's mix with its gains scaled to sum to 1. */
  const mix = (pairs: [number, number][]) =>
    Math.round(pairs.reduce((s, [g, v]) => s + g * v, 0) / pairs.reduce((s, [g]) => s + g, 0));

  it('mixes 5.1 with mask 63 and without a mask alike, by speaker', () => {
    const input = frame(1000, 2000, 3000, 4000, 5000, 6000);
    const left = mix([
      [1, 1000],
      [a, 3000],
      [0.5, 4000],
      [a, 5000],
    ]);
    const right = mix([
      [1, 2000],
      [a, 3000],
      [0.5, 4000],
      [a, 6000],
    ]);
    expect(Array.from(downmixS16ToStereo(input, 6, 63))).toEqual([left, right]);
    expect(Array.from(downmixS16ToStereo(input, 6, 0))).toEqual([left, right]);
    expect(lines()).toEqual([
      '[downmixS16ToStereo] 6ch WAV with no channel mask — assuming 5.1 layout (ch3=LFE)',
    ]);
  });

  it('puts the centre of 5.1 with side speakers on both sides', () => {
    // FL FR FC LFE SL SR: the centre channel alone must reach left and right equally.
    const [left, right] = downmixS16ToStereo(frame(0, 0, 10000, 0, 0, 0), 6, 0x60f);
    expect(left).toBe(right);
    expect(left).toBe(
      mix([
        [1, 0],
        [a, 10000],
        [0.5, 0],
        [a, 0],
      ]),
    );
  });

  it('mixes both 7.1 layouts with the side or back pair into each side', () => {
    const input = frame(100, 200, 300, 400, 500, 600, 700, 800);
    const left = mix([
      [1, 100],
      [a, 300],
      [0.5, 400],
      [a, 500],
      [a, 700],
    ]);
    const right = mix([
      [1, 200],
      [a, 300],
      [0.5, 400],
      [a, 600],
      [a, 800],
    ]);
    for (const mask of [255, 1599, 0])
      expect(Array.from(downmixS16ToStereo(input, 8, mask))).toEqual([left, right]);
  });

  it('splits by parity without a mask or with one that names too few speakers', () => {
    expect(Array.from(downmixS16ToStereo(frame(10, 20, 30, 41), 4, 0))).toEqual([20, 31]);
    expect(Array.from(downmixS16ToStereo(frame(10, 20, 30, 41), 4, 3))).toEqual([20, 31]);
    expect(lines()).toEqual([
      '[downmixS16ToStereo] Channel mask 0x3 names fewer speakers than 4ch — using parity-split fallback',
    ]);
  });

  it('never clips a mix of full-scale channels', () => {
    const loud = frame(32767, 32767, 32767, 32767, 32767, 32767);
    expect(Array.from(downmixS16ToStereo(loud, 6, 63))).toEqual([32767, 32767]);
    const opposed = frame(32767, -32768, 32767, 32767, -32768, 32767);
    const [left, right] = downmixS16ToStereo(opposed, 6, 63);
    expect(Math.abs(left)).toBeLessThanOrEqual(32767);
    expect(Math.abs(right)).toBeLessThan(32767);
  });

  it('folds a 6-channel float file to a 16-bit stereo WAV, and planar audio alike', () => {
    const out = convertWavTo16Bit(
      wav(encodeSamples('f32', [0.1, 0.2, 0, 0, 0, 0]), {
        extensible: { mask: 63, subFormat: 3 },
        channels: 6,
        bits: 32,
      }),
    )!;
    expect(out.channels).toBe(2);
    const share = 1 / (1 + a + 0.5 + a);
    expect(samplesOf(out.wav)).toEqual([Math.round(3277 * share), Math.round(6553 * share)]);
    const planar = downmixToStereo({
      sampleRate: 48000,
      frameCount: 1,
      channels: [0.1, 0.2, 0, 0, 0, 0].map((v) => Float32Array.of(v)),
    });
    expect(planar.channels.map((c) => c[0])).toEqual([
      Math.fround(0.1 * share),
      Math.fround(0.2 * share),
    ]);
  });
});

describe('reading and writing WAV files for conversion', () => {
  const asset = (rate: number, ...channels: number[][]) => ({
    sampleRate: rate,
    frameCount: channels[0].length,
    channels: channels.map((c) => Float32Array.from(c)),
  });

  it('writes a 24-bit mono file of odd length with a counted pad byte', () => {
    const bytes = writeWav(asset(48000, [0.5, -0.5, 1]), { bitDepth: 24 });
    const view = new DataView(bytes.buffer);
    expect(view.getUint32(40, true)).toBe(9);
    expect(bytes.length).toBe(44 + 9 + 1);
    expect(bytes[53]).toBe(0);
    expect(view.getUint32(4, true)).toBe(bytes.length - 8);
    expect(Array.from(bytes.subarray(44, 53))).toEqual([
      0x00, 0x00, 0x40, 0x01, 0x00, 0xc0, 0xff, 0xff, 0x7f,
    ]);
  });

  it('round-trips samples, root note and extra chunks, dropping fact', () => {
    const source = asset(32000, [0, 0.5, -0.25], [1, -1, 0.125]);
    const written = writeWav(source, {
      rootNote: 64,
      extraChunks: [{ id: 'cue ', bytes: Uint8Array.from([1, 2, 3]) }],
    });
    expect(readWavSamplerChunk(written).midiNote).toBe(64);
    const withFact = concat(written.subarray(0, 12), chunk('fact', le(3, 4)), written.subarray(12));
    withFact.set(le(withFact.length - 8, 4), 4);
    const { asset: read, extraChunks } = readWav(withFact);
    expect(extraChunks).toEqual([{ id: 'cue ', bytes: Uint8Array.from([1, 2, 3]) }]);
    expect(read.sampleRate).toBe(32000);
    read.channels.forEach((c, i) =>
      c.forEach((v, f) => expect(v).toBeCloseTo(source.channels[i][f], 4)),
    );
  });

  it.each([
    ['u8', { bits: 8 }, [0, 192], [-1, 0.5]],
    ['s24', { bits: 24 }, [-8388608, 4194304], [-1, 0.5]],
    ['s32', { bits: 32 }, [-2147483648, 1073741824], [-1, 0.5]],
    ['f32', { format: 3, bits: 32 }, [0.75, -2], [0.75, -2]],
    ['f64', { format: 3, bits: 64 }, [0.75, -0.125], [0.75, -0.125]],
  ] as const)('reads %s samples as floats', (form, fmt, input, expected) => {
    const { asset: read } = readWav(wav(encodeSamples(form, [...input]), fmt));
    expect(Array.from(read.channels[0])).toEqual(expected);
  });

  it('decodes A-law and µ-law as G.711 has them', () => {
    // Codes of zero, a small step, and full scale of each sign.
    const mu = readWav(wav(Uint8Array.of(0xff, 0x7f, 0xfe, 0x80, 0x00), { format: 7, bits: 8 }));
    expect(Array.from(mu.asset.channels[0], (v) => v * 32768)).toEqual([0, 0, 8, 32124, -32124]);
    const alaw = readWav(wav(Uint8Array.of(0xd5, 0x55, 0xaa, 0x2a), { format: 6, bits: 8 }));
    expect(Array.from(alaw.asset.channels[0], (v) => v * 32768)).toEqual([8, -8, 32256, -32256]);
    expect(
      samplesOf(convertWavTo16Bit(wav(Uint8Array.of(0x80, 0x00), { format: 7, bits: 8 }))!.wav),
    ).toEqual([32124, -32124]);
  });

  it.each([
    ['IMA-ADPCM', { format: 0x11, bits: 4 }, 'WAV sample format 17 at 4 bits is not supported'],
    ['12-bit PCM', { bits: 12 }, 'WAV sample format 1 at 12 bits is not supported'],
    ['16-bit float', { format: 3, bits: 16 }, 'WAV sample format 3 at 16 bits is not supported'],
  ])('refuses %s rather than read it as noise or silence', (_, fmt, message) => {
    expect(() => readWav(wav(new Uint8Array(6), fmt))).toThrow(message);
  });

  it('refuses files that are not WAVs, have no data or have their data before their format', () => {
    expect(() => readWav(asciiBytes('RIFF\0\0\0\0AVI '))).toThrow('not a RIFF/WAVE file');
    expect(() => readWav(new Uint8Array(0))).toThrow('not a RIFF/WAVE file');
    expect(() => readWav(riff(fmtChunk()))).toThrow('WAV has no data chunk');
    expect(() => readWav(riff(chunk('data', new Uint8Array(4)), fmtChunk()))).toThrow(
      'WAV has its data before its format',
    );
  });

  it('scales a 16-bit export asymmetrically and refuses audio it cannot write', () => {
    const out = encodeWavFromAudio(asset(44100, [-1, 1, -0.5, 2]));
    expect(samplesOf(out)).toEqual([-32768, 32767, -16384, 32767]);
    expect(() => encodeWavFromAudio({ sampleRate: 1, frameCount: 0, channels: [] })).toThrow(
      'Audio must contain at least one channel.',
    );
    expect(() =>
      encodeWavFromAudio({ sampleRate: 1, frameCount: 1.5, channels: [new Float32Array(2)] }),
    ).toThrow('Audio length must be a non-negative integer.');
  });

  it('writes processed audio without a pad byte', () => {
    const out = writePcmWav(asset(8000, [0.5, -1, 0.1]), 24);
    expect(out.length).toBe(44 + 9);
    expect(new DataView(out.buffer).getUint16(34, true)).toBe(24);
    expect(samplesOf(writePcmWav(asset(8000, [0.5, -1.5]), 16))).toEqual([16384, -32768]);
  });
});

describe('the sampler chunk of a WAV', () => {
  const smpl = (note: number, loops: number, start: number, end: number) => {
    const body = new Uint8Array(60);
    body.set(le(note, 4), 12);
    body.set(le(loops, 4), 28);
    body.set(le(start, 4), 44);
    body.set(le(end, 4), 48);
    return chunk('smpl', body);
  };

  it('reads the root note and first loop', () => {
    expect(readWavSamplerChunk(riff(fmtChunk(), smpl(62, 1, 100, 900)))).toEqual({
      midiNote: 62,
      loopStartFrames: 100,
      loopEndFrames: 900,
      hasLoopData: true,
    });
  });

  it('reads no loop when none is declared or the record is cut', () => {
    expect(readWavSamplerChunk(riff(smpl(62, 0, 100, 900)))).toMatchObject({
      midiNote: 62,
      hasLoopData: false,
      loopStartFrames: -1,
    });
    const cut = riff(chunk('smpl', new Uint8Array(40).fill(1), 60));
    expect(readWavSamplerChunk(cut)).toMatchObject({ midiNote: 0x01010101, hasLoopData: false });
    expect(readWavSamplerChunk(asciiBytes('RIFX'))).toMatchObject({ midiNote: -1 });
  });
});

describe('the playing time from the header alone', () => {
  it('counts the frames the file holds, however large the data chunk claims to be', async () => {
    const bytes = riff(
      fmtChunk({ channels: 2, rate: 1000 }),
      chunk('data', new Uint8Array(400), 4000),
    );
    expect(await wavDurationFromHeader(new Blob([bytes.slice()]))).toBe(0.1);
    expect(
      await wavDurationFromHeader(new Blob([asciiBytes('not a wav at all').slice()])),
    ).toBeUndefined();
  });
});
