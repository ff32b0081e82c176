// Pulling projects from a sampler: one slot with the sounds its pads use (from the sample cache
// when it matches, else downloaded), into the project library, or every slot with content.
import { encodeWav16 } from '../audio/wav';
import { errorMessage } from '../platform/errors';
import { crc32 } from '../platform/hash';
import { decodeProject, type GroupSummary, type SamplerProject } from '../projects/codec';
import { usedSoundIds } from '../projects/store/missingSounds';
import type {
  LibraryProject,
  MissingSound,
  NewProject,
  ProjectSample,
} from '../projects/store/types';
import { cachedAudioMatching, downloadChecked, type CachedSamples } from './binCapture';
import { sessionLog } from './log';
import { DEFAULT_SAMPLE_RATE, type SoundMetadata } from './metadata';
import {
  findFolder,
  type IndexedSound,
  indexSounds,
  LOG,
  normalizeProjectSlot,
  type ProjectDevice,
  readSoundsIndex,
  type SoundsIndex,
} from './projectSlots';

/** The device's sample cache as the pull uses it. */
export interface PullSampleCache extends CachedSamples {
  put(
    serial: string,
    slot: number,
    nodeId: number,
    data: Uint8Array,
    metadata: SoundMetadata | null,
    crc: number | undefined,
    options?: { fullDeviceRead?: boolean },
  ): Promise<void>;
}

/** A WAV of device PCM with the rate and channels its settings name. */
export function wavOfDeviceSound(
  pcm: Uint8Array,
  metadata: SoundMetadata | null | undefined,
): Uint8Array {
  const rate = Number(metadata?.samplerate) || DEFAULT_SAMPLE_RATE;
  const channels = Number(metadata?.channels) || 1;
  const samples = new Int16Array(
    pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + (pcm.length & ~1)),
  );
  return encodeWav16(samples, rate, channels);
}

export function sampleOf(
  soundId: number,
  pcm: Uint8Array,
  metadata: SoundMetadata | null,
  listedName: string,
): ProjectSample {
  const name = typeof metadata?.name === 'string' && metadata.name ? metadata.name : listedName;
  return {
    soundId,
    wavData: wavOfDeviceSound(pcm, metadata),
    name,
    ...(metadata ? { metadata: structuredClone(metadata) } : {}),
  };
}

/**
 * The samples of the sounds a project uses: the cache first, then downloads of listed ones. A
 * cached sound is taken only when its audio matches the crc the device reports now, and a
 * download only when its bytes match that crc; anything else did not copy.
 */
async function gatherSamples(
  used: readonly number[],
  device: ProjectDevice,
  serial: string | null,
  index: SoundsIndex | null,
  cache: PullSampleCache | undefined,
  onDownloads?: (count: number) => void,
): Promise<{ samples: ProjectSample[]; missing: MissingSound[] }> {
  const samples: ProjectSample[] = [];
  const have = new Set<number>();
  // What the device reported for each listed sound, read once before its audio is taken.
  const current = new Map<number, SoundMetadata | null>();
  const readMetadata = async (id: number, listed: IndexedSound) => {
    if (current.has(id)) return current.get(id) ?? null;
    let metadata: SoundMetadata | null = null;
    try {
      metadata = (await device.getFileMetadata(listed.nodeId)) ?? null;
    } catch (e) {
      sessionLog('warn', `${LOG} Metadata fetch failed for soundId=${id}: ${errorMessage(e)}`);
    }
    current.set(id, metadata);
    return metadata;
  };
  const item = (id: number, listed: IndexedSound) => ({
    slot: id,
    nodeId: listed.nodeId,
    expectedSize: listed.file.size,
  });

  if (cache && serial && used.length > 0) {
    sessionLog('info', `${LOG} Building library samples: requested=${used.length} soundIds`);
    for (const id of used) {
      const listed = index?.sounds.get(id);
      if (!listed) continue;
      const metadata = await readMetadata(id, listed);
      const data = await cachedAudioMatching(serial, item(id, listed), metadata, cache);
      if (!data) continue;
      try {
        samples.push(sampleOf(id, data, metadata, listed.name));
        have.add(id);
      } catch (e) {
        sessionLog('warn', `${LOG} WAV conversion failed for soundId=${id}: ${errorMessage(e)}`);
      }
    }
    sessionLog(
      'info',
      `${LOG} Sample data cache miss: requested=${used.length}, found=${have.size}`,
    );
  }

  const toFetch = used.filter((id) => !have.has(id) && index?.sounds.has(id));
  if (toFetch.length > 0) {
    onDownloads?.(toFetch.length);
    sessionLog('info', `${LOG} On-demand download: ${toFetch.length} missing samples`);
    let ok = 0;
    for (const id of toFetch) {
      const listed = index!.sounds.get(id)!;
      try {
        const metadata = await readMetadata(id, listed);
        const { data } = await downloadChecked(device, listed, metadata);
        samples.push(sampleOf(id, data, metadata, listed.name));
        have.add(id);
        ok++;
        if (cache && serial)
          await cache
            .put(serial, id, listed.nodeId, data, metadata, crc32(data), { fullDeviceRead: true })
            .catch(() => undefined);
      } catch (e) {
        sessionLog(
          'error',
          `${LOG} On-demand download failed for soundId=${id}: ${errorMessage(e)}`,
        );
      }
    }
    sessionLog('info', `${LOG} On-demand download complete: ${ok}/${toFetch.length} succeeded`);
  }

  const missing: MissingSound[] = [];
  for (const id of used) {
    if (have.has(id)) continue;
    const listed = index?.sounds.get(id);
    const crc = current.get(id)?.crc;
    missing.push(
      listed
        ? {
            soundId: id,
            file: { ...listed.file, ...(typeof crc === 'number' ? { crc } : {}) },
          }
        : { soundId: id },
    );
  }
  if (missing.length > 0)
    sessionLog(
      'warn',
      `${LOG} ${missing.length} of ${used.length} sounds didn't copy: ${missing.map((m) => m.soundId).join(', ')}`,
    );
  return { samples, missing };
}

