// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { sessionLog } from '../platform/log';
import {
  aiffChunk,
  asciiBytes,
  be,
  commChunk,
  concat,
  form,
  ssndChunk,
} from '../../test-support/audio/fixtures';
import {
  encodeAiff,
  parseAiff,
  readAiffSamplerData,
  readCommTolerant,
  readExtended80,
  sanitiseSampleRate,
  writeExtended80,
} from './aiff';

const lines = () => sessionLog.entries().map((e) => e.message);
const hex = (b: Uint8Array) => Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('');
const asset = (rate: number, ...channels: number[][]) => ({
  sampleRate: rate,
  frameCount: channels[0].length,
  channels: channels.map((c) => Float32Array.from(c)),
});

beforeEach(() => sessionLog.clear());

describe('80-bit extended rates', () => {
  it('stores 44,100 Hz as exponent 400E and mantissa AC44… and reads it back exactly', () => {
    const b = new Uint8Array(10);
    writeExtended80(b, 0, 44100);
    expect(hex(b)).toBe('400eac44000000000000');
    expect(readExtended80(b, 0)).toBe(44100);
  });

  it.each([8000, 22254, 46875, 96000, 192000, 1])('round-trips %d Hz', (rate) => {
    const b = new Uint8Array(10);
    writeExtended80(b, 0, rate);
    expect(readExtended80(b, 0)).toBe(rate);
  });

  it('leaves the bytes alone for a rate of 0 or less, and reads all zero as 0', () => {
    const b = new Uint8Array(10).fill(7);
    writeExtended80(b, 0, 0);
    expect(b.every((v) => v === 7)).toBe(true);
    expect(readExtended80(new Uint8Array(10), 0)).toBe(0);
  });
});

describe('AIFF and AIFF-C round trips', () => {
  const source = asset(46875, [0, 0.5, -0.5, 1, -1], [0.25, -0.25, 0, 0.125, 0]);
  const appl = [{ signature: 'op-1', bytes: asciiBytes('{"type":"drum"}') }];

  it.each([
    ['AIFF', false],
    ['little-endian AIFF-C', true],
  ])('%s keeps samples, rate and application chunks', (_name, littleEndian) => {
    const bytes = encodeAiff(source, { littleEndian, appl });
    const { asset: read, appl: readAppl } = parseAiff(bytes);
    expect(read.sampleRate).toBe(46875);
    expect(read.frameCount).toBe(5);
    read.channels.forEach((c, i) =>
      c.forEach((v, f) => expect(v).toBeCloseTo(source.channels[i][f], 4)),
    );
    expect(readAppl).toEqual(appl);
    expect(new DataView(bytes.buffer).getUint32(4, false)).toBe(bytes.length - 8);
  });

  it('writes AIFF-C with FVER before a 24-byte COMM naming "sowt"', () => {
    const bytes = encodeAiff(asset(44100, [0.5]), { littleEndian: true });
    expect(String.fromCharCode(...bytes.subarray(8, 16))).toBe('AIFCFVER');
    expect(hex(bytes.subarray(16, 24))).toBe('00000004a2805140');
    expect(String.fromCharCode(...bytes.subarray(24, 28))).toBe('COMM');
    expect(new DataView(bytes.buffer).getUint32(28, false)).toBe(24);
    expect(String.fromCharCode(...bytes.subarray(50, 54))).toBe('sowt');
    // One sample: 16384 little-endian after the SSND offset and block size.
    expect(hex(bytes.subarray(-2))).toBe('0040');
  });

  it('pads an odd sound chunk', () => {
    const bytes = encodeAiff(asset(8000, [0.5]), {
      appl: [{ signature: 'abcd', bytes: Uint8Array.from([1]) }],
    });
    expect(bytes.length % 2).toBe(0);
    expect(parseAiff(bytes).appl[0].bytes).toEqual(Uint8Array.from([1]));
  });
});

