// Opening a project in the viewer from each of its three sources: a library project, a slot of
// the connected sampler and the built-in demo. Each answers the decoded project with the sounds
// to load, or the words the page shows.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import {
  normalizeProjectSlot,
  pullProject,
  type ProjectDevice,
  type PullSampleCache,
  type SoundsIndex,
} from '../../sampler/projectTransfers';
import { decodeProject, enrichProjectSoundNames, type SamplerProject } from '../codec';
import { usedSoundIds } from '../store/missingSounds';
import type { LibraryProject, MissingSound, ProjectMetadata } from '../store/types';
import { buildDemoProject, DEMO_NAME, DEMO_SOUNDS } from './demoProject';
import { setupFromSounds, type PlaybackSetup } from '../playback/setup';
import { loadSounds } from '../playback/soundSource';
import type { SoundToLoad, ViewerSampleCache } from './sampleCache';

export type ViewerSourceKind = 'library' | 'device' | 'demo';

export interface ViewerProject {
  source: ViewerSourceKind;
  name: string;
  project: SamplerProject;
  /** The project's own archive bytes (the demo has none). */
  tarData?: Uint8Array;
  /** Sound names by id: the project's samples, then the connected sampler's list. */
  soundNames: Map<number, string>;
  sounds: SoundToLoad[];
  soundCount: number;
  library?: ProjectMetadata;
  /** The library record's `modifiedAt` when it was opened (drafts key on it). */
  revision?: number;
  /** "01"-"09". */
  slot?: string;
  missing?: MissingSound[];
}

export type OpenOutcome =
  { ok: true; value: ViewerProject } | { ok: false; title: string; message: string };

const LOG = '[ProjectViewerView]';

function failed(title: string, e: unknown): OpenOutcome {
  const message = errorMessage(e);
  log('error', `${LOG} Failed to load project: ${message}`);
  return { ok: false, title, message };
}

/** Sound names: a sample's own name first, else the name the sampler lists its slot under. */
export function soundNamesOf(
  samples: readonly { soundId: number; name?: string }[],
  index: SoundsIndex | null,
  used: readonly number[] = [],
): Map<number, string> {
  const names = new Map<number, string>();
  for (const id of [...used, ...samples.map((s) => s.soundId)]) {
    const own = samples.find((s) => s.soundId === id)?.name?.trim();
    const listed = index?.sounds.get(id)?.name.trim();
    const name = own || listed;
    if (name) names.set(id, name);
  }
  return names;
}

const asMetadata = (m: unknown): Record<string, unknown> | undefined =>
  m && typeof m === 'object' && !Array.isArray(m) ? (m as Record<string, unknown>) : undefined;

export interface LibraryOpenDeps {
  get(id: string): Promise<LibraryProject | undefined>;
  /** The connected sampler's sounds, when one is connected. */
  soundsIndex?: () => Promise<SoundsIndex | null>;
}

export const LIBRARY_OPEN_FAILED = "Couldn't Open the Library Project";

export async function openLibraryProject(id: string, deps: LibraryOpenDeps): Promise<OpenOutcome> {
  try {
    const record = await deps.get(id);
    if (!record) throw new Error('Project not found in library');
    const project = decodeProject(record.tarData, record.name);
    const used = usedSoundIds(project);
    let index: SoundsIndex | null = null;
    if (deps.soundsIndex) {
      try {
        index = await deps.soundsIndex();
      } catch (e) {
        log('warn', `${LOG} Could not read the sampler's sound list: ${errorMessage(e)}`);
      }
    }
    const { tarData: _bytes, samples, ...meta } = record;
    const names = soundNamesOf(samples, index, used);
    return {
      ok: true,
      value: {
        source: 'library',
        name: record.name,
        project: enrichProjectSoundNames(project, names),
        tarData: record.tarData,
        soundNames: names,
        sounds: samples
          .filter((s) => s.wavData.length > 0)
          .map((s) => ({
            soundId: s.soundId,
            wav: s.wavData,
            ...(names.get(s.soundId) ? { name: names.get(s.soundId) } : {}),
            ...(asMetadata(s.metadata) ? { metadata: asMetadata(s.metadata) } : {}),
          })),
        soundCount: used.length,
        library: meta,
        revision: record.modifiedAt,
      },
    };
  } catch (e) {
    return failed(LIBRARY_OPEN_FAILED, e);
  }
}

export const DEVICE_NOT_CONNECTED = 'Device not connected. Please connect your EP device.';
export const DEMO_DEVICE_TITLE = 'No Projects on the Demo EP';
export const DEMO_DEVICE_TEXT =
  'Connect your EP to load its projects, or open the demo project from the Library.';

