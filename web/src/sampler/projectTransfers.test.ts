// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryDisk } from '../../test-support/folderStore';
import { createSerialQueue } from '../library/binServices';
import { createProjectsDbOpener } from '../projects/store/db';
import { createProjectLibrary } from '../projects/store/projectLibrary';
import { buildArchive, padBytes } from '../../test-support/projects/archiveFixture';
import { projectArchive } from '../../test-support/projects/projectFixture';
import {
  plugSimulatedSampler,
  type SimulatedSampler,
  type SimulatedSamplerOptions,
} from '../../test-support/sampler';
import { encodeWav16 } from '../audio/wav';
import { decodeProject } from '../projects/codec';
import { setSessionLogSink } from './log';
import { DeviceChangedError } from './errors';
import { crc32 } from '../platform/hash';
import { SampleDataCache } from './sampleCache';
import type { CachedFileRow } from './listingCache';
import {
  backupFailureText,
  backupSlotBeforePush,
  cancellableWait,
  indexSounds,
  missingSoundsNotice,
  normalizeProjectSlot,
  projectCompatibility,
  pullAllProjects,
  pullProject,
  pullProjectIntoLibrary,
  PushSpaceChangedError,
  notSentSummary,
  pushProject,
  retryMissingSounds,
  sameArchive,
  soundsAlreadyWritten,
  type ProjectDevice,
  type ProjectLibraryTarget,
} from './projectTransfers';
import type { LibraryProject } from '../projects/store/types';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

let lines: string[];
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});
afterEach(() => setSessionLogSink(null));

async function device(options: SimulatedSamplerOptions) {
  const setup = plugSimulatedSampler({ deviceId: 0x21, ...options });
  const connection = await connectSimulatedSampler(setup, {});
  const dev: ProjectDevice = {
    listFiles: (n) => connection.listAllFiles(n),
    downloadFile: (n) => connection.downloadFile(n),
    getFileMetadata: (n) => connection.getFileMetadata(n),
    uploadRawFile: (...a) => connection.uploadRawFile(...a),
  };
  return { ...setup, connection, dev };
}

const pcm = (n: number, seed: number) =>
  Uint8Array.from({ length: n }, (_, i) => (i * seed + 7) & 0xff);

describe('project slots', () => {
  it.each([
    ['p3', '03'],
    ['P03', '03'],
    ['03', '03'],
    ['3', '03'],
    [9, '09'],
  ])('%s names folder %s', (input, folder) => {
    expect(normalizeProjectSlot(input)).toBe(folder);
  });

  it.each(['10', '0', 'P10', 'x'])('refuses %s', (input) => {
    expect(() => normalizeProjectSlot(input)).toThrow(
      `Invalid slot: ${input}. Must be P01-P09, 01-09, or 1-9`,
    );
  });
});

describe('the sounds index', () => {
  it('drops a slot listed under two names and keeps the listed name', () => {
    const index = indexSounds(
      [
        { nodeId: 1, flags: 0, size: 10, name: '001 kick.pcm', isDirectory: false },
        { nodeId: 5, flags: 0, size: 20, name: '005.pcm', isDirectory: false },
        { nodeId: 6, flags: 0, size: 30, name: '005 other.pcm', isDirectory: false },
      ],
      99,
    );
    expect([...index.sounds.keys()]).toEqual([1]);
    expect(index.sounds.get(1)).toMatchObject({
      name: 'kick',
      file: { fileName: '001 kick.pcm', size: 10 },
    });
    expect([...index.ambiguous]).toEqual([5]);
    expect(lines).toContain('warn [ProjectDevice] Sound slot 5 is listed under more than one name');
  });
});

