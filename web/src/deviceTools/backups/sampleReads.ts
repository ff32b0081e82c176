// Reading samples for a backup or an export: each sample's settings read fresh, its audio from
// the cache only when it matches the crc just read, else downloaded and checked; multisamples get
// their zones where they can be found.
import { errorMessage } from '../../platform/errors';
import { crc32 } from '../../platform/hash';
import { log } from '../../platform/log';
import { cachedAudioMatching, downloadChecked } from '../../sampler/binCapture';
import type { FileEntry } from '../../sampler/fileProtocol';
import { isPartialMetadata, slotFromFileName, type SoundMetadata } from '../../sampler/metadata';
import type { BackupSampleInput } from './archive';
import type { BackupDevice, OperationCore } from './operationCore';
import type { DeviceIdentity } from './state';
import { SampleReadError } from './words';

export interface ReadSample extends BackupSampleInput {
  cached: boolean;
}

export interface Folders {
  sounds: number;
  projects?: number;
}
export async function listSamples(device: BackupDevice, folder: number, prefix: string) {
  const out: { entry: FileEntry; slot: number }[] = [];
  for (const entry of await device.listFiles(folder)) {
    if (entry.isDirectory || !entry.name.toLowerCase().endsWith('.pcm')) continue;
    const slot = slotFromFileName(entry.name);
    if (slot === null) {
      log('warn', `${prefix} Skipping file with invalid name: ${entry.name}`);
      continue;
    }
    out.push({ entry, slot });
  }
  return out;
}

export async function readMetadata(
  device: BackupDevice,
  slot: number,
  node: number,
  strict: boolean,
) {
  let metadata: SoundMetadata | null;
  try {
    metadata = await device.getFileMetadata(node);
  } catch (e) {
    if (strict) throw e;
    return null;
  }
  if (strict && (!metadata || isPartialMetadata(metadata))) throw new SampleReadError(slot);
  return metadata;
}

/**
 * One sample as the device holds it now: its settings read fresh, its audio from the cache
 * only when it matches the crc just read, else downloaded and checked against that crc; what
 * was read is cached as a full read.
 */
export async function readSample(
  ops: OperationCore,
  device: BackupDevice,
  serial: string,
  entry: FileEntry,
  slot: number,
  strict: boolean,
  line: (name: string, cached: boolean) => string,
): Promise<ReadSample> {
  const nameOf = (m: SoundMetadata | null) =>
    (typeof m?.name === 'string' && m.name) ||
    entry.name.replace(/^\d+/, '').replace(/\.pcm$/i, '') ||
    `Slot ${slot}`;
  let metadata = await readMetadata(device, slot, entry.nodeId, strict);
  const item = { slot, nodeId: entry.nodeId, expectedSize: entry.size };
  let data = await cachedAudioMatching(serial, item, metadata, ops.deps.cache);
  const cached = data !== undefined;
  ops.report({
    ...(ops.state.progress ?? { phase: 'downloading' }),
    phase: 'downloading',
    message: line(nameOf(metadata), cached),
  });
  if (!data) data = (await downloadChecked(device, item, metadata)).data;
  try {
    await ops.deps.cache.put(serial, slot, entry.nodeId, data, metadata, crc32(data), {
      fullDeviceRead: true,
    });
  } catch (e) {
    log('warn', `[BackupOps] Could not cache slot ${slot}: ${errorMessage(e)}`);
  }
  if (metadata) metadata = await withZones(ops, metadata, data.length);
  return { slot, filename: entry.name, data, metadata, cached };
}

async function withZones(
  ops: OperationCore,
  metadata: SoundMetadata,
  bytes: number,
): Promise<SoundMetadata> {
  const multi = metadata['sample.mode'] === 'multi' || metadata.samplemode === 'multi';
  if (!multi || Array.isArray(metadata.regions)) return metadata;
  try {
    const found = await ops.deps.zones.zonesForMetadata(metadata, bytes);
    return found ? { ...metadata, regions: found.regions } : metadata;
  } catch {
    return metadata;
  }
}

export async function readSamples(
  ops: OperationCore,
  device: BackupDevice,
  id: DeviceIdentity,
  folder: number,
  options: {
    slots?: readonly number[];
    strict: boolean;
    prefix: string;
    lines: (name: string, cached: boolean) => string;
    onRead?: (s: ReadSample, index: number) => void;
    onStart?: (slots: number[], total: number) => void;
  },
): Promise<ReadSample[]> {
  let listed = await listSamples(device, folder, options.prefix);
  if (options.slots) {
    const wanted = new Set(options.slots);
    listed = listed.filter((l) => wanted.has(l.slot));
  }
  options.onStart?.(
    listed.map((l) => l.slot),
    listed.reduce((n, l) => n + l.entry.size, 0),
  );
  const out: ReadSample[] = [];
  for (const [i, { entry, slot }] of listed.entries()) {
    const sample = await readSample(
      ops,
      device,
      id.serial,
      entry,
      slot,
      options.strict,
      options.lines,
    );
    out.push(sample);
    options.onRead?.(sample, i);
  }
  return out;
}

export function zonesMissing(samples: readonly BackupSampleInput[]): number[] {
  return samples
    .filter(
      (s) =>
        s.metadata &&
        (s.metadata['sample.mode'] === 'multi' || s.metadata.samplemode === 'multi') &&
        !Array.isArray(s.metadata.regions),
    )
    .map((s) => s.slot);
}
