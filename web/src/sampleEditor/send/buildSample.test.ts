// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import {
  bufferFromAsset,
  readTngeMultisampleForEditor,
  readTngeSettings,
  readWav,
  type ZoneRecord,
  packPcm,
} from '../../audio';
import { initialDocument, type EditorDocument } from '../document';
import { entry } from './testFixtures';
import { reconcileImportedZones, zoneRanges } from '../zones';
import { buildSampleFile, builtSampleName, planRegions } from './buildSample';
import { pitchQuestion } from './pitchCheck';
import { previewBuffer } from '../notePlayback';

const RATE = 44100;
const noDither = () => 0.5;

function listDoc(mode: 'multisample' | 'kit', roots: number[]): EditorDocument {
  const doc = initialDocument();
  return {
    ...doc,
    mode,
    presetName: 'Pad: Warm/1',
    outputSettings: { ...doc.outputSettings, sampleRate: RATE },
    multisampleFiles: roots.map((r, i) => entry(`s${i + 1}`, r)),
  };
}

const regionsOf = (wav: Uint8Array) => readTngeSettings(wav)?.regions as ZoneRecord[];

let backend = fakeAudioBackend();
beforeEach(() => {
  backend = fakeAudioBackend();
});

describe('which samples go in, on which keys', () => {
  it.each([
    ['a kit of 10 sends the first 8', 'kit', Array(10).fill(-1), 8],
    ['three rootless samples', 'multisample', [-1, -1, -1], 3],
  ] as const)('%s', (_, mode, roots, count) => {
    const plan = planRegions(listDoc(mode, [...roots]));
    expect(plan.ok && plan.regions.length).toBe(count);
  });

  it('gives rootless multisample samples the unused notes from 24 in octaves', () => {
    const plan = planRegions(listDoc('multisample', [-1, 36, -1, -1]));
    expect(plan.ok && plan.regions.map((r) => r.rootNote)).toEqual([24, 36, 48, 60]);
  });

  it('gives rootless kit samples the free pad notes, top row of the grid first', () => {
    const doc = listDoc('kit', [-1, -1]);
    const plan = planRegions({ ...doc, kitScaleType: 'chromatic', kitRootPad: 3 });
    // Chromatic from 60 on pad "1": the top row 7 8 9 plays 66 67 68.
    expect(plan.ok && plan.regions.map((r) => r.rootNote)).toEqual([66, 67]);
  });

  it.each([
    ['58/60/60 refuses', [58, 60, 60], undefined],
    ['40/60/60 builds, the first 60 playing 43-59', [40, 60, 60], [43, 60]],
  ])('%s', (_, roots, firstSixty) => {
    const plan = planRegions(listDoc('multisample', roots));
    if (!firstSixty) {
      expect(plan).toEqual({
        ok: false,
        error:
          'Cannot export: samples share the same root note (s2, s3). Give each sample its own root note, or unassign the duplicates.',
      });
      return;
    }
    // Written as the bottom and the top + 1.
    expect(plan.ok && [plan.regions[1].lokey, plan.regions[1].hikey]).toEqual(firstSixty);
  });

  it.each([
    [
      'kit',
      [36, 38, 42],
      [
        [0, 37],
        [37, 39],
        [39, 127],
      ],
    ],
    [
      'multisample',
      [48, 60, 72],
      [
        [0, 51],
        [51, 63],
        [63, 127],
      ],
    ],
  ] as const)('writes %s key ranges with the top + 1', (mode, roots, ranges) => {
    const plan = planRegions(listDoc(mode, [...roots]));
    expect(plan.ok && plan.regions.map((r) => [r.lokey, r.hikey])).toEqual(ranges);
  });

  it('refuses a document with nothing loaded', async () => {
    expect(await buildSampleFile(initialDocument(), { backend })).toEqual({
      ok: false,
      error: 'No samples to export',
    });
  });
});