describe('reading AIFF sample codings', () => {
  it.each([
    ['8-bit', commChunk(1, 2, 8, 8000), [0x80, 0x40], [-1, 0.5]],
    ['24-bit', commChunk(1, 1, 24, 8000), [0xc0, 0x00, 0x00], [-0.5]],
    ['32-bit', commChunk(1, 1, 32, 8000), [0x40, 0, 0, 0], [0.5]],
    ['12-bit in two bytes', commChunk(1, 1, 12, 8000), [0x40, 0x00], [0.5]],
    ['"sowt" AIFF-C', commChunk(1, 1, 16, 8000, 'sowt'), [0x00, 0x40], [0.5]],
    ['"twos" AIFF-C', commChunk(1, 1, 16, 8000, 'twos'), [0x40, 0x00], [0.5]],
    ['"fl32" AIFF-C', commChunk(1, 1, 32, 8000, 'fl32'), [0x3f, 0x40, 0, 0], [0.75]],
    ['"FL64" AIFF-C', commChunk(1, 1, 64, 8000, 'FL64'), [0x3f, 0xe8, 0, 0, 0, 0, 0, 0], [0.75]],
  ])('decodes %s', (name, comm, data, expected) => {
    const type = name.includes('AIFF-C') ? 'AIFC' : 'AIFF';
    const { asset: read } = parseAiff(form(type, comm, ssndChunk(Uint8Array.from(data))));
    expect(Array.from(read.channels[0])).toEqual(expected);
  });

  it('uses every whole frame when COMM counts none, and never more than the sound holds', () => {
    const data = Uint8Array.from([0, 1, 0, 2, 0, 3, 9]);
    expect(
      parseAiff(form('AIFF', commChunk(1, 0, 16, 8000), ssndChunk(data))).asset.frameCount,
    ).toBe(3);
    expect(
      parseAiff(form('AIFF', commChunk(1, 99, 16, 8000), ssndChunk(data))).asset.frameCount,
    ).toBe(3);
    const offset = parseAiff(form('AIFF', commChunk(1, 0, 16, 8000), ssndChunk(data, 3)));
    expect(offset.asset.frameCount).toBe(3);
  });

  it.each([
    ['no FORM', asciiBytes('RIFF\0\0\0\0WAVE'), 'not an AIFF (no FORM)'],
    ['another FORM type', form('8SVX'), 'unexpected FORM type 8SVX'],
    ['no sound', form('AIFF', commChunk(1, 0, 16, 8000)), 'AIFF has no SSND'],
    [
      'an SSND offset past its chunk',
      form(
        'AIFF',
        commChunk(1, 0, 16, 8000),
        aiffChunk('SSND', concat(be(50, 4), be(0, 4), [1, 2])),
      ),
      'invalid SSND chunk',
    ],
    [
      'a short SSND',
      form('AIFF', aiffChunk('SSND', Uint8Array.from([0, 0]))),
      'invalid SSND chunk',
    ],
    [
      'no channels',
      form('AIFF', commChunk(0, 0, 16, 8000), ssndChunk(new Uint8Array(2))),
      'AIFF COMM declares no channels',
    ],
    [
      'a 40-bit sample',
      form('AIFF', commChunk(1, 0, 40, 8000), ssndChunk(new Uint8Array(5))),
      'unsupported AIFF sample size 40 bits',
    ],
    [
      'an unknown coding',
      form('AIFC', commChunk(1, 0, 16, 8000, 'ima4'), ssndChunk(new Uint8Array(2))),
      "unsupported AIFF-C compression type 'ima4'",
    ],
  ])('refuses %s', (_name, bytes, message) => {
    expect(() => parseAiff(bytes)).toThrow(message);
  });
});

