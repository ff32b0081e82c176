// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { readTngeSettings } from '../../audio/samplerWav';
import { encodeWav16 } from '../../audio/wav';
import { createSerialQueue } from '../../library/binServices';
import { createPackStore } from '../../projects/packs/store';
import { createProjectsDbOpener } from '../../projects/store/db';
import { initialDocument, type EditorDocument } from '../document';
import {
  addToPack,
  addToPackIntro,
  canAddToPack,
  proposedPackName,
  type PackAdder,
} from './addToPack';
import { buildSampleFile } from './buildSample';
import type { PitchQuestion } from './pitchCheck';
import { entry } from './testFixtures';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

function packs() {
  const opener = createProjectsDbOpener();
  let n = 0;
  return createPackStore({
    db: () => opener.open(),
    folders: null,
    queue: createSerialQueue(),
    uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
  });
}

function kit(extra: Partial<EditorDocument> = {}): EditorDocument {
  const d = initialDocument();
  return {
    ...d,
    mode: 'multisample',
    presetName: 'Keys',
    outputSettings: { ...d.outputSettings, sampleRate: 44100, bitDepth: 24 },
    multisampleFiles: [entry('low', 48), entry('high', 72)],
    ...extra,
  };
}

function deps(answer: 'anyway' | 'turn-off' | null = 'anyway') {
  const asked: PitchQuestion[] = [];
  const backend = fakeAudioBackend();
  return {
    asked,
    askPitch: async (q: PitchQuestion) => (asked.push(q), answer),
    turnOffDoubleSpeed: () => {},
    notify: () => {},
    build: (d: EditorDocument) => buildSampleFile(d, { backend, random: () => 0.5 }),
  };
}

describe('the Add to Pack window', () => {
  it.each([
    ['Warm Keys', [], 'Warm Keys Pack'],
    ['New Sample', [], 'Pack 1'],
    ['New Sample', ['pack 1', 'PACK 2', 'Pack 4'], 'Pack 3'],
    ['  ', ['Pack 1'], 'Pack 2'],
    ['x'.repeat(90), [], 'x'.repeat(80)],
  ])('proposes a name for preset %j beside %j', (preset, names, expected) => {
    expect(proposedPackName(preset, names)).toBe(expected);
  });

  it('words the sample and enables the add only for a loaded, named choice', () => {
    expect(addToPackIntro('Keys')).toBe(
      '"Keys" goes into the pack with its play mode and settings. A multisample keeps its zones.',
    );
    expect(addToPackIntro('')).toMatch(/^The sample goes into the pack/);
    expect(canAddToPack(false, { packId: 'a' })).toBe(false);
    expect(canAddToPack(true, { packId: 'a' })).toBe(true);
    expect(canAddToPack(true, { newPackName: '  ' })).toBe(false);
    expect(canAddToPack(true, { newPackName: 'x'.repeat(81) })).toBe(false);
    expect(canAddToPack(true, null)).toBe(false);
  });
});

describe('adding the built sample to a pack', () => {
  it('puts a multisample with its zones into a new pack and then into the chosen one', async () => {
    const store = packs();
    const first = await addToPack(kit(), { newPackName: ' Fresh ' }, '', store, deps());
    expect(first).toMatchObject({ status: 'added', message: '"Keys" is in Fresh.' });
    if (first.status !== 'added') throw new Error('not added');
    const second = await addToPack(kit(), { packId: first.packId }, 'Fresh', store, deps());
    expect(second).toMatchObject({ status: 'added', packId: first.packId });

    const pack = (await store.get(first.packId))!;
    expect(pack.name).toBe('Fresh');
    expect(pack.samples.map((s) => [s.name, s.bitDepth])).toEqual([
      ['Keys', 16],
      ['Keys', 16],
    ]);
    // The 24-bit build comes down to 16 bits with its settings, so the zones stay.
    const settings = readTngeSettings(pack.samples[0].audioData)!;
    expect(settings['sound.playmode']).toBe('key');
    expect(JSON.stringify(settings)).toContain('hikey');
  });

  it.each([
    [
      'a build error',
      kit({ multisampleFiles: [entry('a', 58), entry('b', 60), entry('c', 60)] }),
      /^Nothing was added\. Cannot export: samples share the same root note/,
    ],
    ['a store refusal', kit(), /^Sample pack with id gone not found$/],
  ])('leaves the window open on %s', async (_, doc, error) => {
    const result = await addToPack(doc, { packId: 'gone' }, 'Gone', packs(), deps());
    expect(result.status).toBe('failed');
    if (result.status === 'failed') expect(result.error).toMatch(error);
  });

  it('asks the Double Speed question first and adds nothing when it is closed', async () => {
    const calls: unknown[] = [];
    const adder: PackAdder = {
      addFromSampleEditor: async (...args) => {
        calls.push(args);
        throw new Error('unreachable');
      },
    };
    const doc = kit({
      globalParams: { ...initialDocument().globalParams, pitch: -12 },
      outputSettings: { ...kit().outputSettings, pitchShiftOctaves: 1 },
    });
    const d = deps(null);
    expect(await addToPack(doc, { newPackName: 'P' }, '', adder, d)).toEqual({
      status: 'cancelled',
    });
    expect(d.asked[0].confirmLabel).toBe('Save Anyway');
    expect(calls).toEqual([]);
  });

  it('says when the pack kept only the audio', async () => {
    const plain: PackAdder = {
      addFromSampleEditor: async () => ({
        packId: 'p',
        entry: {
          id: 'e',
          name: 'Keys',
          audioData: encodeWav16(new Int16Array(4), 44100, 1),
          audioByteLength: 52,
          sampleRate: 44100,
          bitDepth: 16,
          channels: 1,
        },
      }),
    };
    expect(await addToPack(kit(), { packId: 'p' }, 'Drums', plain, deps())).toMatchObject({
      message: `"Keys" is in Drums, as a plain sample: its device settings couldn't be kept.`,
    });
  });
});
