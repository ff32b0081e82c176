// @vitest-environment node
// The restore run against a simulated sampler: where samples land, where the pads then point, and
// what a stop, a changed device or a refused sample leaves on it. Pacing runs on a recorded clock.
import { afterEach, describe, expect, it } from 'vitest';
import { crc32, plugSimulatedSampler, type SimModel } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { readPadReferences } from '../../projects/padReferences';
import { EPDeviceConnection } from '../../sampler/connection';
import { samplePolicyHooks } from '../../sampler/writeGuard';
import { createBackupArchive, parseBackupArchive } from '../backups/archive';
import { analyseBackup, deviceTarget } from './analyse';
import { reviewRestore } from './review';
import type { RestoreDevice } from './device';
import { runRestore, type RestoreRunDeps } from './run';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

let connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections) c.disconnect?.();
  connections = [];
});

const pcm = (seed: number, n = 64) =>
  Uint8Array.from({ length: n }, (_, i) => (i * seed + seed) & 0xff);
const meta = (seed: number, more: Record<string, unknown> = {}) => ({
  name: `s${seed}`,
  channels: 1,
  samplerate: 46875,
  format: 's16',
  'sample.mode': 'single',
  crc: crc32(pcm(seed)),
  ...more,
});

interface RigOptions {
  model?: SimModel;
  /** Device sounds: slot and the seed of their audio. */
  device?: [number, number][];
  /** Backup samples: slot, seed and extra metadata. */
  backup: [number, number, Record<string, unknown>?][];
  /** The backup's project 01 pads (group a, pad number to slot). */
  pads?: [number, number][];
}

async function rig(o: RigOptions) {
  const model = o.model ?? 'EP-133';
  const setup = plugSimulatedSampler({
    model,
    serial: 'S1',
    sounds: (o.device ?? []).map(([slot, seed]) => ({
      slot,
      pcm: pcm(seed),
      metadata: meta(seed),
    })),
  });
  const connection = await connectSimulatedSampler(
    setup,
    samplePolicyHooks({ addToNotice: () => {} }),
  );
  connections.push(connection);
  const device: RestoreDevice = {
    listFiles: (n) => connection.listAllFiles(n),
    getFileMetadata: async (n) => (await connection.getFileMetadata(n)) ?? null,
    downloadFile: (n) => connection.downloadFile(n),
    uploadRawFile: (...a) => connection.uploadRawFile(...a),
    setFileMetadata: (n, m, opt) => connection.setFileMetadata(n, m, opt),
  };
  const project = o.pads ? projectArchive({ pads: { a: o.pads } }) : undefined;
  const backup = parseBackupArchive(
    createBackupArchive({
      type: 'full',
      deviceModel: model,
      samples: o.backup.map(([slot, seed, more]) => ({
        slot,
        filename: `${String(slot).padStart(3, '0')}.pcm`,
        data: pcm(seed),
        metadata: meta(seed, more),
      })),
      ...(project ? { projectTars: { '01': project } } : {}),
    }),
  );
  // The archive keeps samples as 16-bit WAV; other forms are what a backup from elsewhere says.
  for (const [slot, , more] of o.backup)
    if (more) Object.assign(backup.samples.get(slot)!.metadata!, more);
  const target = await deviceTarget(device, { model, serial: 'S1' });
  const waits: number[] = [];
  const cleared = { count: 0 };
  let stopAfterWait: number | null = null;
  const deps: RestoreRunDeps = {
    device,
    target,
    report: () => {},
    shouldStop: () => stopAfterWait !== null && waits.length >= stopAfterWait,
    wait: async (ms) => void waits.push(ms),
    protectOverwrites: async () => true,
    keepProject: async () => {},
    clearCaches: async () => void cleared.count++,
  };
  const sampler = setup.sampler;
  const pads = () =>
    readPadReferences(sampler.project(1)).references.map((r) => [r.padNumber, r.slot]);
  const soundAt = (slot: number) => {
    const s = sampler.sound(slot);
    return s ? crc32(s.pcm) : undefined;
  };
  const soundPuts = () => sampler.log.filter((l) => l.op === 'put-init').length;
  return {
    sampler,
    device,
    target,
    backup,
    deps,
    waits,
    cleared,
    pads,
    soundAt,
    soundPuts,
    stopAfter: (n: number) => void (stopAfterWait = n),
  };
}

