// @vitest-environment node
// The viewer's sources, its sample cache over the real decoded-audio store, and its words.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import type { AudioAsset } from '../../audio/asset';
import { encodeWav16 } from '../../audio/wav';
import type { FileEntry } from '../../sampler/fileProtocol';
import { indexSounds, type ProjectDevice } from '../../sampler/projectTransfers';
import { crc32 } from '../../platform/hash';
import { SampleDataCache } from '../../sampler/sampleCache';
import { usedSoundIds } from '../store/missingSounds';
import type { LibraryProject } from '../store/types';
import { buildDemoProject, DEMO_SOUNDS } from './demoProject';
import { openDemo, openDeviceSlot, openLibraryProject } from './open';
import { ViewerSampleCache } from './sampleCache';
import { thumbnailColumns, ThumbnailCache } from './thumbnails';
import {
  missingBanner,
  skippedText,
  songLines,
  songRowText,
  skippedLines,
  zoomForKey,
  editableSceneRows,
} from './viewModel';
import { setupFromSounds } from '../playback/setup';
import { sceneSpans } from '../playback/events';

const wav = (seed: number, frames = 8) =>
  encodeWav16(
    Int16Array.from({ length: frames }, (_, i) => (i + 1) * seed),
    44_100,
    1,
  );

const audioOf = (value: number): AudioAsset => ({
  sampleRate: 44_100,
  frameCount: 4,
  channels: [new Float32Array(4).fill(value)],
});

/** A decoder that counts its calls and can be held until released. */
function decoder(value = 0.5) {
  const d = {
    calls: 0,
    held: null as null | { release: () => void; wait: Promise<void> },
    hold() {
      let release!: () => void;
      const wait = new Promise<void>((r) => (release = r));
      d.held = { release, wait };
    },
    decode: async (_bytes: Uint8Array) => {
      d.calls++;
      if (d.held) await d.held.wait;
      return audioOf(value);
    },
  };
  return d;
}

let store: SampleDataCache;
let dbName = 0;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  store = new SampleDataCache(`viewer-test-${++dbName}`);
});

afterEach(async () => {
  await store.close();
});

describe('the viewer sample cache', () => {
  it('uses a kept row only when the CRC-32 of the WAV being opened matches it', async () => {
    const first = decoder(0.25);
    const a = new ViewerSampleCache({ decode: first.decode, store });
    await a.load(a.beginProject(), [{ soundId: 5, wav: wav(1) }]);
    expect(first.calls).toBe(1);

    // The same project again: the kept audio is used without decoding.
    const again = decoder(0.9);
    const b = new ViewerSampleCache({ decode: again.decode, store });
    await b.load(b.beginProject(), [{ soundId: 5, wav: wav(1) }]);
    expect(again.calls).toBe(0);
    expect((await b.sound(5))?.audio?.channels[0][0]).toBe(0.25);

    // Sound 5 of another device is other audio: decoded afresh, never the kept row.
    const other = decoder(0.75);
    const c = new ViewerSampleCache({ decode: other.decode, store });
    await c.load(c.beginProject(), [{ soundId: 5, wav: wav(2) }]);
    expect(other.calls).toBe(1);
    expect((await c.sound(5))?.audio?.channels[0][0]).toBe(0.75);
  });

  it('writes no row for a project replaced while its sounds were loading', async () => {
    const d = decoder();
    const cache = new ViewerSampleCache({ decode: d.decode, store });
    d.hold();
    const late = cache.load(cache.beginProject(), [{ soundId: 7, wav: wav(3) }]);
    await cache.load(cache.beginProject(), []);
    d.held!.release();
    await late;
    expect(await store.getDecodedBySoundId('7')).toBeUndefined();
    expect(await cache.sound(7)).toBeUndefined();
  });

  it('purges rows kept 720 hours ago or earlier before loading, and keeps younger ones', async () => {
    const now = 1_000 * 3_600_000;
    const d = decoder();
    const keptAt = async (soundId: number, hoursAgo: number) => {
      const c = new ViewerSampleCache({
        decode: d.decode,
        store,
        now: () => now - hoursAgo * 3_600_000,
      });
      await c.load(c.beginProject(), [{ soundId, wav: wav(soundId) }]);
    };
    await keptAt(3, 720);
    await keptAt(4, 719);
    const fresh = new ViewerSampleCache({ decode: d.decode, store, now: () => now });
    await fresh.load(fresh.beginProject(), []);
    expect(await store.getDecodedBySoundId('3')).toBeUndefined();
    expect(await store.getDecodedBySoundId('4')).toBeDefined();
  });

  it.each([
    [
      'metadata root note and play mode',
      { 'sound.rootnote': 48, 'sound.playmode': 'key', samplerate: 46_875 },
      48,
      'key',
      46_875,
    ],
    ['nothing known', undefined, 60, 'oneshot', 44_100],
    [
      'an unknown play mode and a root note out of range',
      { 'sound.rootnote': 200, 'sound.playmode': 'loop' },
      60,
      'oneshot',
      44_100,
    ],
  ])('takes %s', async (_, metadata, rootNote, playMode, nativeRate) => {
    const cache = new ViewerSampleCache({ decode: decoder().decode });
    await cache.load(cache.beginProject(), [
      { soundId: 1, wav: wav(5), ...(metadata ? { metadata } : {}) },
    ]);
    expect(await cache.sound(1)).toMatchObject({ rootNote, playMode, nativeRate });
  });
});