describe('pulling a project', () => {
  it('copies the sounds it can, takes cached ones only when the device still holds them, and lists the rest as missing', async () => {
    const tar = projectArchive({
      pads: {
        a: [
          [1, 1],
          [2, 2],
          [3, 3],
          [4, 4],
        ],
      },
      bpm: 100,
    });
    const hat = pcm(200, 5);
    const d = await device({
      model: 'EP-133',
      serial: 'K1',
      projects: { 2: tar },
      sounds: [
        { slot: 1, pcm: pcm(400, 3), metadata: { name: 'kick', samplerate: 46875, channels: 1 } },
        { slot: 3, pcm: hat, metadata: { name: 'hat' } },
        { slot: 4, pcm: pcm(300, 11), metadata: { name: 'snare' } },
      ],
    });
    const cache = new SampleDataCache();
    // Slot 3 is cached as the device holds it; slot 4's row is an earlier recording of the
    // same length, which a pull must never take for the sound the slot holds now.
    await cache.put('K1', 3, d.sampler.soundNode(3)!, hat, { name: 'hat' }, crc32(hat));
    await cache.put('K1', 4, d.sampler.soundNode(4)!, pcm(300, 12), { name: 'snare' }, undefined);
    const progress: number[] = [];
    const pulled = await pullProject('P2', d.dev, 'K1', {
      cache,
      onProgress: (p) => progress.push(p),
    });
    expect(pulled.normalizedSlot).toBe('02');
    expect(pulled.tarData).toEqual(tar);
    expect(pulled.soundCount).toBe(4);
    expect(pulled.samples.map((s) => [s.soundId, s.name])).toEqual([
      [3, 'hat'],
      [1, 'kick'],
      [4, 'snare'],
    ]);
    const pcmOf = (id: number) => {
      const wav = pulled.samples.find((s) => s.soundId === id)!.wavData;
      return wav.subarray(44);
    };
    expect(pcmOf(4)).toEqual(d.sampler.sound(4)!.pcm);
    expect(pcmOf(3)).toEqual(hat);
    expect(pulled.missing).toEqual([{ soundId: 2 }]);
    expect(progress).toEqual([10, 20, 40, 70, 85, 90]);
    // The project and slots 1 and 4 were downloaded: 3 came from the cache.
    const gets = d.sampler.log.filter((l) => l.op === 'get-init');
    expect(gets).toHaveLength(3);
    expect(lines).toContain("warn [ProjectDevice] 1 of 4 sounds didn't copy: 2");
    expect(lines).toContain('info [ProjectDevice] On-demand download complete: 2/2 succeeded');
    // The stale row now holds what the device does.
    expect((await cache.get('K1', 4))?.data).toEqual(d.sampler.sound(4)!.pcm);
    expect(missingSoundsNotice(pulled.missing.length)).toBe(
      "1 of its sounds didn't copy from the EP, so the copy in your Library is incomplete.",
    );
    await cache.close();
  });

  it('fails for an empty slot', async () => {
    const d = await device({ model: 'EP-133' });
    await expect(pullProject('7', d.dev, null)).resolves.toBeTruthy();
    // A slot the device does not list.
    const dev: ProjectDevice = {
      ...d.dev,
      listFiles: async (n) => (await d.dev.listFiles(n)).filter((e) => e.name !== '04'),
    };
    await expect(pullProject('4', dev, null)).rejects.toThrow('Project P04 not found on device');
  });
});

describe('pushing a project', () => {
  const wait = async () => {};
  const wav = (seed: number) => encodeWav16(new Int16Array(pcm(600, seed).buffer), 46875, 1);

  it('moves a factory ROM sound of an EP-1320 to the first free user slot and rewrites its pads', async () => {
    const d = await device({ model: 'EP-1320', serial: 'M1' });
    const tar = projectArchive({
      pads: {
        a: [[1, 5]],
        b: [
          [2, 5],
          [3, 7],
        ],
      },
    });
    const result = await pushProject(
      {
        name: 'song',
        tarData: tar,
        samples: [{ soundId: 5, wavData: wav(3), name: 'my kick' }],
      },
      '01',
      d.dev,
      { model: 'EP-1320', wait },
    );
    expect(result.remapped).toEqual(new Map([[5, 221]]));
    expect(d.sampler.sound(221)?.metadata).toMatchObject({ name: 'my kick' });
    const onDevice = decodeProject(d.sampler.project(1), 'P01');
    expect(onDevice.groups.a[0].soundId).toBe(221);
    expect(onDevice.groups.b.map((p) => p.soundId).filter((id) => id > 0)).toEqual([221, 7]);
    expect(lines).toContain(
      'warn [ProjectDevice] Slot 5 not writable (slot is in the ROM range); retrying in user slot 221',
    );
    expect(lines).toContain('info [ProjectDevice] Slot P01 read back the same as sent');
  });

  it("stops before the archive when the slot's project changed while the sounds went out", async () => {
    const d = await device({ model: 'EP-133', serial: 'K2' });
    const before = d.sampler.project(3).slice();
    const dev: ProjectDevice = {
      ...d.dev,
      uploadRawFile: async (...a) => {
        const r = await d.dev.uploadRawFile(...a);
        // Someone edits project 3 on the device meanwhile.
        if (!a[5]) d.sampler.project(3)[10] ^= 0xff;
        return r;
      },
    };
    const changed = d.sampler.project(3);
    await expect(
      pushProject(
        {
          name: 'song',
          tarData: projectArchive({ pads: { a: [[1, 901]] } }),
          samples: [{ soundId: 901, wavData: wav(4) }],
        },
        3,
        dev,
        { model: 'EP-133', wait },
      ),
    ).rejects.toThrow(
      "The project in slot P03 changed during the push, or couldn't be read again, so it wasn't written over. The earlier copy is in the Recycle Bin. Try again.",
    );
    expect(d.sampler.project(3)).toBe(changed);
    expect(d.sampler.project(3)).not.toEqual(before);
    expect(d.sampler.sound(901)).toBeTruthy();
    expect(lines.some((l) => l.includes('Uploading project tar'))).toBe(false);
  });
});

