// Projects between a sampler and the project library: pulling a slot with the sounds its pads use,
// and pushing a project back, its sounds first (moved to a free user slot when their own slot
// cannot be written), then the archive, then a read-back of the slot. A push never writes the
// archive over a slot whose project changed while its sounds were going out.
import { encodeWav16, parseWavFile, wavDataBytes, convertWavTo16Bit } from '../audio/wav';
import { errorMessage } from '../platform/errors';
import { crc32 } from '../platform/hash';
import { decodeProject, type GroupSummary, type SamplerProject } from '../projects/codec';
import { rewritePadReferences } from '../projects/padReferences';
import { usedSoundIds } from '../projects/store/missingSounds';
import type {
  LibraryProject,
  MissingSound,
  NewProject,
  ProjectSample,
} from '../projects/store/types';
import {
  DevicePutInitError,
  isConnectionError,
  isDeviceChangedError,
  isDeviceNeedsPowerCycleError,
} from './errors';
import {
  DeviceSoundReadError,
  cachedAudioMatching,
  downloadChecked,
  type CachedSamples,
} from './binCapture';
import type { RawUploadArgs } from './connection';
import type { FileEntry } from './fileProtocol';
import type { SampleWriteOptions } from './fileSystem';
import { locateWrittenSounds, type WrittenSound } from './writtenSounds';
import { sessionLog } from './log';
import { DEFAULT_SAMPLE_RATE, type SoundFormat, type SoundMetadata } from './metadata';
import { peakSpace, type PlannedWrite } from './admission';
import type { CachedFileRow } from './listingCache';
import { sizeAfterConversion, targetSampleRate } from './soundTransfers';
import { adjustmentLabel, applyWritePolicy } from './writePolicy';
import {
  capabilitiesOf,
  DEFAULT_USER_SLOT_START,
  isModelId,
  LAST_USER_SLOT,
  modelFromName,
  modelFromNameOrTags,
} from './models';
import { plural } from '../platform/plural';

const LOG = '[ProjectDevice]';
export const BETWEEN_SOUNDS_MS = 500;
export const EVERY_20_SOUNDS_MS = 2_000;

// ---- errors ---------------------------------------------------------------------------------------

function named<T extends Error>(e: T, name: string): T {
  e.name = name;
  return e;
}

export class SentCheckFailedError extends Error {
  readonly isSentCheckFailedError = true;
  constructor(message: string) {
    super(message);
    named(this, 'SentCheckFailedError');
  }
}

function fixedError(name: string, message: string) {
  return class extends Error {
    constructor() {
      super(message);
      named(this, name);
    }
  };
}

export const WrongDeviceForRetryError = fixedError(
  'WrongDeviceForRetryError',
  'This project came from a different EP.',
);
export const UnknownSourceForRetryError = fixedError(
  'UnknownSourceForRetryError',
  "The project doesn't record which EP it came from.",
);
export const ProjectChangedSinceRetryError = fixedError(
  'ProjectChangedSinceRetryError',
  'The project changed in the Library after it was pulled.',
);
export const ProjectChangedOnDeviceError = fixedError(
  'ProjectChangedOnDeviceError',
  'The project on the EP changed after it was pulled.',
);

export class PushCancelledError extends Error {
  readonly isPushCancelledError = true;
  constructor() {
    super('Push cancelled. Nothing was sent.');
    named(this, 'PushCancelledError');
  }
}

export class PushSpaceChangedError extends Error {
  constructor() {
    super(
      'The device changed since you checked this push, so it now needs more space. Nothing was written to the device. Try again.',
    );
    named(this, 'PushSpaceChangedError');
  }
}

export class PushStoppedError extends Error {
  constructor(
    readonly slot: string,
    written = '',
  ) {
    super(`Push stopped. Slot P${slot} is unchanged.${written}`);
    named(this, 'PushStoppedError');
  }
}

// ---- slots and folders ------------------------------------------------------------------------------

/** "P03", "03", "3" and 3 all name folder "03". */
export function normalizeProjectSlot(input: string | number): string {
  const m = /^p?0?([1-9])$/i.exec(String(input).trim());
  if (!m) throw new Error(`Invalid slot: ${input}. Must be P01-P09, 01-09, or 1-9`);
  return `0${m[1]}`;
}

export const projectDisplayName = (slot: string): string => `Project ${Number(slot)}`;

export const PROJECT_SLOT_CHOICES = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({
  value: `0${n}`,
  label: `Project ${n}`,
}));

/** What the flows need of the device: the context's operations or an exclusive session's. */
export interface ProjectDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
  uploadRawFile(...args: RawUploadArgs): Promise<number>;
}

async function findFolder(device: ProjectDevice, name: 'projects' | 'sounds'): Promise<FileEntry> {
  const root = await device.listFiles(0);
  const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === name);
  if (!folder) {
    const text = `${name === 'projects' ? 'Projects' : 'Sounds'} directory not found on device`;
    sessionLog('error', `${LOG} ${text}`);
    throw new Error(text);
  }
  return folder;
}

export interface IndexedSound {
  nodeId: number;
  name: string;
  file: { fileName: string; size: number };
}

export interface SoundsIndex {
  sounds: Map<number, IndexedSound>;
  ambiguous: Set<number>;
  folder: number;
}

const SOUND_FILE = /^(\d{1,3})(?:\s+(.*?))?(\.[^.]*)?$/;