describe('the built file', () => {
  it('gives back the same zones when the editor opens it again', async () => {
    const doc = listDoc('multisample', [40, 52, 60, 61, 75]);
    doc.multisampleFiles[1] = { ...doc.multisampleFiles[1], hikeyOverride: 57 };
    const built = await buildSampleFile(doc, { backend, random: noDither });
    if (!built.ok) throw new Error(built.error);
    const opened = await readTngeMultisampleForEditor(built.sample.wavData, 'x.wav', 'C4');
    const { hikeyOverrides } = reconcileImportedZones(opened.zones);
    const reopened = opened.zones.map((z, i) => ({
      ...entry(`z${i}`, z.rootNote),
      ...(hikeyOverrides[i] !== undefined ? { hikeyOverride: hikeyOverrides[i] } : {}),
    }));
    const keys = (zs: ReturnType<typeof zoneRanges>) => zs.map((z) => [z.lokey, z.hikey]);
    expect(keys(zoneRanges(reopened))).toEqual(keys(zoneRanges(doc.multisampleFiles)));
  });

  it('lays zones out with a 20 ms gap at the declared rate, loops from the in point', async () => {
    const doc = listDoc('multisample', [48, 60]);
    doc.multisampleFiles[0] = {
      ...doc.multisampleFiles[0],
      inPoint: 0.001,
      loopStart: 0.003,
      loopEnd: 0.005,
    };
    const built = await buildSampleFile(
      {
        ...doc,
        outputSettings: { ...doc.outputSettings, sampleRate: 22050, pitchShiftOctaves: 1 },
      },
      { backend, random: noDither },
    );
    if (!built.ok) throw new Error(built.error);
    expect(built.sample.metadata).toEqual({
      channels: 1,
      sampleRate: 44100,
      format: 's16',
      bitDepth: 16,
    });
    const [a, b] = regionsOf(built.sample.wavData);
    // ceil(0.009 s x 22,050) frames, then round(0.020 x 44,100) frames of silence.
    expect([a['sample.start'], a['sample.end'], b['sample.start']]).toEqual([0, 199, 199]);
    expect(b['sample.end'] - b['sample.start']).toBe(882 + 221);
    expect([a['sound.loopstart'], a['sound.loopend']]).toEqual([44, 88]);
    expect(readTngeSettings(built.sample.wavData)?.['sound.pitch']).toBe(-12);
  });

  it('writes a single sample with its name cleaned and a stereo copy of a mono source', async () => {
    const doc = initialDocument();
    const built = await buildSampleFile(
      {
        ...doc,
        mode: 'single',
        presetName: '  Kick: "hard" 1 ',
        outputSettings: { ...doc.outputSettings, sampleRate: RATE, channels: 2, bitDepth: 24 },
        singleFile: entry('k', -1, 10),
      },
      { backend, random: noDither },
    );
    if (!built.ok) throw new Error(built.error);
    expect(built.sample.sampleName).toBe('Kick_ _hard_ 1');
    const { asset } = readWav(built.sample.wavData);
    expect([asset.channels.length, asset.frameCount]).toEqual([2, 10]);
    expect(Array.from(asset.channels[1])).toEqual(Array.from(asset.channels[0]));
    expect(readTngeSettings(built.sample.wavData)?.regions).toBeUndefined();
  });

  it.each([
    ['Bass 01', 'Bass 01'],
    ['Ünïcode-ok_1', 'Ünïcode-ok_1'],
    ['a/b\\c.d', 'a_b_c_d'],
  ])('names %j as %j', (preset, name) => expect(builtSampleName(preset)).toBe(name));
});