describe('the same-archive test', () => {
  const pad = padBytes({ soundId: 3 });
  const a = buildArchive([
    { name: 'pads', type: '5' },
    { name: 'pads/a/p01', data: pad },
  ]);
  it.each([
    {
      case: 'more trailing zero blocks',
      b: buildArchive(
        [
          { name: 'pads', type: '5' },
          { name: 'pads/a/p01', data: pad },
        ],
        4,
      ),
      same: true,
    },
    {
      case: 'other header times',
      b: buildArchive([
        { name: 'pads', type: '5', mtime: 1 },
        { name: 'pads/a/p01', data: pad, mtime: 2 },
      ]),
      same: true,
    },
    {
      case: 'a leading ./',
      b: buildArchive([
        { name: './pads', type: '5' },
        { name: './pads/a/p01', data: pad },
      ]),
      same: true,
    },
    {
      case: 'other contents',
      b: buildArchive([
        { name: 'pads', type: '5' },
        { name: 'pads/a/p01', data: padBytes({ soundId: 4 }) },
      ]),
      same: false,
    },
    { case: 'another file', b: buildArchive([{ name: 'pads/a/p02', data: pad }]), same: false },
    { case: 'an empty read', b: new Uint8Array(0), same: false },
  ])('$case: $same', ({ b, same }) => {
    expect(sameArchive(a, b)).toBe(same);
  });
});

describe('pulling into the library', () => {
  it('stores the project with its source, its model tag and what did not copy', async () => {
    const tar = projectArchive({
      pads: {
        a: [
          [1, 1],
          [2, 2],
        ],
      },
      bpm: 97,
    });
    const d = await device({
      model: 'EP-40',
      serial: 'R9',
      projects: { 5: tar },
      sounds: [{ slot: 1, pcm: pcm(300, 2), metadata: { name: 'kick' } }],
    });
    const added: unknown[] = [];
    const library = {
      add: async (p: Parameters<ProjectLibraryTarget['add']>[0]) => {
        added.push(p);
        return { ...p, id: 'x', createdAt: 1, modifiedAt: 1 } as LibraryProject;
      },
    };
    const r = await pullProjectIntoLibrary(
      '5',
      { name: 'Beat', tags: ['mine'] },
      d.dev,
      'R9',
      'EP-40',
      library,
    );
    expect(r.missing).toEqual([{ soundId: 2 }]);
    expect(added[0]).toMatchObject({
      name: 'Beat',
      bpm: 97,
      tags: ['mine', 'EP-40'],
      sourceDevice: 'R9',
      sourceDeviceModel: 'EP-40',
      sourceSlot: 'P05',
      tarData: tar,
      missingSounds: { sounds: [{ soundId: 2 }], soundCount: 2 },
    });
    expect(lines).toContain(
      'info [ProjectDevice] Pull project success: slot=P05, groups=4, samples=1, missing=1',
    );
  });
});