describe('the tolerant readers', () => {
  it.each([
    [46875, 48000],
    [45600, 44100],
    [46305, 44100],
    [22254, 22050],
    [75000, 48000],
    [62000, 62000],
    [4000, 44100],
    [-32000, 32000],
    [300000, 44100],
    [NaN, 44100],
    [Infinity, 44100],
  ])('sanitises %d Hz as %d Hz', (value, expected) => {
    expect(sanitiseSampleRate(value)).toBe(expected);
  });

  it('logs the rates it had to replace', () => {
    sanitiseSampleRate(75000);
    sanitiseSampleRate(4000);
    expect(lines()).toEqual([
      '[AIF PARSER] Unusual sample rate 75000Hz detected, using 48000Hz',
      '[AIF PARSER] Invalid sample rate detected: 4000Hz. Using fallback 44100Hz.',
    ]);
  });

  it('reports a 46,875 Hz file at 48,000 Hz while the sampler data keeps the raw rate', () => {
    const comm = commChunk(1, 10, 16, 46875);
    expect(readCommTolerant(comm, 8, 18, false).sampleRate).toBe(48000);
    const bytes = form('AIFF', comm, ssndChunk(new Uint8Array(20)));
    expect(readAiffSamplerData(bytes).sourceSampleRate).toBe(46875);
  });

  it('names unusual AIFF-C codings in the log and reads them on', () => {
    const comm = (type: string) => commChunk(1, 1, 16, 8000, type);
    expect(readCommTolerant(comm('sowt'), 8, 24, true)).toMatchObject({ isLittleEndian: true });
    expect(readCommTolerant(comm('fl64'), 8, 24, true)).toMatchObject({
      isFloat: true,
      bitDepth: 64,
    });
    readCommTolerant(comm('ulaw'), 8, 24, true);
    readCommTolerant(comm('alaw'), 8, 24, true);
    readCommTolerant(comm('ima4'), 8, 24, true);
    expect(lines()).toEqual([
      '[AIF PARSER] μ-law compression detected, may not decode correctly',
      '[AIF PARSER] A-law compression detected, may not decode correctly',
      '[AIF PARSER] Unknown compression type: ima4, treating as uncompressed PCM',
    ]);
    expect(() => readCommTolerant(comm('NONE'), 8, 17, true)).toThrow('COMM chunk too small');
  });

  const marker = (id: number, position: number, name: string) => {
    const record = concat(be(id, 2), be(position, 4), [name.length], asciiBytes(name));
    return record.length % 2 ? concat(record, [0]) : record;
  };
  const mark = (...markers: Uint8Array[]) =>
    aiffChunk('MARK', concat(be(markers.length, 2), ...markers));
  const inst = (base: number, detune: number, playMode: number, begin: number, end: number) =>
    aiffChunk(
      'INST',
      concat(
        [base, detune & 0xff, 0, 127, 0, 127],
        be(0, 2),
        be(playMode, 2),
        be(begin, 2),
        be(end, 2),
        new Uint8Array(6),
      ),
    );
  const file = (...chunks: Uint8Array[]) =>
    form('AIFF', commChunk(1, 1000, 16, 44100), ...chunks, ssndChunk(new Uint8Array(4)));

  it.each([
    ['base note 60, detune -60', inst(60, -60, 0, 0, 0), 59],
    ['base note 0 with other fields set', inst(0, 0, 1, 0, 0), 0],
    ['an all-zero instrument', aiffChunk('INST', new Uint8Array(20)), -1],
    ['a base note beyond 127 after detune', inst(127, 90, 0, 0, 0), -1],
  ])('reads the root note of %s', (_name, chunk, note) => {
    expect(readAiffSamplerData(file(chunk)).midiNote).toBe(note);
  });

  it('takes the sustain loop from the instrument, else from markers named as loops', () => {
    const markers = mark(
      marker(1, 100, 'a'),
      marker(2, 800, 'b'),
      marker(3, 10, ' Loop_Start '),
      marker(4, 20, 'LOOPEND'),
    );
    expect(readAiffSamplerData(file(markers, inst(60, 0, 1, 1, 2)))).toMatchObject({
      hasLoopData: true,
      loopStartFrames: 100,
      loopEndFrames: 800,
    });
    expect(readAiffSamplerData(file(markers, inst(60, 0, 0, 1, 2)))).toMatchObject({
      hasLoopData: true,
      loopStartFrames: 10,
      loopEndFrames: 20,
    });
  });

  it('keeps no loop that ends past the sound, and keeps the markers read before a cut', () => {
    const late = mark(marker(1, 100, 'loop start'), marker(2, 5000, 'loop end'));
    expect(readAiffSamplerData(file(late)).hasLoopData).toBe(false);
    const whole = mark(marker(1, 100, 'loop start'), marker(2, 200, 'loop end'));
    const cut = aiffChunk('MARK', whole.subarray(8, whole.length - 4));
    expect(readAiffSamplerData(file(cut)).hasLoopData).toBe(false);
    expect(lines()).toEqual(['[AIF PARSER] MARK chunk truncated during marker name read']);
  });

  it('gives the empty result for anything that is not an AIFF', () => {
    const empty = { midiNote: -1, hasLoopData: false, loopStartFrames: 0, loopEndFrames: 0 };
    expect(readAiffSamplerData(asciiBytes('FORM'))).toEqual(empty);
    expect(readAiffSamplerData(form('AIFF', aiffChunk('COMM', new Uint8Array(4))))).toEqual(empty);
  });
});