describe('restoring onto a simulated sampler', () => {
  it('uploads nothing when every sample is there, and still writes the projects', async () => {
    const r = await rig({
      device: [
        [901, 1],
        [902, 2],
      ],
      backup: [
        [901, 1],
        [902, 2],
      ],
      pads: [
        [1, 901],
        [2, 902],
      ],
    });
    const result = await runRestore(r.deps, { backup: r.backup, overwrite: false });
    expect(result).toMatchObject({ samplesUploaded: 0, samplesSkipped: 2, projectsRestored: 1 });
    expect(r.sampler.log.filter((l) => l.op === 'put-init')).toHaveLength(1);
    expect(r.pads()).toEqual([
      [1, 901],
      [2, 902],
    ]);
  });

  it('follows an upload the device put in another slot, pads included', async () => {
    const r = await rig({ backup: [[901, 1]], pads: [[1, 901]] });
    r.sampler.uploadLandsAt = (s) => (s === 901 ? 950 : null);
    const result = await runRestore(r.deps, { backup: r.backup, overwrite: false });
    expect(result.referencesRewritten).toBe(1);
    expect(r.soundAt(950)).toBe(crc32(pcm(1)));
    expect(r.soundAt(901)).toBeUndefined();
    expect(r.pads()).toEqual([[1, 950]]);
  });

  it('never writes over a sample this run landed: the next one goes to a free slot', async () => {
    const r = await rig({
      backup: [
        [901, 1],
        [902, 2],
      ],
      pads: [
        [1, 901],
        [2, 902],
      ],
    });
    r.sampler.uploadLandsAt = (s) => (s === 901 ? 902 : null);
    await runRestore(r.deps, { backup: r.backup, overwrite: false });
    expect(r.soundAt(902)).toBe(crc32(pcm(1)));
    expect(r.soundAt(900)).toBe(crc32(pcm(2)));
    expect(r.pads()).toEqual([
      [1, 902],
      [2, 900],
    ]);
  });

  it('stops an approved replacement whose slot now holds a sample of this run, writing no project', async () => {
    const r = await rig({
      device: [[905, 9]],
      backup: [
        [901, 1],
        [905, 5],
      ],
      pads: [
        [1, 901],
        [2, 905],
      ],
    });
    const before = r.sampler.project(1);
    const review = await reviewOf(r);
    r.sampler.uploadLandsAt = (s) => (s === 901 ? 905 : null);
    await expect(
      runRestore(r.deps, {
        backup: r.backup,
        overwrite: true,
        approvedOverwrite: review.withOverwrite.reviewed,
        approvedDeviceSerial: 'S1',
      }),
    ).rejects.toThrow(/Projects were not restored/);
    expect(r.sampler.project(1)).toEqual(before);
    expect(r.soundPuts()).toBe(1);
  });

  it('stops between samples: nothing part-written, no project, caches cleared', async () => {
    const r = await rig({
      backup: [
        [901, 1],
        [902, 2],
        [903, 3],
      ],
      pads: [[1, 901]],
    });
    const before = r.sampler.project(1);
    r.stopAfter(1);
    await expect(runRestore(r.deps, { backup: r.backup, overwrite: false })).rejects.toMatchObject({
      name: 'RestoreStoppedError',
      message: 'Restore stopped after 1 sample and 0 projects.',
    });
    expect(r.sampler.soundSlots()).toEqual([901]);
    expect(r.sampler.project(1)).toEqual(before);
    expect(r.cleared.count).toBe(1);
  });

  it('still honours a stop asked for while the last caches were cleared', async () => {
    const r = await rig({ backup: [[901, 1]], pads: [[1, 901]] });
    const clear = r.deps.clearCaches;
    let stop = false;
    r.deps.shouldStop = () => stop;
    r.deps.clearCaches = async () => {
      await clear();
      stop = true;
    };
    await expect(runRestore(r.deps, { backup: r.backup, overwrite: false })).rejects.toMatchObject({
      name: 'RestoreStoppedError',
      message: 'Restore stopped after 1 sample and 1 project.',
    });
    expect(r.sampler.soundSlots()).toEqual([901]);
  });

  it('refuses to run when the sounds it would replace changed since the review', async () => {
    const r = await rig({ device: [[905, 9]], backup: [[905, 5]] });
    const review = await reviewOf(r);
    r.sampler.setSound(905, pcm(7), meta(7));
    await expect(
      runRestore(r.deps, {
        backup: r.backup,
        overwrite: true,
        approvedOverwrite: review.withOverwrite.reviewed,
        approvedDeviceSerial: 'S1',
      }),
    ).rejects.toMatchObject({
      name: 'RestoreReviewRequiredError',
      message:
        'The sound in slot 905 changed since you reviewed it. Nothing was changed. Check the updated list and try again.',
    });
    expect(r.soundPuts()).toBe(0);
  });

  it('refuses a 24-bit sample unless the same sound is already on the device', async () => {
    const r = await rig({
      device: [[902, 2]],
      backup: [
        [901, 1, { format: 's24' }],
        [902, 2, { format: 's24' }],
      ],
    });
    const result = await runRestore(r.deps, { backup: r.backup, overwrite: false });
    expect(result.samplesRefused).toEqual([
      { slot: 901, name: 's1', reason: '24-bit sample, not supported by the EP' },
    ]);
    expect(result).toMatchObject({ samplesUploaded: 0, samplesSkipped: 1 });
    expect(r.soundPuts()).toBe(0);
  });

  it('relocates an EP-1320 factory-slot collision to the first user slot', async () => {
    const r = await rig({ model: 'EP-1320', device: [[5, 9]], backup: [[5, 5]], pads: [[1, 5]] });
    const result = await runRestore(r.deps, {
      backup: r.backup,
      overwrite: true,
      approvedOverwrite: [],
      approvedDeviceSerial: 'S1',
    });
    expect(result.samplesRelocated).toBe(1);
    expect(r.soundAt(221)).toBe(crc32(pcm(5)));
    expect(r.soundAt(5)).toBe(crc32(pcm(9)));
    expect(r.pads()).toEqual([[1, 221]]);
  });

  it('paces the writes: 500 ms after each sample and 2 s more after every 20th', async () => {
    const slots = Array.from({ length: 21 }, (_, i) => 901 + i);
    const r = await rig({ backup: slots.map((s) => [s, s - 900] as [number, number]) });
    await runRestore(r.deps, { backup: r.backup, overwrite: false });
    expect(r.waits).toEqual([...Array(20).fill(500), 2_000, 500]);
  });
});

async function reviewOf(r: Awaited<ReturnType<typeof rig>>) {
  const a = await analyseBackup(r.device, r.target, r.backup);
  return reviewRestore(
    { device: a.listing.sounds, backup: a.accepted, reserved: a.reserved, limits: a.limits },
    'S1',
  );
}