describe('pulling every project and backing a slot up', () => {
  function memoryTarget() {
    const added: Parameters<ProjectLibraryTarget['add']>[0][] = [];
    return {
      added,
      add: async (p: Parameters<ProjectLibraryTarget['add']>[0]) => {
        added.push(p);
        return { ...p, id: `id${added.length}`, createdAt: 1, modifiedAt: 1 } as LibraryProject;
      },
    };
  }

  it('saves each slot with content as a snapshot, skips empty ones and counts failures', async () => {
    const d = await device({
      model: 'EP-133',
      serial: 'K3',
      projects: { 1: projectArchive({ pads: { a: [[1, 1]] } }), 2: projectArchive({}) },
      sounds: [{ slot: 1, pcm: pcm(200, 3), metadata: { name: 'kick' } }],
    });
    const library = memoryTarget();
    // Slot 3 cannot be read; the others hold bytes with no pads or patterns.
    const dev: ProjectDevice = {
      ...d.dev,
      downloadFile: (n) =>
        n === d.sampler.projectNodes[3]
          ? Promise.reject(new Error('Request timed out after 60000ms'))
          : d.dev.downloadFile(n),
    };
    const r = await pullAllProjects(dev, 'K3', library, { model: 'EP-133', deviceName: 'K.O.' });
    expect(r.totalSlots).toBe(9);
    expect(r.saved).toHaveLength(1);
    expect(r.failedSlots).toEqual(['03']);
    expect(library.added[0]).toMatchObject({
      name: 'K.O. - P01 (Auto-Snapshot)',
      tags: ['auto-snapshot', 'EP-133'],
      sourceSlot: 'P01',
    });
    expect(library.added[0].samples).toHaveLength(1);
    expect(lines).toContain(
      'info [ProjectDevice] Pull all projects complete: saved=1 of 9 slots (1 failed, 0 missing sounds)',
    );
  });

  it('keeps the slot about to be written over, and says when the copy is incomplete', async () => {
    const d = await device({
      model: 'EP-133',
      serial: 'K4',
      projects: {
        1: projectArchive({
          pads: {
            a: [
              [1, 1],
              [2, 2],
            ],
          },
        }),
        2: projectArchive({}),
      },
      sounds: [{ slot: 1, pcm: pcm(200, 3), metadata: { name: 'kick' } }],
    });
    const library = memoryTarget();
    const time = new Date(2024, 2, 5, 9, 7);
    expect(await backupSlotBeforePush('2', d.dev, 'K4', library, { time })).toBeNull();
    expect(lines).toContain('info [ProjectDevice] Backup before push: slot=P02 has no content');
    await expect(backupSlotBeforePush('1', d.dev, 'K4', library, { time })).rejects.toThrow(
      "1 of its sounds didn't copy from the EP, so the copy in your Library is incomplete.",
    );
    expect(library.added.map((p) => [p.name, p.tags])).toEqual([
      ['Project 1 before push, 5 Mar 09:07', []],
    ]);
  });

  it.each([
    {
      error: new Error('Request timed out after 60000ms'),
      text: "Your EP didn't answer. Check the cable.",
      advice: 'Try again, or continue without a backup.',
    },
    {
      error: new DeviceChangedError('x', 'main'),
      text: 'Your EP changed during the backup. Reconnect the EP you meant to use, then try again.',
      advice: 'You can also continue without a backup.',
    },
    {
      error: new Error('Projects directory not found on device'),
      text: 'Projects directory not found on device',
      advice: 'Try again, or continue without a backup.',
    },
  ])('words a failed backup: $text', ({ error, text, advice }) => {
    expect(backupFailureText(error)).toEqual({ text, advice });
  });
});