describe('opening a library project', () => {
  const archive = projectArchive({
    pads: {
      a: [
        [1, 11],
        [2, 12],
      ],
    },
  });
  const record = (samples: LibraryProject['samples']): LibraryProject => ({
    id: 'p1',
    name: 'Beat',
    tags: [],
    groups: [],
    createdAt: 1,
    modifiedAt: 42,
    tarData: archive,
    samples,
  });

  it('names sounds without names from the connected sampler list', async () => {
    const entries = [
      { nodeId: 1, name: '011 Deep Kick.pcm', size: 10, isDirectory: false },
      { nodeId: 2, name: '012 Rim.pcm', size: 10, isDirectory: false },
    ] as FileEntry[];
    const out = await openLibraryProject('p1', {
      get: async () =>
        record([
          { soundId: 11, wavData: wav(1) },
          { soundId: 12, wavData: wav(2), name: 'My Rim' },
        ]),
      soundsIndex: async () => indexSounds(entries, 9),
    });
    if (!out.ok) throw new Error(out.message);
    expect([...out.value.soundNames]).toEqual([
      [11, 'Deep Kick'],
      [12, 'My Rim'],
    ]);
    expect(out.value.revision).toBe(42);
  });

  it('says what went wrong when the project is gone', async () => {
    expect(await openLibraryProject('gone', { get: async () => undefined })).toEqual({
      ok: false,
      title: "Couldn't Open the Library Project",
      message: 'Project not found in library',
    });
  });
});

describe('opening a device slot', () => {
  const soundOf = (node: number) => new Uint8Array(16).fill(node & 0xff);

  /** A device with sounds 1-10 and project 3 using all of them. */
  function device() {
    const pads = Array.from({ length: 10 }, (_, i): [number, number] => [i + 1, i + 1]);
    const archive = projectArchive({ pads: { a: pads } });
    const downloads: number[] = [];
    const dev: ProjectDevice = {
      async listFiles(node) {
        if (node === 0)
          return [
            { nodeId: 100, name: 'projects', size: 0, isDirectory: true },
            { nodeId: 200, name: 'sounds', size: 0, isDirectory: true },
          ] as FileEntry[];
        if (node === 100)
          return [{ nodeId: 103, name: '03', size: 0, isDirectory: true }] as FileEntry[];
        return Array.from({ length: 10 }, (_, i) => ({
          nodeId: 1000 + i + 1,
          name: `${String(i + 1).padStart(3, '0')} sound ${i + 1}.pcm`,
          size: 16,
          isDirectory: false,
        })) as FileEntry[];
      },
      async downloadFile(node) {
        downloads.push(node);
        return { data: node === 103 ? archive : soundOf(node) };
      },
      async getFileMetadata(node) {
        return { crc: crc32(soundOf(node)) };
      },
      async uploadRawFile() {
        throw new Error('not here');
      },
    };
    return { dev, downloads, archive };
  }

  it('downloads only the sounds not cached, and says how many', async () => {
    const { dev, downloads } = device();
    const cache = new SampleDataCache(`viewer-slot-${dbName}`);
    for (const slot of [1, 2, 3, 4, 5, 6, 7])
      await cache.put('SER1', slot, 1000 + slot, soundOf(1000 + slot), null, undefined);
    const status: string[] = [];
    const out = await openDeviceSlot(3, {
      device: dev,
      serial: 'SER1',
      cache,
      onStatus: (s) => status.push(s),
    });
    await cache.close();
    if (!out.ok) throw new Error(out.message);
    expect(downloads.filter((n) => n !== 103).sort()).toEqual([1008, 1009, 1010]);
    expect(status).toEqual([
      'Loading project from device…',
      'Downloading project data…',
      'Downloading 3 samples from device…',
    ]);
    expect(out.value.sounds).toHaveLength(10);
    expect(out.value.soundNames.get(9)).toBe('sound 9');
  });

  it.each([
    [
      'an empty slot',
      5,
      { device: true },
      "Couldn't Load P05",
      'Project P05 not found on device. This slot may be empty.',
    ],
    [
      'no sampler',
      1,
      { device: false },
      "Couldn't Load P01",
      'Device not connected. Please connect your EP device.',
    ],
    [
      'the demo device',
      1,
      { device: true, demo: true },
      'No Projects on the Demo EP',
      'Connect your EP to load its projects, or open the demo project from the Library.',
    ],
  ])('answers %s with its words', async (_, slot, o, title, message) => {
    const { dev } = device();
    const out = await openDeviceSlot(slot, {
      device: o.device ? dev : null,
      serial: 'SER1',
      ...('demo' in o ? { isDemoDevice: true } : {}),
    });
    expect(out).toEqual({ ok: false, title, message });
  });
});