export interface DeviceOpenDeps {
  device: ProjectDevice | null;
  serial: string | null;
  /** The demo device stands in for a sampler: it has no projects. */
  isDemoDevice?: boolean;
  cache?: PullSampleCache;
  soundsIndex?: () => Promise<SoundsIndex | null>;
  onStatus?: (text: string) => void;
}

/** The device's words for a missing folder, as the viewer says them. */
function slotError(e: unknown, slot: string): Error {
  const message = errorMessage(e);
  if (/^Projects directory not found/.test(message))
    return new Error('Projects folder not found on device');
  if (message === `Project P${slot} not found on device`)
    return new Error(`Project P${slot} not found on device. This slot may be empty.`);
  return e instanceof Error ? e : new Error(message);
}

export async function openDeviceSlot(
  slotInput: string | number,
  deps: DeviceOpenDeps,
): Promise<OpenOutcome> {
  const slot = normalizeProjectSlot(slotInput);
  const title = `Couldn't Load P${slot}`;
  if (deps.isDemoDevice) return { ok: false, title: DEMO_DEVICE_TITLE, message: DEMO_DEVICE_TEXT };
  if (!deps.device) return { ok: false, title, message: DEVICE_NOT_CONNECTED };
  const status = deps.onStatus ?? (() => {});
  status('Loading project from device…');
  try {
    let announced = false;
    const pulled = await pullProject(slot, deps.device, deps.serial, {
      ...(deps.cache ? { cache: deps.cache } : {}),
      onProgress: (p) => {
        if (p >= 40 && !announced) {
          announced = true;
          status('Downloading project data…');
        }
      },
      onDownloads: (n) => status(`Downloading ${n} samples from device…`),
    }).catch((e: unknown) => {
      throw slotError(e, slot);
    });
    let index: SoundsIndex | null = null;
    try {
      index = (await deps.soundsIndex?.()) ?? null;
    } catch {
      index = null;
    }
    const used = usedSoundIds(pulled.parsed);
    const names = soundNamesOf(pulled.samples, index, used);
    return {
      ok: true,
      value: {
        source: 'device',
        name: `P${slot}`,
        project: enrichProjectSoundNames(pulled.parsed, names),
        tarData: pulled.tarData,
        soundNames: names,
        sounds: pulled.samples.map((s) => ({
          soundId: s.soundId,
          wav: s.wavData,
          ...(names.get(s.soundId) ? { name: names.get(s.soundId) } : {}),
          ...(asMetadata(s.metadata) ? { metadata: asMetadata(s.metadata) } : {}),
        })),
        soundCount: pulled.soundCount,
        slot,
        missing: pulled.missing,
      },
    };
  } catch (e) {
    return failed(title, e);
  }
}

export interface DemoOpenDeps {
  /** The bytes of one demo one-shot, by its asset name. */
  fetchSound(file: string): Promise<Uint8Array>;
}

/** The demo project; its sounds that could not be fetched are listed in `failed`. */
export async function openDemo(
  deps: DemoOpenDeps,
): Promise<{ value: ViewerProject; error: string | null }> {
  const project = buildDemoProject();
  const sounds: SoundToLoad[] = [];
  let error: string | null = null;
  for (const s of DEMO_SOUNDS) {
    try {
      sounds.push({
        soundId: s.soundId,
        wav: await deps.fetchSound(s.file),
        name: s.name,
        metadata: {
          'sound.rootnote': s.rootNote,
          'sound.playmode': s.playMode === 1 ? 'key' : 'oneshot',
        },
      });
    } catch (e) {
      error ??= errorMessage(e);
    }
  }
  return {
    value: {
      source: 'demo',
      name: DEMO_NAME,
      project,
      soundNames: new Map(DEMO_SOUNDS.map((s) => [s.soundId, s.name])),
      sounds,
      soundCount: DEMO_SOUNDS.length,
    },
    error,
  };
}

/** A library project ready to play or export, its sounds loaded through a cache of its own. */
export async function libraryPlayback(
  id: string,
  deps: LibraryOpenDeps & { cache: ViewerSampleCache; model?: string },
): Promise<PlaybackSetup> {
  const out = await openLibraryProject(id, deps);
  if (!out.ok) throw new Error(out.message);
  await deps.cache.load(deps.cache.beginProject(), out.value.sounds);
  const sounds = await loadSounds(deps.cache, usedSoundIds(out.value.project));
  return setupFromSounds(out.value.project, sounds, deps.model ? { model: deps.model } : {});
}