describe('whether a project fits a model', () => {
  const groups = (synth: number, loop: number) => [
    { group: 'a' as const, assignedPads: 3, soundIds: [], padTypes: { sample: 1, synth, loop } },
  ];
  it.each([
    {
      case: 'the same model',
      source: 'EP-133',
      target: 'EP-133',
      g: groups(2, 0),
      compatible: true,
      message: null,
    },
    {
      case: 'an unknown target',
      source: 'EP-133',
      target: 'OP-1',
      g: groups(2, 0),
      compatible: true,
      message: null,
    },
    {
      case: 'to an EP-40',
      source: 'EP-133',
      target: 'EP-40',
      g: groups(2, 1),
      compatible: true,
      message:
        'This project was created on EP-133. It should work on EP-40 but some features may differ.',
    },
    {
      case: 'synth and loop pads to an EP-1320',
      source: 'EP-40',
      target: 'EP-1320',
      g: groups(1, 2),
      compatible: false,
      message: 'This project uses 1 synth pad and 2 loop pads which EP-1320 does not support.',
    },
    {
      case: 'sample pads to an EP-133',
      source: 'EP-40',
      target: 'EP-133',
      g: groups(0, 0),
      compatible: true,
      message: 'This project was created on EP-40. Pushing to EP-133 as a sample-only project.',
    },
    {
      case: 'an unknown source',
      source: undefined,
      target: 'EP-133',
      g: groups(0, 0),
      compatible: true,
      message: null,
    },
  ])('$case', ({ source, target, g, compatible, message }) => {
    const c = projectCompatibility({ sourceDeviceModel: source, tags: [], groups: g }, target);
    expect([c.compatible, c.message]).toEqual([compatible, message]);
  });

  it.each([
    {
      case: 'an unknown source to an EP-40, a pitch out of range',
      source: undefined,
      target: 'EP-40',
      metadata: { 'sound.pitch': 20 },
      warning: true,
      changes: ['pitch set to +12 st'],
    },
    {
      case: 'an unknown source to an EP-133, a loop sound',
      source: undefined,
      target: 'EP-133',
      metadata: { 'sound.playmode': 'loop' },
      warning: true,
      changes: ['loop play mode'],
    },
    {
      case: 'an unknown source to an EP-40, settings it takes',
      source: undefined,
      target: 'EP-40',
      metadata: { 'sound.pitch': 3 },
      warning: false,
      changes: null,
    },
    {
      case: 'the same model keeps everything',
      source: 'EP-133',
      target: 'EP-133',
      metadata: { 'sound.playmode': 'loop' },
      warning: false,
      changes: null,
    },
  ])(
    'lists the settings each sound loses: $case',
    ({ source, target, metadata, warning, changes }) => {
      const samples = [
        { soundId: 7, wavData: new Uint8Array(0), name: 'bell', metadata },
        { soundId: 8, wavData: new Uint8Array(0), metadata: {} },
      ];
      const c = projectCompatibility(
        { sourceDeviceModel: source, tags: [], groups: groups(0, 0), samples },
        target,
      );
      expect(c.warning).toBe(warning);
      expect(c.sampleAdjustments).toEqual(changes ? [{ soundId: 7, name: 'bell', changes }] : []);
    },
  );

  it('reads the source model from the tags when the record names none', () => {
    const c = projectCompatibility({ tags: ['drums', 'EP-1320'], groups: groups(0, 0) }, 'EP-1320');
    expect(c).toMatchObject({ compatible: true, intent: 'same-device', message: null });
  });
});