describe('Normalise', () => {
  const scaled = (name: string, root: number, level: number) => {
    const e = entry(name, root, 441);
    const data = e.audioBuffer!.getChannelData(0).map((v) => v * level * 2);
    return {
      ...e,
      audioBuffer: bufferFromAsset({ sampleRate: RATE, frameCount: 441, channels: [data] }),
    };
  };
  const peakOf = (a: { channels: Float32Array[] }) =>
    Math.max(...a.channels.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));

  it('brings the loudest sample to the level and keeps the others in proportion', async () => {
    const doc = listDoc('multisample', []);
    doc.multisampleFiles = [scaled('soft', 48, 0.1), scaled('loud', 60, 0.4)];
    doc.outputSettings = { ...doc.outputSettings, normalize: true, normalizeLevel: -1 };
    const built = await buildSampleFile(doc, { backend, random: noDither });
    if (!built.ok) throw new Error(built.error);
    const { asset } = readWav(built.sample.wavData);
    // Both zones in one data chunk: the loud one meets -1 dB, the soft one a quarter of it.
    expect(peakOf(asset)).toBeCloseTo(10 ** (-1 / 20), 3);
    const [first] = regionsOf(built.sample.wavData);
    const soft = {
      channels: [
        asset.channels[0].subarray(first['sample.start'] as number, first['sample.end'] as number),
      ],
    };
    expect(peakOf(soft)).toBeCloseTo(10 ** (-1 / 20) / 4, 3);
    // The preview plays what the export holds.
    const preview = await previewBuffer(doc, doc.multisampleFiles[1].audioBuffer!);
    expect(peakOf({ channels: [preview.getChannelData(0)] })).toBeCloseTo(10 ** (-1 / 20), 3);
  });

  it('changes nothing while it is off', async () => {
    const doc = listDoc('multisample', []);
    doc.multisampleFiles = [scaled('soft', 48, 0.1)];
    const built = await buildSampleFile(doc, { backend, random: noDither });
    if (!built.ok) throw new Error(built.error);
    expect(peakOf(readWav(built.sample.wavData).asset)).toBeCloseTo(0.1, 3);
    expect(await previewBuffer(doc, doc.multisampleFiles[0].audioBuffer!)).toBe(
      doc.multisampleFiles[0].audioBuffer,
    );
  });
});

describe('packing', () => {
  it.each([
    [16, [0x00, 0x80, 0xff, 0x7f, 0x00, 0x80, 0xff, 0x7f]],
    [24, [0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f]],
  ] as const)('packs -1 and +1 (clamped beyond) at %i bits', (bits, bytes) => {
    const audio = { sampleRate: 1, frameCount: 4, channels: [Float32Array.from([-1, 1, -3, 2])] };
    expect(Array.from(packPcm(audio, bits))).toEqual(bytes);
  });
});

describe('the Double Speed pitch check', () => {
  it.each([
    [0, 'send', undefined],
    [
      -12,
      'send',
      [
        '"Bass" will play an octave higher than it should. Its pitch is already \u221212, the lowest a sample can be sent at, so Double Speed can\'t lower it to make up for the faster playback.',
        'This usually means it was sent with Double Speed before and is stored at double speed already. Turn Double Speed off and it plays at the right pitch.',
      ],
    ],
    [
      -12,
      'save',
      [
        '"Bass" will play an octave higher than it should. Its pitch is already \u221212, the lowest a sample can be saved at, so Double Speed can\'t lower it to make up for the faster playback.',
        'This usually means it was saved or sent with Double Speed before and is stored at double speed already. Turn Double Speed off and it plays at the right pitch.',
      ],
    ],
    [
      -1,
      'send',
      [
        '"Bass" will play 1 semitone higher than it should. Its pitch is already \u22121 and a sample can\'t be sent lower than \u221212, so Double Speed can only lower it by 11 of the 12 semitones it needs.',
        'Turn Double Speed off and it plays at its own pitch.',
      ],
    ],
    [
      -5,
      'save',
      [
        '"Bass" will play 5 semitones higher than it should. Its pitch is already \u22125 and a sample can\'t be saved lower than \u221212, so Double Speed can only lower it by 7 of the 12 semitones it needs.',
        'Turn Double Speed off and it plays at its own pitch.',
      ],
    ],
  ] as const)('pitch %i, %s', (pitch, action, paragraphs) => {
    const q = pitchQuestion({ name: 'Bass', pitch, doubleSpeed: true, action });
    expect(q?.paragraphs).toEqual(paragraphs);
  });

  it.each([
    [1, '1 more sample in this batch will play too high as well.'],
    [3, '3 more samples in this batch will play too high as well.'],
  ])('adds the batch line for %i more', (more, line) => {
    const q = pitchQuestion({
      name: 'B',
      pitch: -3,
      doubleSpeed: true,
      action: 'save',
      moreInBatch: more,
    });
    expect(q?.paragraphs[2]).toBe(line);
    expect([q?.confirmLabel, q?.turnOffLabel]).toEqual(['Save Anyway', 'Turn Off Double Speed']);
  });

  it('asks nothing without Double Speed', () =>
    expect(
      pitchQuestion({ name: 'B', pitch: -12, doubleSpeed: false, action: 'send' }),
    ).toBeUndefined());
});
