// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { sessionLog } from '../platform/log';
import { asciiBytes, chunk, concat, fmtChunk, le, riff } from '../../test-support/audio/fixtures';
import {
  buildTngeWav,
  createTNGERegions,
  encodeSamplerWav,
  encodeTngeSettings,
  findWavData,
  hasTngeChunk,
  normaliseSoundSettings,
  readTngeMultisampleForEditor,
  readTngeSettings,
  readTngeSettingsNormalised,
  samplerWavOptions,
} from './samplerWav';

const lines = () => sessionLog.entries().map((e) => e.message);
const info = (json: string, pad = 0) =>
  chunk(
    'LIST',
    concat(asciiBytes('INFO'), chunk('TNGE', concat(asciiBytes(json), new Uint8Array(pad)))),
  );
const fmt16 = (rate: number) =>
  concat(le(1, 2), le(1, 2), le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2));
const smplBody = (root: number) => concat(new Uint8Array(12), le(root, 4), new Uint8Array(20));

beforeEach(() => sessionLog.clear());

describe('writing a device sound', () => {
  it('matches the golden layout: fmt, smpl, LIST/INFO/TNGE padded to 4, odd data padded', () => {
    const json =
      '{"sound.playmode":"oneshot","sound.rootnote":48,"sound.pitch":0,"sound.pan":0,' +
      '"sound.amplitude":100,"envelope.attack":0,"envelope.release":255,"time.mode":"off",' +
      '"sample.mode":"single","name":"kick"}';
    expect(json.length).toBe(198);
    const expected = concat(
      asciiBytes('RIFF'),
      le(4 + 24 + 44 + 8 + 12 + 200 + 8 + 4, 4),
      asciiBytes('WAVE'),
      asciiBytes('fmt '),
      le(16, 4),
      fmt16(46875),
      asciiBytes('smpl'),
      le(36, 4),
      smplBody(48),
      asciiBytes('LIST'),
      le(212, 4),
      asciiBytes('INFOTNGE'),
      le(200, 4),
      asciiBytes(json),
      [0, 0],
      asciiBytes('data'),
      le(3, 4),
      [1, 2, 3, 0],
    );
    const written = encodeSamplerWav(Uint8Array.from([1, 2, 3]), {
      tngeMetadata: { 'sound.rootnote': 48, name: 'kick' },
    });
    expect(written).toEqual(expected);
    expect(readTngeSettings(written)).toEqual(JSON.parse(json));
  });

  it.each([
    ['k', 195, 196],
    ['ki', 196, 200],
    ['kic', 197, 200],
    ['kick', 198, 200],
    ['kicks', 199, 200],
  ])('stores a %s name record in a multiple of 4 bytes', (name, textLength, stored) => {
    const written = encodeSamplerWav(new Uint8Array(2), { tngeMetadata: { name } });
    const view = new DataView(written.buffer);
    const at = 12 + 24 + 44 + 12;
    expect(String.fromCharCode(...written.subarray(at, at + 4))).toBe('TNGE');
    expect(view.getUint32(at + 4, true)).toBe(stored);
    expect(written[at + 8 + textLength]).toBe(0);
  });

  it('builds its options from device metadata, at the native rate when none is named', () => {
    const options = samplerWavOptions({ channels: 2, name: 'x', 'sound.pitch': 3, bpm: 0 });
    expect(options).toEqual({
      bitsPerSample: 16,
      channels: 2,
      tngeMetadata: { 'sound.pitch': 3 },
    });
    const wav = encodeSamplerWav(new Uint8Array(4), options);
    expect(new DataView(wav.buffer).getUint32(24, true)).toBe(46875);
  });
});

describe('writing an edited sound', () => {
  it('matches the golden layout with the record padded to even and no pad after the data', () => {
    const settings = encodeTngeSettings(undefined, { playmode: 'loop', pitch: -2, bpm: 120 });
    const json =
      '{"sound.playmode":"loop","sound.rootnote":60,"sound.pitch":-2,"sound.pan":0,' +
      '"sound.amplitude":100,"envelope.attack":0,"envelope.release":15,"time.mode":"bpm",' +
      '"sample.mode":"single","sound.bpm":120}';
    expect(settings).toEqual(concat(asciiBytes(json), [0]));
    const written = buildTngeWav(Uint8Array.from([1, 2, 3]), settings, 1, 46875, 16);
    expect(written).toEqual(
      concat(
        asciiBytes('RIFF'),
        le(4 + 24 + 44 + 8 + 12 + 198 + 8 + 3, 4),
        asciiBytes('WAVEfmt '),
        le(16, 4),
        fmt16(46875),
        asciiBytes('smpl'),
        le(36, 4),
        smplBody(60),
        asciiBytes('LIST'),
        le(210, 4),
        asciiBytes('INFOTNGE'),
        le(198, 4),
        settings,
        asciiBytes('data'),
        le(3, 4),
        [1, 2, 3],
      ),
    );
  });

  it.each([
    [{}, 'key', 15, 'off'],
    [{ playmode: 'oneshot', bpm: 0 }, 'oneshot', 255, 'off'],
    [{ playmode: 'legato', release: 40, bpm: Infinity }, 'legato', 40, 'off'],
  ])('fills defaults for %j', (options, playmode, release, timeMode) => {
    const settings = encodeTngeSettings(undefined, options);
    expect(settings.length % 2).toBe(0);
    const record = JSON.parse(new TextDecoder().decode(settings).replace(/\0+$/, ''));
    expect(record).toMatchObject({
      'sound.playmode': playmode,
      'envelope.release': release,
      'time.mode': timeMode,
      'sample.mode': 'single',
    });
    expect('sound.bpm' in record).toBe(false);
  });
});