describe('retrying the sounds a pull missed', () => {
  async function stored(disk = createMemoryDisk()) {
    globalThis.indexedDB = new IDBFactory();
    const opener = createProjectsDbOpener();
    let clock = 1_700_000_000_000;
    return createProjectLibrary({
      db: () => opener.open(),
      folders: disk.store('project-library'),
      queue: createSerialQueue(),
      now: () => (clock += 1000),
      uuid: () => `00000000-0000-4000-8000-${String(clock).slice(-12)}`,
    });
  }

  async function pulledWithAFailedDownload() {
    const tar = projectArchive({
      pads: {
        a: [
          [1, 1],
          [2, 2],
        ],
      },
    });
    const d = await device({
      model: 'EP-133',
      serial: 'K5',
      projects: { 4: tar },
      sounds: [
        { slot: 1, pcm: pcm(200, 3), metadata: { name: 'kick' } },
        { slot: 2, pcm: pcm(300, 4), metadata: { name: 'snare' } },
      ],
    });
    // Slot 2 fails to download during the pull.
    const flaky: ProjectDevice = {
      ...d.dev,
      downloadFile: (n) =>
        n === d.sampler.soundNode(2)
          ? Promise.reject(new Error('Request timed out after 60000ms'))
          : d.dev.downloadFile(n),
    };
    const library = await stored();
    const { project } = await pullProjectIntoLibrary(
      '4',
      { name: 'Beat' },
      flaky,
      'K5',
      'EP-133',
      library,
    );
    return { d, library, project };
  }

  it('copies a sound that is still the one that was missing', async () => {
    const { d, library, project } = await pulledWithAFailedDownload();
    expect(project.missingSounds?.sounds).toEqual([
      { soundId: 2, file: { fileName: '002.pcm', size: 300, crc: crc32(pcm(300, 4)) } },
    ]);
    const r = await retryMissingSounds(project.id, d.dev, 'K5', library);
    expect(r).toEqual({ missing: [], soundCount: 2 });
    const after = (await library.get(project.id))!;
    expect(after.samples.map((s) => s.soundId).sort()).toEqual([1, 2]);
    expect(after.missingSounds).toBeUndefined();
    expect(lines).toContain(
      'info [ProjectDevice] Retry for missing sounds: added=1, still missing=0',
    );
  });

  it.each([
    { case: 'another EP', serial: 'OTHER', error: 'This project came from a different EP.' },
  ])('refuses $case', async ({ serial, error }) => {
    const { d, library, project } = await pulledWithAFailedDownload();
    await expect(retryMissingSounds(project.id, d.dev, serial, library)).rejects.toThrow(error);
  });

  it('refuses a project edited in the library after the pull', async () => {
    const { d, library, project } = await pulledWithAFailedDownload();
    await library.update(project.id, { tarData: projectArchive({ pads: { a: [[1, 1]] } }) });
    await expect(retryMissingSounds(project.id, d.dev, 'K5', library)).rejects.toThrow(
      'The project changed in the Library after it was pulled.',
    );
  });

  it('reads the slot again for sounds the EP did not list, and stops when the project changed there', async () => {
    const tar = projectArchive({
      pads: {
        a: [
          [1, 1],
          [2, 7],
        ],
      },
    });
    const d = await device({ model: 'EP-133', serial: 'K6', projects: { 4: tar } });
    const library = await stored();
    const { project } = await pullProjectIntoLibrary(
      '4',
      { name: 'Beat' },
      d.dev,
      'K6',
      'EP-133',
      library,
    );
    expect(project.missingSounds?.sounds).toEqual([{ soundId: 1 }, { soundId: 7 }]);
    // The sound appears on the EP: the retry reads the slot again and copies it.
    d.sampler.setSound(7, pcm(120, 5), { name: 'late' });
    const r = await retryMissingSounds(project.id, d.dev, 'K6', library);
    expect(r.missing).toEqual([{ soundId: 1 }]);
    // Now the project on the EP changes: the next retry stops.
    d.sampler.project(4)[1024 + 5] ^= 0xff;
    await expect(retryMissingSounds(project.id, d.dev, 'K6', library)).rejects.toThrow(
      'The project on the EP changed after it was pulled.',
    );
  });
});