export function indexSounds(entries: readonly FileEntry[], folder: number): SoundsIndex {
  const sounds = new Map<number, IndexedSound>();
  const ambiguous = new Set<number>();
  for (const e of entries) {
    if (e.isDirectory) continue;
    const m = SOUND_FILE.exec(e.name);
    if (!m) continue;
    const slot = Number(m[1]);
    if (sounds.has(slot) || ambiguous.has(slot)) {
      if (!ambiguous.has(slot))
        sessionLog('warn', `${LOG} Sound slot ${slot} is listed under more than one name`);
      sounds.delete(slot);
      ambiguous.add(slot);
      continue;
    }
    sounds.set(slot, {
      nodeId: e.nodeId,
      name: m[2] ?? '',
      file: { fileName: e.name, size: e.size },
    });
  }
  return { sounds, ambiguous, folder };
}

/** The sounds folder indexed by slot; a failed listing is tried once more, then gives nothing. */
export async function readSoundsIndex(device: ProjectDevice): Promise<SoundsIndex | null> {
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const folder = await findFolder(device, 'sounds');
      return indexSounds(await device.listFiles(folder.nodeId), folder.nodeId);
    } catch (e) {
      if (attempt === 0) sessionLog('warn', `${LOG} Reading the sounds on the device again`);
      else sessionLog('warn', `${LOG} Could not read the sounds on the device: ${errorMessage(e)}`);
    }
  }
  return null;
}

// ---- samples ----------------------------------------------------------------------------------------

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