describe('the demo project', () => {
  it('plays its four scenes of 2 bars with the one-shots on their labelled pads', () => {
    const project = buildDemoProject();
    expect(project.settings.bpm).toBe(92);
    expect(usedSoundIds(project).sort()).toEqual(DEMO_SOUNDS.map((s) => s.soundId));
    // Label 1 is the keypad's bottom-left pad, number 7.
    expect(project.groups.a[6]).toMatchObject({ soundId: 990, volume: 82, playMode: 0 });
    expect(project.groups.b[6]).toMatchObject({ soundId: 998, playMode: 1 });
    const spans = sceneSpans(project);
    expect(spans.map((s) => s.endTick - s.startTick)).toEqual([768, 768, 768, 768]);
    const setup = setupFromSounds(project, new Map());
    expect(setup.timeline.filter((e) => e.sceneIndex === 0 && e.patternName === 'c01')).toEqual([]);
    expect(setup.timeline.some((e) => e.sceneIndex === 3 && e.patternName === 'a02')).toBe(true);
  });

  it('reports a sound that could not be fetched', async () => {
    const out = await openDemo({
      fetchSound: async (file) => {
        if (file === 'keys') throw new Error('Read failed (404)');
        return wav(1);
      },
    });
    expect(out.error).toBe('Read failed (404)');
    expect(out.value.sounds.map((s) => s.soundId)).not.toContain(998);
  });
});

describe('the viewer words and rules', () => {
  const scene = (i: number, a: number) => ({
    sceneIndex: i,
    groupA: a,
    groupB: 0,
    groupC: 0,
    groupD: 0,
  });
  it.each([
    ['99 stored, two playing, no count', [1, 2], undefined, 3],
    ['99 stored, the count says 5', [1], 5, 5],
    ['99 stored, a count past every scene', [1], 4_000_000_000, 99],
    ['99 stored, none playing', [], undefined, 1],
    ['the last of 99 playing', Array.from({ length: 99 }, () => 1), undefined, 99],
  ])('the scene editor lists rows for %s', (_name, playing, sceneCount, rows) => {
    const scenes = Array.from({ length: 99 }, (_, i) => scene(i, playing[i] ?? 0));
    expect(editableSceneRows({ scenes, sceneCount })).toBe(rows);
  });

  it.each([
    ['+', 6, 8],
    ['=', 8, 8],
    ['-', 0.25, 0.1],
    ['-', 0.1, 0.1],
    ['0', 3, 1],
    ['x', 3, null],
  ])('key %s at zoom %s gives %s', (key, zoom, want) => {
    expect(zoomForKey(key, zoom)).toBe(want);
  });

  it.each([
    [
      4,
      4,
      true,
      [
        'This project has none of its 4 sounds, so its pads play nothing.',
        'Connect the EP it came from and retry to copy them.',
      ],
    ],
    [
      1,
      4,
      false,
      [
        'This project is missing 1 of its 4 sounds, so the pads that use them play nothing.',
        "It doesn't say which EP it came from, so Retry can't fill it. Pull it from the EP again to get all its sounds.",
      ],
    ],
  ])('words %s missing of %s sounds', (missing, count, retry, lines) => {
    const banner = missingBanner(
      missing,
      count,
      retry ? { offered: true } : { offered: false, reason: 'no-source' },
    );
    expect(banner).toEqual({ title: 'Sounds Missing', lines, retry });
  });

  it('reads the song row and the lines skipped for naming no scene', () => {
    // Lines 2 and 4 name scenes 7 and 9 of a 3-scene project.
    const lines = songLines({ song: [1, 7, 2, 9, 3] }, 3);
    expect(songRowText(lines, 0)).toBe('Song L.01 of 5 · Scene 1');
    expect(songRowText(lines, 1)).toBe('Song L.03 of 5 · Scene 2');
    expect(skippedText(skippedLines(lines, 1))).toEqual({
      label: 'L.02 Missing · Skipped',
      description: 'Song line L.02 names a scene that is missing, so it was skipped.',
    });
    expect(skippedText(skippedLines(lines, 2))?.label).toBe('2 Missing · Skipped');
  });

  it('draws min/max columns between trim points and keeps 512 thumbnails, newest used last', () => {
    const audio: AudioAsset = {
      sampleRate: 10,
      frameCount: 6,
      channels: [Float32Array.from([0, 1, -1, 0.5, -0.5, 0.25])],
    };
    const cols = thumbnailColumns(audio, 1, 5, 2);
    expect([...cols.max]).toEqual([1, 0.5]);
    expect([...cols.min]).toEqual([-1, -0.5]);

    const cache = new ThumbnailCache<number>();
    for (let i = 0; i < 512; i++) cache.set(`k${i}`, i);
    cache.get('k0');
    cache.set('k512', 512);
    expect(cache.size).toBe(512);
    expect(cache.get('k0')).toBe(0);
    expect(cache.get('k1')).toBeUndefined();
  });
});