describe('a push over different sounds', () => {
  const wait = async () => {};
  const wav = (seed: number) => encodeWav16(new Int16Array(pcm(600, seed).buffer), 46875, 1);
  const other = pcm(400, 11);

  async function pushOver(confirmConflicts?: () => Promise<boolean>) {
    const d = await device({
      model: 'EP-133',
      serial: 'K7',
      sounds: [{ slot: 3, pcm: other, metadata: { name: 'theirs' } }],
    });
    const push = pushProject(
      {
        name: 'song',
        tarData: projectArchive({ pads: { a: [[1, 3]] } }),
        samples: [{ soundId: 3, wavData: wav(2), name: 'mine' }],
      },
      1,
      d.dev,
      { model: 'EP-133', wait, confirmConflicts },
    );
    return { d, push };
  }

  it('writes nothing when the user declines', async () => {
    const asked: unknown[] = [];
    const { d, push } = await pushOver(async () => (asked.push(1), false));
    await expect(push).rejects.toThrow('Push cancelled. Nothing was written to the device.');
    expect(d.sampler.sound(3)?.pcm).toEqual(other);
    expect(d.sampler.log.some((l) => l.op === 'put-init')).toBe(false);
  });

  it('replaces the sound once approved', async () => {
    const { d, push } = await pushOver(async () => true);
    await expect(push).resolves.toMatchObject({ remapped: new Map() });
    expect(d.sampler.sound(3)?.metadata).toMatchObject({ name: 'mine' });
  });

  it('names the sounds it already wrote when stopped before the archive', async () => {
    const d = await device({
      model: 'EP-133',
      serial: 'K7',
      sounds: [{ slot: 3, pcm: other, metadata: { name: 'theirs' } }],
    });
    const push = pushProject(
      {
        name: 'song',
        tarData: projectArchive({ pads: { a: [[1, 3]] } }),
        samples: [{ soundId: 3, wavData: wav(2), name: 'mine' }],
      },
      1,
      d.dev,
      { model: 'EP-133', wait, confirmConflicts: async () => true, shouldStop: () => true },
    );
    await expect(push).rejects.toThrow(
      'Push stopped. Slot P01 is unchanged. This sound was already written to your EP: mine. The device sounds they replaced are in the Recycle Bin.',
    );
    expect(d.sampler.sound(3)?.metadata).toMatchObject({ name: 'mine' });
  });

  it.each([
    [[], false, ''],
    [['a'], false, ' This sound was already written to your EP: a.'],
    [
      ['a', 'b', 'c', 'd', 'e'],
      true,
      ' These sounds were already written to your EP: a, b, c and 2 more. The device sounds they replaced are in the Recycle Bin.',
    ],
  ])('words written sounds %j', (names, replaced, text) => {
    expect(soundsAlreadyWritten(names, replaced)).toBe(text);
  });

  it('never replaces it without being asked: the sound goes to a free user slot', async () => {
    const { d, push } = await pushOver();
    await expect(push).resolves.toMatchObject({ remapped: new Map([[3, 900]]) });
    expect(d.sampler.sound(3)?.pcm).toEqual(other);
    expect(decodeProject(d.sampler.project(1), 'P01').groups.a[0].soundId).toBe(900);
  });
});

describe('waiting on a push', () => {
  it.each([
    { case: 'an aborted signal', abortBefore: true, abortDuring: false, result: 'cancelled' },
    { case: 'an abort while waiting', abortBefore: false, abortDuring: true, result: 'cancelled' },
    { case: 'no abort', abortBefore: false, abortDuring: false, result: 'done' },
  ])('$case', async ({ abortBefore, abortDuring, result }) => {
    const controller = new AbortController();
    if (abortBefore) controller.abort();
    let finish!: (v: string) => void;
    const wait = cancellableWait(new Promise<string>((r) => (finish = r)), controller.signal);
    if (abortDuring) controller.abort();
    finish('done');
    await expect(
      wait.catch((e: Error) => (e.name === 'PushCancelledError' ? 'cancelled' : e)),
    ).resolves.toBe(result);
  });
});