function sampleOf(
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
function newProjectOf(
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

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

export class BackupIncompleteError extends Error {
  constructor(
    readonly project: LibraryProject,
    missing: number,
  ) {
    super(missingSoundsNotice(missing));
    named(this, 'BackupIncompleteError');
  }
}

/**
 * Keeps the project a push is about to write over in the library. Nothing for an empty slot or
 * one without content; a copy that could not take every sound is saved, then reported.
 */
export async function backupSlotBeforePush(
  slotInput: string | number,
  device: ProjectDevice,
  serial: string | null,
  library: ProjectLibraryTarget,
  options: { model?: string | null; time?: Date; verb?: string; cache?: PullSampleCache } = {},
): Promise<{ slot: string; project: LibraryProject; missing: MissingSound[] } | null> {
  const slot = normalizeProjectSlot(slotInput);
  const projects = await findFolder(device, 'projects');
  const folder = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  if (!folder) {
    sessionLog('info', `${LOG} Backup before push: slot=P${slot} is empty`);
    return null;
  }
  const pulled = await pullProject(slot, device, serial, { cache: options.cache });
  if (!hasContent(pulled.parsed)) {
    sessionLog('info', `${LOG} Backup before push: slot=P${slot} has no content`);
    return null;
  }
  const t = options.time ?? new Date();
  const name = `${projectDisplayName(slot)} before ${options.verb ?? 'push'}, ${t.getDate()} ${MONTHS[t.getMonth()]} ${two(t.getHours())}:${two(t.getMinutes())}`;
  const model = options.model ?? null;
  const project = await library.add(newProjectOf(pulled, { name, tags: [], slot, serial, model }));
  sessionLog(
    'info',
    `${LOG} Backup before push saved: slot=P${slot}, samples=${pulled.samples.length}, missing=${pulled.missing.length}`,
  );
  if (pulled.missing.length > 0) throw new BackupIncompleteError(project, pulled.missing.length);
  return { slot, project, missing: pulled.missing };
}

/** What a page says when the backup before a push failed, and what to do next. */
export function backupFailureText(e: unknown): { text: string; advice: string } {
  let text: string;
  if (isDeviceNeedsPowerCycleError(e)) text = errorMessage(e);
  else if (isDeviceChangedError(e))
    text = 'Your EP changed during the backup. Reconnect the EP you meant to use, then try again.';
  else if (isConnectionError(e)) text = "Your EP didn't answer. Check the cable.";
  else text = errorMessage(e);
  const advice = /try again/i.test(text)
    ? 'You can also continue without a backup.'
    : 'Try again, or continue without a backup.';
  return { text, advice };
}

export interface SampleSettingsChange {
  soundId: number;
  name: string;
  /** The write policy's changes, as the settings notices word them. */
  changes: string[];
}

export interface Compatibility {
  compatible: boolean;
  warning: boolean;
  message: string | null;
  incompatibleFeatures: string[];
  intent: 'same-device' | 'cross-device';
  sampleAdjustments: SampleSettingsChange[];
}

/**
 * How each sound's settings change when it goes to another model: the write policy run on its
 * name, WAV format and settings. Sounds that keep every setting are left out.
 */
export function sampleSettingsChanges(
  samples: readonly ProjectSample[],
  target: string,
): SampleSettingsChange[] {
  const out: SampleSettingsChange[] = [];
  for (const sample of dedupe(samples)) {
    const name = sample.name || `sample_${sample.soundId}`;
    // A stored row keeps its audio in its folder: its own settings still say what changes.
    const header = sample.wavData.length > 0 ? parseWavFile(sample.wavData) : null;
    const own =
      typeof sample.metadata === 'object' && sample.metadata !== null
        ? (sample.metadata as SoundMetadata)
        : {};
    const metadata: SoundMetadata = {
      ...own,
      name,
      ...(header ? { channels: header.channels, samplerate: header.sampleRate } : {}),
    };
    const { adjustments } = applyWritePolicy(target, null, metadata, 'cross-device');
    if (adjustments.length > 0)
      out.push({ soundId: sample.soundId, name, changes: adjustments.map(adjustmentLabel) });
  }
  return out;
}

const padCount = (n: number, kind: string) => plural(n, `${kind} pad`);

/** Whether a project can go to a model, and what to tell the user before it does. */
export function projectCompatibility(
  project: {
    sourceDeviceModel?: string;
    tags?: readonly string[];
    groups: readonly GroupSummary[];
    samples?: readonly ProjectSample[];
  },
  target: string | null | undefined,
): Compatibility {
  const source = modelFromNameOrTags(project.sourceDeviceModel, project.tags ?? []);
  const to = isModelId(target) ? target : modelFromName(target);
  const intent = source !== null && source === to ? 'same-device' : 'cross-device';
  const sampleAdjustments =
    to && intent === 'cross-device' ? sampleSettingsChanges(project.samples ?? [], to) : [];
  // Without a known source the only warning is a sound whose settings change.
  const ok = (message: string | null): Compatibility => ({
    compatible: true,
    warning: message !== null || sampleAdjustments.length > 0,
    message,
    incompatibleFeatures: [],
    intent,
    sampleAdjustments,
  });
  if (!to || source === to) return { ...ok(null), warning: false };
  if (to === 'EP-40')
    return ok(
      source
        ? `This project was created on ${source}. It should work on ${to} but some features may differ.`
        : null,
    );
  const synth = project.groups.reduce((n, g) => n + (g.padTypes.synth ?? 0), 0);
  const loop = project.groups.reduce((n, g) => n + (g.padTypes.loop ?? 0), 0);
  if (synth > 0 || loop > 0) {
    const kinds = [
      ...(synth > 0 ? [padCount(synth, 'synth')] : []),
      ...(loop > 0 ? [padCount(loop, 'loop')] : []),
    ];
    return {
      compatible: false,
      warning: true,
      message: `This project uses ${kinds.join(' and ')} which ${to} does not support.`,
      incompatibleFeatures: [...(synth > 0 ? ['synth'] : []), ...(loop > 0 ? ['loop'] : [])],
      intent,
      sampleAdjustments,
    };
  }
  return ok(
    source
      ? `This project was created on ${source}. Pushing to ${to} as a sample-only project.`
      : null,
  );
}

/** The project library as a retry uses it. */
export interface RetryLibrary {
  get(id: string): Promise<LibraryProject | undefined>;
  update(
    id: string,
    changes: Partial<Pick<LibraryProject, 'samples' | 'missingSounds'>>,
    options: { ifModifiedAt: number },
  ): Promise<unknown>;
}

/** A recorded file still matches the listing: by crc when one was recorded, else name and size. */
function stillListed(recorded: MissingSound, listed: IndexedSound | undefined): boolean {
  if (!listed || !recorded.file) return false;
  if (recorded.file.crc !== undefined) return true;
  return recorded.file.fileName === listed.file.fileName && recorded.file.size === listed.file.size;
}

/** Reads one sound again, only if it is still the one that was missing (same crc). */
async function fetchChecked(
  device: ProjectDevice,
  id: number,
  listed: IndexedSound,
  recorded: MissingSound | undefined,
): Promise<ProjectSample | null> {
  let metadata: SoundMetadata | null | undefined;
  try {
    metadata = await device.getFileMetadata(listed.nodeId);
  } catch {
    return null;
  }
  const crc = metadata?.crc;
  const want = recorded?.file?.crc;
  if (typeof crc !== 'number' || (want !== undefined && crc !== want)) {
    sessionLog('warn', `${LOG} Retry: sound ${id} doesn't match, left missing`);
    return null;
  }
  let data: Uint8Array;
  try {
    data = (await downloadChecked(device, listed, metadata)).data;
  } catch (e) {
    if (e instanceof DeviceSoundReadError && e.reason === 'corrupt')
      sessionLog('warn', `${LOG} Retry: sound ${id} read back wrong, left missing`);
    else sessionLog('warn', `${LOG} Retry: sound ${id} didn't download: ${errorMessage(e)}`);
    return null;
  }
  return sampleOf(id, data, metadata ?? null, listed.name);
}

/** Copies the sounds a pulled project is still missing, when they are still on the same EP. */
export async function retryMissingSounds(
  projectId: string,
  device: ProjectDevice,
  serial: string | null,
  library: RetryLibrary,
): Promise<{ missing: MissingSound[]; soundCount: number }> {
  const project = await library.get(projectId);
  if (!project) throw new Error('The project is no longer in the Library.');
  const record = project.missingSounds;
  if (!record || record.sounds.length === 0) return { missing: [], soundCount: 0 };
  if (!project.sourceDevice) throw new UnknownSourceForRetryError();
  if (project.sourceDevice !== serial) throw new WrongDeviceForRetryError();
  if (record.asOf !== project.modifiedAt) throw new ProjectChangedSinceRetryError();
  const carried = new Set(project.samples.map((s) => s.soundId));
  const added: ProjectSample[] = [];
  let still: MissingSound[];
  const index = await readSoundsIndex(device);
  if (record.sounds.some((m) => !m.file)) {
    if (!project.sourceSlot) throw new Error("The project's slot on the EP isn't known.");
    const slot = normalizeProjectSlot(project.sourceSlot);
    const projects = await findFolder(device, 'projects');
    const folder = (await device.listFiles(projects.nodeId)).find(
      (e) => e.isDirectory && e.name === slot,
    );
    const tar = folder ? (await device.downloadFile(folder.nodeId)).data : null;
    if (!tar || !sameArchive(tar, project.tarData)) throw new ProjectChangedOnDeviceError();
    still = [];
    for (const m of record.sounds) {
      const listed = index?.sounds.get(m.soundId);
      const got =
        !carried.has(m.soundId) && listed ? await fetchChecked(device, m.soundId, listed, m) : null;
      if (got) added.push(got);
      else if (!carried.has(m.soundId))
        still.push(m.file ? m : listed ? { soundId: m.soundId, file: { ...listed.file } } : m);
    }
    sessionLog(
      'info',
      `${LOG} Retry read P${slot} again: added=${added.length}, still missing=${still.length}`,
    );
  } else {
    if (!index) throw new Error("The EP's sounds couldn't be read.");
    still = [];
    for (const m of record.sounds) {
      if (carried.has(m.soundId)) continue;
      const listed = index.sounds.get(m.soundId);
      const got = stillListed(m, listed) ? await fetchChecked(device, m.soundId, listed!, m) : null;
      if (got) added.push(got);
      else still.push(m);
    }
    sessionLog(
      'info',
      `${LOG} Retry for missing sounds: added=${added.length}, still missing=${still.length}`,
    );
  }
  const changed = added.length > 0 || still.length !== record.sounds.length;
  if (changed) {
    try {
      await library.update(
        projectId,
        {
          ...(added.length > 0 ? { samples: [...project.samples, ...added] } : {}),
          missingSounds:
            still.length > 0
              ? { sounds: still, soundCount: record.soundCount, asOf: 0 }
              : undefined,
        },
        { ifModifiedAt: project.modifiedAt },
      );
    } catch (e) {
      if ((e as { name?: string })?.name === 'ProjectModifiedError')
        throw new ProjectChangedSinceRetryError();
      throw e;
    }
  }
  return { missing: still, soundCount: record.soundCount };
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

/** Settles as `promise` does, unless the signal aborts first: then "Push cancelled". */
export function cancellableWait<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(new PushCancelledError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new PushCancelledError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

/** The line a page shows after a pull that could not copy every sound. */
export function missingSoundsNotice(missing: number): string {
  return `${missing} of its sounds didn't copy from the EP, so the copy in your Library is incomplete.`;
}

// ---- same-archive test --------------------------------------------------------------------------------

function endOfArchive(bytes: Uint8Array): number | null {
  let at = 0;
  while (at + 1024 <= bytes.length) {
    if (isZero(bytes, at, at + 1024)) return at + 1024;
    const size = headerSize(bytes, at);
    if (size === null) return null;
    at += 512 + Math.ceil(size / 512) * 512;
  }
  return null;
}

function isZero(bytes: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if (bytes[i] !== 0) return false;
  return true;
}

function text(bytes: Uint8Array, from: number, to: number): string {
  let end = from;
  while (end < to && bytes[end] !== 0) end++;
  return String.fromCharCode(...bytes.subarray(from, end));
}

function headerSize(bytes: Uint8Array, at: number): number | null {
  const field = text(bytes, at + 124, at + 136).trim();
  if (field === '') return 0;
  if (!/^[0-7]+$/.test(field)) return null;
  return parseInt(field, 8);
}

function trimmed(bytes: Uint8Array): Uint8Array {
  const end = endOfArchive(bytes);
  return end !== null && isZero(bytes, end, bytes.length) ? bytes.subarray(0, end) : bytes;
}

function filesOf(bytes: Uint8Array): Map<string, Uint8Array> | null {
  const files = new Map<string, Uint8Array>();
  const seen = new Set<string>();
  let at = 0;
  for (;;) {
    if (at === bytes.length) return files;
    if (at + 512 > bytes.length) return null;
    if (isZero(bytes, at, at + 512)) return isZero(bytes, at, bytes.length) ? files : null;
    const size = headerSize(bytes, at);
    if (size === null) return null;
    let path = text(bytes, at, at + 100);
    if (text(bytes, at + 257, at + 263).startsWith('ustar')) {
      const prefix = text(bytes, at + 345, at + 500);
      if (prefix) path = `${prefix}/${path}`;
    }
    path = path.replace(/^\.\//, '');
    const type = String.fromCharCode(bytes[at + 156]);
    if (seen.has(path)) return null;
    seen.add(path);
    const start = at + 512;
    const end = start + Math.ceil(size / 512) * 512;
    if (end > bytes.length) return null;
    if (type === '0' || type === '\0') files.set(path, bytes.subarray(start, start + size));
    else if (type !== '5') return null;
    at = end;
  }
}

const sameBytes = (a: Uint8Array, b: Uint8Array) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** Byte-equal up to trailing zero blocks, or the same files with the same contents. */
export function sameArchive(a: Uint8Array, b: Uint8Array): boolean {
  if (sameBytes(trimmed(a), trimmed(b))) return true;
  const fa = filesOf(a);
  const fb = filesOf(b);
  if (!fa || !fb || fa.size === 0 || fa.size !== fb.size) return false;
  for (const [path, data] of fa) {
    const other = fb.get(path);
    if (!other || !sameBytes(data, other)) return false;
  }
  sessionLog('info', `${LOG} Project files match, though the tar headers differ`);
  return true;
}

// ---- push ---------------------------------------------------------------------------------------------

export interface PushProject {
  name: string;
  tarData: Uint8Array;
  samples: ProjectSample[];
}

export interface PushOptions {
  model: string | null;
  onProgress?: (percent: number) => void;
  /** Asked before a project in the slot is written over; false cancels. */
  confirmOverwrite?: (existingName: string) => Promise<boolean>;
  /**
   * Keeps the project the slot holds (its archive as read, and its name) in the Recycle Bin
   * before anything is written; a failure stops the push.
   */
  keepReplaced?: (archive: Uint8Array, existingName: string) => Promise<unknown>;
  /** Asked after the sounds, before the archive. */
  shouldStop?: () => boolean;
  signal?: AbortSignal;
  wait?: (ms: number) => Promise<void>;
  /**
   * Asked when sounds would replace different sounds in their own slots: false cancels, true
   * approves all, a list approves those slots. Without it nothing on the device is replaced.
   */
  confirmConflicts?: (conflicts: PushConflict[]) => Promise<boolean | number[]>;
  /** From the compatibility check: a project of another model is a cross-device write. */
  intent?: 'same-device' | 'cross-device';
  /** The bytes booked for this push and the device's sound format the booking assumed. */
  space?: { bookedBytes: number; soundFormat?: SoundFormat };
  /** The device's last cached listing: sounds already on it elsewhere are reused, not sent. */
  cachedListing?: readonly CachedFileRow[];
}

export interface PushResult {
  samplesNotSent: { soundId: number; name: string; reason: string }[];
  remapped: Map<number, number>;
}

function pcmOfWav(wav: Uint8Array): Uint8Array | null {
  const header = parseWavFile(wav);
  if (!header) return null;
  const sixteen = header.bitsPerSample === 16 ? wav : convertWavTo16Bit(wav)?.wav;
  if (!sixteen) return null;
  return wavDataBytes(sixteen) ?? null;
}

/** The highest factory sound id a model keeps in ROM, which a push never writes over. */
export function romLimitOf(model: string | null | undefined): number {
  const caps = isModelId(model) ? capabilitiesOf(model) : null;
  return caps?.romLockedFactory ? (caps.factorySoundIdMax ?? 0) : 0;
}

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The project a push is about to write over, read before anything is written. */
async function readSlotBeforePush(
  device: ProjectDevice,
  folder: FileEntry,
  slot: string,
): Promise<Uint8Array> {
  let data: Uint8Array;
  try {
    data = (await device.downloadFile(folder.nodeId)).data;
  } catch (e) {
    if (isDeviceNeedsPowerCycleError(e)) throw e;
    sessionLog(
      'error',
      `${LOG} Could not read slot P${slot} before writing it: ${errorMessage(e)}`,
    );
    throw new Error(
      `Could not read the project in slot P${slot}, so nothing was written to the device. Reconnect and try again.`,
      { cause: e },
    );
  }
  // An empty read is no copy to keep: writing over it would lose whatever the slot held.
  if (data.length === 0)
    throw new Error(`The device returned no data for slot P${slot}, so nothing was written to it.`);
  return data;
}

/**
 * Pushes a project's sounds and archive into a slot. Run it inside the device's exclusive
 * session so nothing interleaves with it.
 */
export async function pushProject(
  project: PushProject,
  slotInput: string | number,
  device: ProjectDevice,
  options: PushOptions,
): Promise<PushResult> {
  const slot = normalizeProjectSlot(slotInput);
  const progress = options.onProgress ?? (() => {});
  const wait = options.wait ?? delay;
  const model = isModelId(options.model) ? options.model : null;
  const caps = model ? capabilitiesOf(model) : null;
  const romLimit = romLimitOf(model);
  const firstUser = caps?.userSampleSlotStart ?? DEFAULT_USER_SLOT_START;
  const cancelled = () => {
    if (options.signal?.aborted) throw new PushCancelledError();
  };

  cancelled();
  const projects = await findFolder(device, 'projects');
  const before = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  // The copy the slot is checked against just before the archive goes.
  const kept = before ? await readSlotBeforePush(device, before, slot) : null;
  if (kept) {
    let existing = `P${slot}`;
    try {
      existing = decodeProject(kept, `P${slot}`).name || existing;
    } catch {
      // an unreadable project is still a project to ask about
    }
    if (options.confirmOverwrite && !(await options.confirmOverwrite(existing)))
      throw new PushCancelledError();
    if (options.keepReplaced) {
      try {
        await options.keepReplaced(kept, existing);
      } catch (e) {
        sessionLog(
          'error',
          `${LOG} Could not keep slot P${slot}'s project; nothing written: ${errorMessage(e)}`,
        );
        throw new Error(
          `The project in slot P${slot} couldn't be moved to the Recycle Bin, so nothing was written to the device.`,
          { cause: e },
        );
      }
    }
  }
  progress(30);

  const notSent: PushResult['samplesNotSent'] = [];
  const remapped = new Map<number, number>();
  // Sounds go out before the slot's last check, so a stop after them must not read as if the
  // device were untouched.
  const writtenNames: string[] = [];
  let replacedAny = false;
  let tar = project.tarData;
  const samples = dedupe(project.samples);
  const referred = new Set(samples.map((x) => x.soundId));
  if (samples.length > 0) {
    let sounds: SoundsIndex;
    try {
      const folder = await findFolder(device, 'sounds');
      sounds = indexSounds(await device.listFiles(folder.nodeId), folder.nodeId);
    } catch (e) {
      sessionLog(
        'error',
        `${LOG} Could not read the device sound list; aborting push before any writes: ${errorMessage(e)}`,
      );
      throw new Error(
        'Could not read the device sound list. Nothing was uploaded — reconnect and try again.',
        { cause: e },
      );
    }
    const plan = await planSoundWrites(samples, sounds, device, {
      romLimit,
      model,
      soundFormat: options.space?.soundFormat,
      cachedListing: options.cachedListing,
    });
    if (options.space)
      checkBookedSpace(plan.writes, tar.length, before?.size ?? 0, options.space.bookedBytes);
    const occupied = new Set([...sounds.sounds.keys(), ...sounds.ambiguous]);
    const used = new Set<number>();
    // A different sound in a sound's own slot is written over only when the user approved it
    // (the caller keeps the approved ones in the bin first); any other goes to a free slot.
    const conflicts = plan.conflicts;
    let approved = new Set<number>();
    if (conflicts.length > 0) {
      sessionLog(
        'info',
        `${LOG} Push would replace different samples in slots ${conflicts.map((c) => c.slot).join(', ')}`,
      );
      const answer = (await options.confirmConflicts?.(conflicts)) ?? [];
      if (answer === false) throw new Error('Push cancelled. Nothing was written to the device.');
      approved = new Set(answer === true ? conflicts.map((c) => c.slot) : answer);
    }
    const occupiedBefore = new Set(occupied);
    const uploaded: WrittenSound[] = [];
    sessionLog('info', `${LOG} Uploading ${samples.length} samples before project tar`);
    for (const [i, sample] of samples.entries()) {
      cancelled();
      progress(30 + Math.round((i / samples.length) * 40));
      const id = sample.soundId;
      const pcm = pcmOfWav(sample.wavData);
      if (!pcm) {
        sessionLog('warn', `${LOG} Skipping sample ${id}: failed to parse WAV`);
        continue;
      }
      const name = sample.name || `sample_${id}`;
      const metadataIn = (sample.metadata ?? {}) as SoundMetadata;
      const crc = typeof metadataIn.crc === 'number' ? metadataIn.crc : crc32(pcm);
      const listed = sounds.sounds.get(id);
      // A factory sound the project uses is on the device already when its crc matches.
      if (listed) {
        const there = await device.getFileMetadata(listed.nodeId).catch(() => null);
        if (there && there.crc === crc) {
          sessionLog(
            'info',
            `${LOG} Slot ${id} already holds identical content (crc match); skipping upload`,
          );
          continue;
        }
      }
      const reuse = await reusableSlot(id, crc, sounds, device, referred, options.cachedListing);
      if (reuse !== null) {
        sessionLog(
          'info',
          `${LOG} Sound ${id} already on device at slot ${reuse} (crc match); reusing instead of uploading`,
        );
        remapped.set(id, reuse);
        continue;
      }
      const header = parseWavFile(sample.wavData)!;
      let metadata: SoundMetadata = {
        ...metadataIn,
        name,
        channels: header.channels,
        samplerate: header.sampleRate,
      };
      delete metadata.crc;
      if (model) {
        // Fitted here so a sound the model cannot take is left out, not the whole push.
        const fit = applyWritePolicy(model, null, metadata, options.intent ?? 'same-device');
        if (fit.blockedReason !== undefined) {
          sessionLog('warn', `${LOG} Sound ${id} not sent to ${model}: ${fit.blockedReason}`);
          notSent.push({ soundId: id, name, reason: fit.blockedReason });
          continue;
        }
        if (fit.adjustments.length > 0)
          sessionLog(
            'info',
            `${LOG} ${name}: dropped ${fit.adjustments.map(adjustmentLabel).join(', ')} for ${model}`,
          );
        metadata = fit.metadata;
      }
      let target = id;
      let written: number;
      for (;;) {
        try {
          if (target <= romLimit) throw new DevicePutInitError(1, 'slot is in the ROM range');
          if (target !== id && used.has(target))
            throw new DevicePutInitError(1, 'slot claimed by an earlier reallocated sample');
          if (target === id && sounds.sounds.has(id) && !approved.has(id))
            throw new DevicePutInitError(1, 'slot holds a different sample that was not kept');
          const writeOptions: SampleWriteOptions = {
            slot: target,
            intent: options.intent ?? 'same-device',
            acceptOtherSlot: true,
          };
          await device.uploadRawFile(
            pcm,
            name,
            sounds.folder,
            target,
            undefined,
            false,
            metadata,
            writeOptions,
          );
          written = writeOptions.written?.slot ?? target;
          uploaded.push({
            id: String(id),
            slot: written,
            ...(written !== target ? { requested: target } : {}),
            name,
            ...(writeOptions.written ? { size: writeOptions.written.size } : {}),
          });
          break;
        } catch (e) {
          if (!(e instanceof DevicePutInitError)) throw e;
          const free = firstFreeSlot(firstUser, occupied, used);
          if (free === null)
            throw new Error('No free user sample slots left on the device', { cause: e });
          sessionLog(
            'warn',
            `${LOG} Slot ${target} not writable (${e.deviceMessage || 'device rejected'}); retrying in user slot ${free}`,
          );
          target = free;
        }
      }
      used.add(written);
      occupied.add(written);
      writtenNames.push(name);
      if (written === id && approved.has(id)) replacedAny = true;
      if (written !== id) {
        remapped.set(id, written);
        sessionLog(
          'info',
          `${LOG} Device placed sound ${id} at slot ${written}${written !== target ? ` (requested ${target})` : ''}; updating project references`,
        );
      }
      await wait(BETWEEN_SOUNDS_MS);
      if ((i + 1) % 20 === 0) await wait(EVERY_20_SOUNDS_MS);
    }
    if (uploaded.length > 0)
      await followWrittenSounds(device, sounds.folder, uploaded, occupiedBefore, used, remapped);
    progress(70);
    if (remapped.size > 0) {
      const list = [...remapped].map(([a, b]) => `${a}->${b}`).join(', ');
      sessionLog(
        'info',
        `${LOG} Rewriting ${plural(remapped.size, 'pad sound reference')} for reallocated slots: ${list}`,
      );
      tar = rewritePadReferences(tar, remapped).bytes;
    }
  } else {
    if (options.space)
      checkBookedSpace([], tar.length, before?.size ?? 0, options.space.bookedBytes);
    progress(30);
  }

  const already = soundsAlreadyWritten(writtenNames, replacedAny);
  // The slot must still hold what it held when the push began.
  const now = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  if (now && !before)
    throw new Error(
      `A project appeared in slot P${slot} during the push, so it wasn't written over. Try again.${already}`,
    );
  if (now && kept) {
    let again: Uint8Array | null;
    try {
      again = (await device.downloadFile(now.nodeId)).data;
    } catch {
      again = null;
    }
    if (!again || !sameArchive(again, kept))
      throw new Error(
        `The project in slot P${slot} changed during the push, or couldn't be read again, so it wasn't written over. The earlier copy is in the Recycle Bin. Try again.${already}`,
      );
  }
  if (options.shouldStop?.()) {
    sessionLog('info', `${LOG} Push stopped before the project tar: slot=P${slot}`);
    throw new PushStoppedError(slot, already);
  }
  cancelled();

  sessionLog('info', `${LOG} Uploading project tar: ${tar.length} bytes to slot P${slot}`);
  const start = samples.length > 0 ? 75 : 35;
  await device.uploadRawFile(
    tar,
    slot,
    projects.nodeId,
    now?.nodeId ?? 0,
    (done, total) => progress(start + Math.round((done / Math.max(1, total)) * (100 - start))),
    true,
  );

  const advice = kept
    ? ' Push again, or restore the old project from the Recycle Bin.'
    : ' Push again.';
  let back: Uint8Array;
  try {
    const folder = (await device.listFiles(projects.nodeId)).find(
      (e) => e.isDirectory && e.name === slot,
    );
    if (!folder) throw new Error('the slot is not listed');
    back = (await device.downloadFile(folder.nodeId)).data;
  } catch (e) {
    sessionLog(
      'error',
      `${LOG} Could not read slot P${slot} back after writing it: ${errorMessage(e)}`,
    );
    throw new SentCheckFailedError(
      `The project was sent, but slot P${slot} couldn't be read back to check it.${advice}`,
    );
  }
  if (back.length === 0 || !sameArchive(back, tar)) {
    const what = back.length === 0 ? 'empty, not' : `${back.length} bytes that differ from`;
    sessionLog('error', `${LOG} Slot P${slot} read back ${what} the ${tar.length} bytes sent`);
    throw new SentCheckFailedError(
      `Slot P${slot} doesn't match the project that was sent.${advice}`,
    );
  }
  sessionLog('info', `${LOG} Slot P${slot} read back the same as sent`);
  progress(100);
  sessionLog(
    'info',
    `${LOG} Push project success: slot=P${slot}, ${samples.length - notSent.length} samples + ${tar.length} bytes tar uploaded`,
  );
  return { samplesNotSent: notSent, remapped };
}

/**
 * Lists the sounds again after a push wrote them and follows each one that the listing shows in
 * another slot, so the project's pads point at where the sound really is.
 */
async function followWrittenSounds(
  device: ProjectDevice,
  folder: number,
  uploaded: readonly WrittenSound[],
  occupiedBefore: ReadonlySet<number>,
  written: ReadonlySet<number>,
  remapped: Map<number, number>,
): Promise<void> {
  let listing: FileEntry[];
  try {
    listing = await device.listFiles(folder);
  } catch {
    sessionLog(
      'warn',
      `${LOG} Could not re-list sounds to verify uploads; references may not match actual placement`,
    );
    return;
  }
  const ignored = [...occupiedBefore].filter((slot) => !written.has(slot));
  const located = locateWrittenSounds(uploaded, listing, ignored);
  for (const [id, slot] of located.moved) {
    const record = uploaded.find((u) => u.id === id)!;
    sessionLog(
      'info',
      `${LOG} Sound ${id} ("${record.name}") actually landed at slot ${slot} (believed ${record.slot}); corrected from the live listing`,
    );
    remapped.set(Number(id), slot);
  }
  for (const m of located.missing)
    sessionLog(
      'error',
      `${LOG} Sound ${m.record.id} ("${m.record.name}") is ${m.reason === 'absent' ? 'not on the device' : `in one of ${m.matches} slots`} after the push; its pads may be silent`,
    );
  if (located.missing.length > 0)
    sessionLog(
      'error',
      `${LOG} ${located.missing.length} of ${plural(uploaded.length, 'uploaded sound')} did not persist on the device: ${located.missing.map((m) => m.record.id).join(', ')}`,
    );
}

export interface PushConflict {
  slot: number;
  nodeId: number;
  size: number;
  deviceName: string;
  metadata: SoundMetadata | null;
  projectName: string;
}

/**
 * The sentence for sounds a push left out: how many, the first names, and the first reason.
 */
export function notSentSummary(
  notSent: readonly { name: string; reason: string }[],
): string | null {
  if (notSent.length === 0) return null;
  const count = notSent.length === 1 ? '1 sample' : `${notSent.length} samples`;
  const shown = notSent.slice(0, 3).map((x) => x.name);
  const names =
    notSent.length > 3 ? `${shown.join(', ')} and ${notSent.length - 3} more` : shown.join(', ');
  const reason = /^.*?[.!?](?=\s|$)/.exec(notSent[0].reason)?.[0] ?? notSent[0].reason;
  return `I didn't send ${count} (${names}). ${reason} Their pads still point at the same sounds.`;
}

/** The sentence naming sounds a stopped push already wrote, or nothing when it wrote none. */
export function soundsAlreadyWritten(names: readonly string[], replaced: boolean): string {
  if (names.length === 0) return '';
  const shown = names.slice(0, 3);
  if (names.length > 3) shown.push(`${names.length - 3} more`);
  const list =
    shown.length === 1 ? shown[0] : `${shown.slice(0, -1).join(', ')} and ${shown.at(-1)}`;
  const those = names.length === 1 ? 'This sound was' : 'These sounds were';
  const bin = replaced ? ` The device sounds they replaced are in the Recycle Bin.` : '';
  return ` ${those} already written to your EP: ${list}.${bin}`;
}

function dedupe(samples: readonly ProjectSample[]): ProjectSample[] {
  const seen = new Set<number>();
  return samples.filter((s) => (seen.has(s.soundId) ? false : (seen.add(s.soundId), true)));
}

function firstFreeSlot(first: number, occupied: Set<number>, used: Set<number>): number | null {
  for (let s = first; s <= LAST_USER_SLOT; s++) if (!occupied.has(s) && !used.has(s)) return s;
  return null;
}

// ---- space and reuse ---------------------------------------------------------------------------------

/**
 * Another slot already holding the same audio: a row of the cached listing whose node is still
 * listed there and whose live crc still matches. The sound's own slot and slots the push itself
 * refers to never count, so a reused slot is not written over by the same push.
 */
async function reusableSlot(
  id: number,
  crc: number,
  sounds: SoundsIndex,
  device: ProjectDevice,
  referred: ReadonlySet<number>,
  cachedListing: readonly CachedFileRow[] | undefined,
): Promise<number | null> {
  if (!cachedListing || !device.getFileMetadata) return null;
  for (const row of cachedListing) {
    const slot = row.slot;
    if (slot === null || slot === id || referred.has(slot) || row.metadata?.crc !== crc) continue;
    const live = sounds.sounds.get(slot);
    if (!live || live.nodeId !== row.nodeId) continue;
    const there = await device.getFileMetadata(live.nodeId).catch(() => null);
    if (there?.crc === crc) return slot;
  }
  return null;
}

export interface PushSpacePlan {
  conflicts: PushConflict[];
  writes: PlannedWrite[];
}

/**
 * The sound writes a push will make, in order, with what each replaces: sounds the device
 * already holds in their slot or elsewhere cost nothing.
 */
export async function planSoundWrites(
  samples: readonly ProjectSample[],
  sounds: SoundsIndex,
  device: ProjectDevice,
  options: {
    romLimit: number;
    model?: string | null;
    soundFormat?: SoundFormat;
    cachedListing?: readonly CachedFileRow[];
  },
): Promise<PushSpacePlan> {
  const writes: PlannedWrite[] = [];
  const conflicts: PushConflict[] = [];
  const referred = new Set(samples.map((x) => x.soundId));
  for (const sample of dedupe(samples)) {
    const id = sample.soundId;
    const header = parseWavFile(sample.wavData);
    const pcm = header ? pcmOfWav(sample.wavData) : null;
    if (!header || !pcm) continue;
    const own = (sample.metadata ?? {}) as SoundMetadata;
    const crc = typeof own.crc === 'number' ? own.crc : crc32(pcm);
    const listed = sounds.sounds.get(id);
    const there = listed
      ? ((await device.getFileMetadata?.(listed.nodeId).catch(() => null)) ?? null)
      : null;
    if (there && there.crc === crc) continue;
    if (await reusableSlot(id, crc, sounds, device, referred, options.cachedListing)) continue;
    if (options.model) {
      const own = { ...(sample.metadata as SoundMetadata | undefined) };
      if (applyWritePolicy(options.model, null, own).blockedReason !== undefined) continue;
    }
    const rate = header.sampleRate;
    const bytes = options.soundFormat
      ? sizeAfterConversion(
          pcm.length,
          header.channels,
          rate,
          targetSampleRate(rate, options.soundFormat),
        )
      : pcm.length;
    const inPlace = !!listed && id > options.romLimit;
    writes.push({ bytes, replacedBytes: inPlace ? listed.file.size : 0 });
    if (inPlace)
      conflicts.push({
        slot: id,
        nodeId: listed.nodeId,
        size: listed.file.size,
        deviceName: typeof there?.name === 'string' && there.name ? there.name : listed.name,
        metadata: there,
        projectName: sample.name || `sample_${id}`,
      });
  }
  return { conflicts, writes };
}

/** Stops a push whose sounds and archive no longer fit in the bytes booked for it. */
function checkBookedSpace(
  writes: readonly PlannedWrite[],
  archiveBytes: number,
  folderBytes: number,
  booked: number,
): void {
  const needed = peakSpace([...writes, { bytes: archiveBytes, replacedBytes: folderBytes }], true);
  if (needed <= booked) return;
  sessionLog(
    'warn',
    `${LOG} Push needs ${needed} bytes, ${booked} booked; stopping before any write`,
  );
  throw new PushSpaceChangedError();
}