export interface PulledProject {
  normalizedSlot: string;
  tarData: Uint8Array;
  parsed: SamplerProject;
  groups: GroupSummary[];
  samples: ProjectSample[];
  missing: MissingSound[];
  soundCount: number;
}

export interface PullOptions {
  onProgress?: (percent: number) => void;
  cache?: PullSampleCache;
  /** How many sounds are about to be downloaded (those not found in the cache). */
  onDownloads?: (count: number) => void;
  /** The project's archive has been read and decoded; its sounds come next. */
  onDecoded?: (project: SamplerProject) => void;
}

export async function pullProject(
  slotInput: string | number,
  device: ProjectDevice,
  serial: string | null,
  options: PullOptions = {},
): Promise<PulledProject> {
  const slot = normalizeProjectSlot(slotInput);
  const progress = options.onProgress ?? (() => {});
  progress(10);
  const projects = await findFolder(device, 'projects');
  progress(20);
  const folder = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  if (!folder) {
    sessionLog('error', `${LOG} Pull project failed: slot=P${slot} not found on device`);
    throw new Error(`Project P${slot} not found on device`);
  }
  progress(40);
  const { data: tarData } = await device.downloadFile(folder.nodeId);
  sessionLog('info', `${LOG} Downloaded project tar: ${tarData.length} bytes`);
  progress(70);
  const parsed = decodeProject(tarData, `P${slot}`);
  options.onDecoded?.(parsed);
  progress(85);
  const used = usedSoundIds(parsed);
  const index = used.length > 0 ? await readSoundsIndex(device) : null;
  const { samples, missing } = await gatherSamples(
    used,
    device,
    serial,
    index,
    options.cache,
    options.onDownloads,
  );
  progress(90);
  return {
    normalizedSlot: slot,
    tarData,
    parsed,
    groups: parsed.groupSummaries,
    samples,
    missing,
    soundCount: used.length,
  };
}

/** Where a pulled project is stored (the project library's `add`). */
export interface ProjectLibraryTarget {
  add(project: NewProject): Promise<LibraryProject>;
}

/** The library record of a pulled project, with where it came from. */
export function newProjectOf(
  pulled: PulledProject,
  from: { name: string; tags: string[]; slot: string; serial: string | null; model: string | null },
): NewProject {
  const { name, tags, slot, serial, model } = from;
  return {
    name,
    bpm: pulled.parsed.settings.bpm,
    groups: pulled.groups,
    tags,
    ...(serial ? { sourceDevice: serial } : {}),
    ...(model ? { sourceDeviceModel: model } : {}),
    sourceSlot: `P${slot}`,
    tarData: pulled.tarData,
    samples: pulled.samples,
    ...(pulled.missing.length > 0
      ? { missingSounds: { sounds: pulled.missing, soundCount: pulled.soundCount, asOf: 0 } }
      : {}),
  };
}