describe('sounds already on the device and the booked space', () => {
  const wait = async () => {};
  const wav = (seed: number) => encodeWav16(new Int16Array(pcm(600, seed).buffer), 46875, 1);
  // A cached row of a slot, whose node is the slot's own on the device unless it moved.
  const row = (slot: number, moved: boolean, crc: number) => (d: { sampler: SimulatedSampler }) =>
    ({
      nodeId: moved ? 7 : d.sampler.soundNode(slot)!,
      slot,
      name: `${String(slot).padStart(3, '0')}.pcm`,
      size: 600,
      isDirectory: false,
      flags: 0,
      metadata: { crc },
      sampleName: null,
      cachedAt: 0,
    }) as CachedFileRow;
  const same = crc32(pcm(600, 4));

  it.each([
    { case: 'a cached slot still holding it', rows: [row(50, false, same)], reused: 50 },
    { case: 'a cached row whose node moved', rows: [row(50, true, same)], reused: null },
    { case: 'a cached crc the device no longer has', rows: [row(51, false, same)], reused: null },
    { case: 'a slot the project itself uses', rows: [row(2, false, same)], reused: null },
    { case: 'no cached listing', rows: undefined, reused: null },
  ])('reuses the same audio held elsewhere: $case', async ({ rows, reused }) => {
    const d = await device({
      model: 'EP-133',
      serial: 'K9',
      sounds: [
        { slot: 50, pcm: pcm(600, 4), metadata: { name: 'kept' } },
        { slot: 51, pcm: pcm(600, 5), metadata: { name: 'other' } },
        { slot: 2, pcm: pcm(600, 4), metadata: { name: 'two' } },
      ],
    });
    const result = await pushProject(
      {
        name: 'song',
        tarData: projectArchive({ pads: { a: [[1, 901]], b: [[1, 2]] } }),
        samples: [
          { soundId: 901, wavData: wav(4), name: 'mine' },
          { soundId: 2, wavData: wav(4), name: 'two' },
        ],
      },
      1,
      d.dev,
      { model: 'EP-133', wait, cachedListing: rows?.map((r) => r(d)) },
    );
    const pads = decodeProject(d.sampler.project(1), 'P01').groups.a;
    if (reused === null) {
      expect(result.remapped.has(901)).toBe(false);
      expect(d.sampler.sound(901)?.pcm).toEqual(pcm(600, 4));
      expect(pads[0].soundId).toBe(901);
    } else {
      expect(result.remapped).toEqual(new Map([[901, reused]]));
      expect(d.sampler.sound(901)).toBeUndefined();
      expect(pads[0].soundId).toBe(reused);
      expect(lines).toContain(
        `info [ProjectDevice] Sound 901 already on device at slot ${reused} (crc match); reusing instead of uploading`,
      );
    }
  });

  it.each([
    { case: 'one byte too few booked', booked: 599, fails: true },
    { case: 'exactly enough booked', booked: 600, fails: false },
  ])('checks the booked space before any write: $case', async ({ booked, fails }) => {
    const d = await device({ model: 'EP-133', serial: 'K10' });
    const tar = projectArchive({ pads: { a: [[1, 901]] } });
    const push = pushProject(
      { name: 'song', tarData: tar, samples: [{ soundId: 901, wavData: wav(6) }] },
      5,
      d.dev,
      { model: 'EP-133', wait, space: { bookedBytes: booked + tar.length } },
    );
    if (!fails) {
      await expect(push).resolves.toBeTruthy();
      return;
    }
    await expect(push).rejects.toBeInstanceOf(PushSpaceChangedError);
    await expect(push).rejects.toThrow(
      'The device changed since you checked this push, so it now needs more space. Nothing was written to the device. Try again.',
    );
    expect(d.sampler.log.some((l) => l.op === 'put-init')).toBe(false);
    expect(lines).toContain(
      `warn [ProjectDevice] Push needs ${600 + tar.length} bytes, ${booked + tar.length} booked; stopping before any write`,
    );
  });
});

describe('sounds a model cannot take', () => {
  it('leaves a blocked sound out of the push and sends the rest', async () => {
    const d = await device({ model: 'EP-1320', serial: 'M5' });
    const wav = (seed: number) => encodeWav16(new Int16Array(pcm(600, seed).buffer), 46875, 1);
    const zone = { 'sample.start': 0, 'sample.end': 100, 'sample.lokey': 0, 'sample.hikey': 127 };
    const result = await pushProject(
      {
        name: 'song',
        tarData: projectArchive({ pads: { a: [[1, 230]], b: [[1, 231]] } }),
        samples: [
          {
            soundId: 230,
            wavData: wav(8),
            name: 'organ',
            metadata: { 'sample.mode': 'multi', regions: [zone] },
          },
          { soundId: 231, wavData: wav(9), name: 'kick' },
        ],
      },
      2,
      d.dev,
      { model: 'EP-1320', wait: async () => {} },
    );
    expect(result.samplesNotSent.map((x) => [x.soundId, x.name])).toEqual([[230, 'organ']]);
    expect(d.sampler.sound(230)).toBeUndefined();
    expect(d.sampler.sound(231)?.metadata).toMatchObject({ name: 'kick' });
    expect(
      lines.some((l) => l.startsWith('warn [ProjectDevice] Sound 230 not sent to EP-1320: ')),
    ).toBe(true);
  });

  it.each([
    {
      n: 1,
      text: "I didn't send 1 sample (s1). It won't fit. Their pads still point at the same sounds.",
    },
    {
      n: 5,
      text: "I didn't send 5 samples (s1, s2, s3 and 2 more). It won't fit. Their pads still point at the same sounds.",
    },
  ])('words $n left out', ({ n, text }) => {
    const left = Array.from({ length: n }, (_, i) => ({
      name: `s${i + 1}`,
      reason: "It won't fit. Try another slot.",
    }));
    expect(notSentSummary(left)).toBe(text);
  });
});