describe('reading the record back', () => {
  it('applies the tempo rules when normalising', () => {
    const file = riff(
      fmtChunk(),
      info('{"time.mode":"bpm","sound.bpm":0,"sound.pan":3}'),
      chunk('data', new Uint8Array(2)),
    );
    expect(readTngeSettings(file)).toEqual({ 'time.mode': 'bpm', 'sound.bpm': 0, 'sound.pan': 3 });
    expect(readTngeSettingsNormalised(file)).toEqual({ 'sound.pan': 3 });
    const good = riff(info('{"time.mode":"bpm","sound.bpm":90}', 3));
    expect(readTngeSettingsNormalised(good)).toEqual({ 'time.mode': 'bpm', 'sound.bpm': 90 });
  });

  it('treats a damaged record or file as none, with a log line', () => {
    expect(readTngeSettings(riff(info('{"a":')))).toBeUndefined();
    expect(hasTngeChunk(riff(info('{"a":')))).toBe(true);
    expect(readTngeSettings(riff(chunk('LIST', asciiBytes('INFO'), 400)))).toBeUndefined();
    expect(readTngeSettings(asciiBytes('RIFF\0\0\0\0AVI '))).toBeUndefined();
    expect(readTngeSettings(riff(fmtChunk(), chunk('data', new Uint8Array(2))))).toBeUndefined();
    expect(lines()).toHaveLength(3);
    expect(lines().every((l) => l.startsWith('Error extracting TNGE metadata: '))).toBe(true);
  });

  it('finds the first data chunk, or logs one that runs past the end', () => {
    const file = riff(
      fmtChunk(),
      chunk('data', Uint8Array.from([5, 6])),
      chunk('data', Uint8Array.from([7])),
    );
    expect(findWavData(file)).toEqual({ audioData: Uint8Array.from([5, 6]), offset: 44, size: 2 });
    expect(findWavData(riff(chunk('data', Uint8Array.from([5]), 9)))).toBeUndefined();
    expect(lines()[0]).toMatch(/^Error extracting audio data: /);
  });

  it('normalises device metadata into dotted keys', () => {
    expect(
      normaliseSoundSettings({
        playmode: 'key',
        'sound.rootnote': 50,
        rootnote: 70,
        pitch: '3',
        amplitude: 120,
        bpm: 98,
        timemode: 'bpm',
        samplemode: 'multi',
        regions: [{ 'sample.start': 0 }],
        name: 'pad',
      }),
    ).toEqual({
      'sound.playmode': 'key',
      'sound.rootnote': 50,
      'sound.amplitude': 120,
      'sound.bpm': 98,
      'time.mode': 'bpm',
      'sample.mode': 'multi',
      regions: [{ 'sample.start': 0 }],
    });
    expect(normaliseSoundSettings({ timemode: 'bpm', bpm: -1, regions: [{}] })).toEqual({});
  });
});