export async function pullProjectIntoLibrary(
  slotInput: string | number,
  details: { name: string; tags?: string[] },
  device: ProjectDevice,
  serial: string | null,
  model: string | null,
  library: ProjectLibraryTarget,
  options: PullOptions = {},
): Promise<{ project: LibraryProject; missing: MissingSound[]; soundCount: number }> {
  const slot = normalizeProjectSlot(slotInput);
  sessionLog('info', `${LOG} Pull project start: slot=P${slot}`);
  const pulled = await pullProject(slot, device, serial, options);
  const tags = [...(details.tags ?? [])];
  if (model && !tags.includes(model)) tags.push(model);
  const project = await library.add(
    newProjectOf(pulled, { name: details.name, tags, slot, serial, model }),
  );
  sessionLog(
    'info',
    `${LOG} Pull project success: slot=P${slot}, groups=${pulled.groups.length}, samples=${pulled.samples.length}, missing=${pulled.missing.length}`,
  );
  return { project, missing: pulled.missing, soundCount: pulled.soundCount };
}

/** Whether a project holds anything: a pad with a sound or a pattern event. */
export function hasContent(parsed: SamplerProject): boolean {
  const pads = parsed.groupSummaries.some((g) => g.assignedPads > 0);
  const events = Object.values(parsed.patterns).some((p) => p.events.length > 0);
  return pads || events;
}

export interface PullAllResult {
  saved: LibraryProject[];
  failedSlots: string[];
  totalSlots: number;
  incomplete: {
    slot: string;
    project: LibraryProject;
    missing: MissingSound[];
    soundCount: number;
  }[];
}

/** Every project slot with content becomes a snapshot in the library; one failure skips a slot. */
export async function pullAllProjects(
  device: ProjectDevice,
  serial: string | null,
  library: ProjectLibraryTarget,
  options: {
    model?: string | null;
    deviceName?: string | null;
    onProgress?: (slot: string, percent: number) => void;
    cache?: PullSampleCache;
  } = {},
): Promise<PullAllResult> {
  sessionLog('info', `${LOG} Pull all projects start`);
  const progress = options.onProgress ?? (() => {});
  const index = await readSoundsIndex(device);
  const projects = await findFolder(device, 'projects');
  const slots = (await device.listFiles(projects.nodeId))
    .filter((e) => e.isDirectory && /^\d\d$/.test(e.name))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  sessionLog('info', `${LOG} Found ${slots.length} project slots on device`);
  const result: PullAllResult = {
    saved: [],
    failedSlots: [],
    totalSlots: slots.length,
    incomplete: [],
  };
  for (const folder of slots) {
    const slot = folder.name;
    try {
      progress(slot, 0);
      const { data: tarData } = await device.downloadFile(folder.nodeId);
      progress(slot, 50);
      const parsed = decodeProject(tarData, '');
      if (!hasContent(parsed)) {
        progress(slot, 100);
        continue;
      }
      const used = usedSoundIds(parsed);
      const { samples, missing } = await gatherSamples(used, device, serial, index, options.cache);
      const model = options.model ?? null;
      const name =
        parsed.name ||
        (options.deviceName
          ? `${options.deviceName} - P${slot} (Auto-Snapshot)`
          : `P${slot} (Auto-Snapshot)`);
      const project = await library.add({
        name,
        bpm: parsed.settings.bpm,
        groups: parsed.groupSummaries,
        tags: model ? ['auto-snapshot', model] : ['auto-snapshot'],
        ...(serial ? { sourceDevice: serial } : {}),
        ...(model ? { sourceDeviceModel: model } : {}),
        sourceSlot: `P${slot}`,
        tarData,
        samples,
        ...(missing.length > 0
          ? { missingSounds: { sounds: missing, soundCount: used.length, asOf: 0 } }
          : {}),
      });
      result.saved.push(project);
      if (missing.length > 0)
        result.incomplete.push({ slot, project, missing, soundCount: used.length });
      progress(slot, 100);
    } catch (e) {
      sessionLog('error', `${LOG} Pull project failed: slot=P${slot}, error=${errorMessage(e)}`);
      result.failedSlots.push(slot);
    }
  }
  sessionLog(
    'info',
    `${LOG} Pull all projects complete: saved=${result.saved.length} of ${result.totalSlots} slots (${result.failedSlots.length} failed, ${result.incomplete.length} missing sounds)`,
  );
  return result;
}

/** Samples of the given sounds for a conversion: from the sample cache, else downloaded. */
export async function fetchSamplesForConversion(
  soundIds: readonly number[],
  device: ProjectDevice,
  serial: string | null,
  cache?: PullSampleCache,
): Promise<ProjectSample[]> {
  let index: SoundsIndex | null = null;
  try {
    const folder = await findFolder(device, 'sounds');
    index = indexSounds(await device.listFiles(folder.nodeId), folder.nodeId);
  } catch {
    sessionLog('warn', `${LOG} Failed to list device sounds for conversion fetch`);
  }
  return (await gatherSamples(soundIds, device, serial, index, cache)).samples;
}