describe('the EP-40 multisample', () => {
  const RATE = 46875;
  const GUARD = 938;
  const tone = (frames: number, silentLead = 0) => {
    const s = new Int16Array(frames);
    for (let i = silentLead; i < frames; i++) s[i] = 1000 + (i % 50);
    return new Uint8Array(s.buffer);
  };

  function threeZones() {
    const zones = [
      { audio: tone(1000, 10), lokey: 0, hikey: 59, rootnote: 48, loopStart: -1, loopEnd: -1 },
      {
        audio: tone(2500, 2000),
        lokey: 60,
        hikey: 71,
        rootnote: 64,
        loopStart: 2100,
        loopEnd: 2400,
      },
      {
        audio: new Uint8Array(200),
        lokey: 72,
        hikey: 127,
        rootnote: 76,
        loopStart: 0,
        loopEnd: 50,
      },
    ];
    const { regions, concatenatedAudio } = createTNGERegions(zones, 2, GUARD);
    const settings = encodeTngeSettings(regions, { rootNote: 64 });
    return { regions, file: buildTngeWav(concatenatedAudio, settings, 1, RATE, 16, 64) };
  }

  it('lays zones out back to back, each after the first behind its guard', () => {
    const { regions } = threeZones();
    expect(regions).toEqual([
      {
        'sample.start': 0,
        'sample.end': 1000,
        'sample.lokey': 0,
        'sample.hikey': 59,
        'sound.rootnote': 48,
        'sound.loopstart': -1,
        'sound.loopend': -1,
      },
      {
        'sample.start': 1000,
        'sample.end': 4438,
        'sample.lokey': 60,
        'sample.hikey': 71,
        'sound.rootnote': 64,
        'sound.loopstart': 4038,
        'sound.loopend': 4338,
      },
      {
        'sample.start': 4438,
        'sample.end': 5476,
        'sample.lokey': 72,
        'sample.hikey': 127,
        'sound.rootnote': 76,
        'sound.loopstart': 5376,
        'sound.loopend': 5426,
      },
    ]);
  });

  it('reads the zones back, skipping guards and leading silence up to 50 ms', async () => {
    const { file } = threeZones();
    const read = await readTngeMultisampleForEditor(file, 'Keys.WAV', 'C3');
    expect(read).toMatchObject({
      name: 'Keys',
      zoneCount: 3,
      sampleRate: RATE,
      channels: 1,
      bitsPerSample: 16,
      playmode: 'key',
      settings: { 'sound.rootnote': 64, 'sample.mode': 'multi' },
    });
    const [first, second, third] = read.zones;
    // The first zone is never trimmed, even though it begins with silence.
    expect(first).toMatchObject({
      name: 'Keys C2',
      startSample: 0,
      endSample: 1000,
      loopStart: -1,
    });
    expect(first.file.fileSize).toBe(2000);
    // 938 guard frames and 2,000 silent ones, of which at most 2,344 go.
    expect(second.file.fileSize).toBe((GUARD + 2500 - 2344) * 2);
    expect(second.loopStart).toBeCloseTo((GUARD + 2100 - 2344) / RATE, 9);
    expect(second.loopEnd).toBeCloseTo((GUARD + 2400 - 2344) / RATE, 9);
    expect(second.name).toBe('Keys E3');
    // A zone that is silence throughout keeps its last frame.
    expect(third.file.fileSize).toBe(2);
    expect(third.file).toMatchObject({ sampleRate: RATE, rootNote: 76, hasLoopData: true });
    // Read at the file's own rate: the loop's frames are the buffer's frames.
    expect(second.audioBuffer.sampleRate).toBe(RATE);
    expect(second.audioBuffer.length).toBe(GUARD + 2500 - 2344);
    expect(second.loopStart * second.audioBuffer.sampleRate).toBeCloseTo(GUARD + 2100 - 2344, 6);
    expect(second.duration).toBeCloseTo(1094 / RATE, 9);
  });

  it('reads only the regions asked for, however many the file lists', async () => {
    const { file } = threeZones();
    const read = await readTngeMultisampleForEditor(file, 'Keys.WAV', 'C3', { maxRegions: 2 });
    expect(read.zones.map((z) => z.rootNote)).toEqual([48, 64]);
  });

  it('names its own failures', async () => {
    const plain = riff(fmtChunk(), chunk('data', new Uint8Array(2)));
    await expect(readTngeMultisampleForEditor(plain, 'a.wav', 'C4')).rejects.toThrow(
      'No TNGE metadata found in file',
    );
    const noZones = riff(
      fmtChunk(),
      info('{"sample.mode":"multi","regions":[]}'),
      chunk('data', new Uint8Array(2)),
    );
    await expect(readTngeMultisampleForEditor(noZones, 'a.wav', 'C4')).rejects.toThrow(
      'TNGE file contains no regions',
    );
    const noData = riff(fmtChunk(), info('{"regions":[{"sample.start":0,"sample.end":1}]}'));
    await expect(readTngeMultisampleForEditor(noData, 'a.wav', 'C4')).rejects.toThrow(
      'No audio data found in TNGE file',
    );
  });

  it.each([
    [
      [{ audio: new Uint8Array(3) }],
      2,
      0,
      'createTNGERegions: audio data length 3 is not a multiple of bytesPerFrame 2',
    ],
    [[], 0, 0, 'createTNGERegions: bytesPerFrame must be a positive integer, got 0'],
    [[], 1.5, 0, 'createTNGERegions: bytesPerFrame must be a positive integer, got 1.5'],
    [[], 2, -1, 'createTNGERegions: guardFrames must be a non-negative integer, got -1'],
  ])(
    'refuses zones %j at %d bytes per frame and guard %d',
    (zones, bytesPerFrame, guard, message) => {
      const full = zones.map((z) => ({
        ...z,
        lokey: 0,
        hikey: 0,
        rootnote: 0,
        loopStart: -1,
        loopEnd: -1,
      }));
      expect(() => createTNGERegions(full, bytesPerFrame, guard)).toThrow(message);
    },
  );
});
