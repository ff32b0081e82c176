// Open in Sample Editor: one slot's sample as the editor's document, split into its zones when it
// is a multisample, with the slot it came from so Send to Slot can write it back over it.
import { bufferFromAsset, type AudioAsset } from '../../audio';
import type { EditorAction } from '../../sampleEditor/actions';
import { LIMITS, type DeviceOrigin, type EditorMode } from '../../sampleEditor/document';
import type { ReplacePrompt } from '../../sampleEditor/loadFlows';
import { reconcileImportedZones } from '../../sampleEditor/zones';
import { isMultisample, isPartialMetadata, type SoundMetadata } from '../../sampler/metadata';
import type { ZoneState } from '../../sampler/zoneMemory';
import { copyWithoutZonesText, firmwarePhrase } from '../../sampler/zoneTexts';
import { decodeDevicePcm } from './optimise';
import type { Notice } from './sendFiles';

export interface EditorOpenSource {
  slot: number;
  nodeId: number;
  name: string | null | undefined;
  serial: string | null;
  model?: string;
  metadata: SoundMetadata;
  pcm: Uint8Array;
}

export interface EditorOpenPlan {
  actions: EditorAction[];
  zonesAdjusted: boolean;
}

export const ZONES_ADJUSTED_ON_LOAD: Notice = {
  title: 'Zone ranges adjusted',
  message:
    'Some zone ranges in this sample were adjusted on load so every zone keeps its root note and key coverage stays gap-free. Check the Range column before re-exporting.',
  color: 'yellow',
};
export const ZONES_ADJUSTED_MS = 8000;

export const unreadSettingsNotice = (slot: number): Notice => ({
  title: 'Sample Not Opened',
  message: `Slot ${slot} didn't open because its settings didn't read in full from the device, so Kestrin can't tell whether it's a multisample. Try again.`,
  color: 'red',
});

export const openFailedNotice = (message?: string): Notice => ({
  title: 'Sample Not Opened',
  message: message || 'Failed to open sample in editor',
  color: 'red',
});

const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;
const key = (v: unknown, fallback: number): number => {
  const n = num(v);
  return n === undefined ? fallback : Math.max(0, Math.min(127, Math.round(n)));
};

interface Zone {
  start: number;
  end: number;
  lokey: number;
  hikey: number;
  rootNote: number;
}

function zonesOf(m: SoundMetadata, frames: number): Zone[] {
  const regions = m.regions;
  if (!Array.isArray(regions)) return [];
  return regions.slice(0, LIMITS.importedRegions).map((raw) => {
    const r = (raw ?? {}) as Record<string, unknown>;
    const start = Math.max(0, Math.min(frames, Math.floor(num(r['sample.start']) ?? 0)));
    const end = Math.max(start, Math.min(frames, Math.floor(num(r['sample.end']) ?? frames)));
    return {
      start,
      end,
      lokey: key(r['sample.lokey'], 0),
      hikey: key(r['sample.hikey'], 127),
      rootNote: key(r['sound.rootnote'], 60),
    };
  });
}

/** The editor mode a slot's settings call for. */
export function editorModeOf(m: SoundMetadata): EditorMode {
  if (m['sample.mode'] === 'multi' || (Array.isArray(m.regions) && m.regions.length > 0))
    return 'multisample';
  const play = m['sound.playmode'];
  if (play === 'loop') return 'loop';
  const ls = num(m['sound.loopstart']);
  const le = num(m['sound.loopend']);
  if (play === undefined && ls !== undefined && le !== undefined && ls >= 0 && le > ls)
    return 'loop';
  return play === 'key' || play === 'legato' ? 'pitched' : 'single';
}

const MULTI_DEFAULTS: Record<string, unknown> = {
  'sound.playmode': 'key',
  'sound.rootnote': 60,
  'sound.pitch': 0,
  'sound.pan': 0,
  'sound.amplitude': 100,
  'envelope.attack': 0,
  'envelope.release': 15,
  'time.mode': 'off',
};

function slice(audio: AudioAsset, start: number, end: number): AudioAsset {
  return {
    sampleRate: audio.sampleRate,
    frameCount: end - start,
    channels: audio.channels.map((c) => c.slice(start, end)),
  };
}

/** The actions that open `src` in the editor; throws when its audio cannot be read. */
export function planEditorOpen(src: EditorOpenSource): EditorOpenPlan {
  const m = src.metadata;
  const rate = num(m.samplerate) ?? 46875;
  const channels = Math.max(1, Math.round(num(m.channels) ?? 1));
  const format = typeof m.format === 'string' ? m.format : 's16';
  const audio = decodeDevicePcm(src.pcm, format, channels, rate);
  if (audio.frameCount === 0) throw new Error('The slot holds no audio.');
  const name = (src.name ?? '').trim() || `Slot ${src.slot}`;
  const mode = editorModeOf(m);
  const zones = mode === 'multisample' ? zonesOf(m, audio.frameCount) : [];
  const origin: DeviceOrigin = {
    slot: src.slot,
    nodeId: src.nodeId,
    ...(src.serial ? { deviceSerial: src.serial } : {}),
    ...(src.model ? { deviceModel: src.model } : {}),
    ...(mode === 'multisample' && zones.length === 0 ? { zonesNotReported: true } : {}),
  };
  const load = (a: AudioAsset, fileName: string): Extract<EditorAction, { type: 'LOAD_FILE' }> => ({
    type: 'LOAD_FILE',
    file: { name: fileName, size: a.frameCount * channels * 2 },
    audioBuffer: bufferFromAsset(a),
    metadata: { duration: a.frameCount / rate, sampleRate: rate, channels },
  });
  if (zones.length === 0) {
    return {
      actions: [
        { type: 'CLEAR_ALL_FILES' },
        { type: 'SET_MODE', mode: mode === 'multisample' ? 'single' : mode },
        load(audio, `${name}.wav`),
        { type: 'SET_PRESET_NAME', name },
        { type: 'SET_DEVICE_ORIGIN', origin },
      ],
      zonesAdjusted: false,
    };
  }
  const settings: Record<string, unknown> = { 'sample.mode': 'multi' };
  for (const [k, fallback] of Object.entries(MULTI_DEFAULTS)) settings[k] = m[k] ?? fallback;
  const reconciled = reconcileImportedZones(zones);
  return {
    actions: [
      { type: 'CLEAR_ALL_FILES' },
      { type: 'SET_TNGE_METADATA', metadata: settings },
      { type: 'SET_MODE', mode: 'multisample' },
      ...zones.map((z, i): EditorAction => ({
        ...load(slice(audio, z.start, z.end), `${name} ${i + 1}.wav`),
        rootNoteOverride: z.rootNote,
        hikeyOverride: reconciled.hikeyOverrides[i],
      })),
      { type: 'SET_PRESET_NAME', name },
      { type: 'SET_DEVICE_ORIGIN', origin },
    ],
    zonesAdjusted: reconciled.adjusted,
  };
}

/** What opening a slot in the editor reads, asks and hands over. */
export interface SlotOpenDeps {
  product: string | null;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  /** The zone map's view of a multisample read without its zones. */
  zoneState(metadata: SoundMetadata, bytes: number): Promise<ZoneState>;
  /** Asks; false leaves the slot unopened. */
  confirm(q: { title: string; message: string; confirmLabel: string }): Promise<boolean>;
  /** The editor's question before its samples are replaced; null when it holds none. */
  replacePrompt(fileName: string, kind: 'multisample' | 'sample'): ReplacePrompt | null;
  confirmReplace(prompt: ReplacePrompt): Promise<boolean>;
  /** The slot's audio, from the sample cache or a download with progress. */
  read(): Promise<Uint8Array>;
  hand(plan: EditorOpenPlan): void;
  notify(notice: Notice): void;
}

/**
 * Opens one slot in the editor: its settings read in full, a multisample whose zones are not
 * known opened as one sample only when the user says so, and the editor's samples replaced
 * only after its own question. True when the editor should open.
 */
export async function openSlotInEditor(
  s: { slot: number; nodeId: number; size: number; name: string | null | undefined },
  serial: string | null,
  deps: SlotOpenDeps,
): Promise<boolean> {
  let m = await deps.getFileMetadata(s.nodeId).catch(() => null);
  // Without the full settings a multisample would open as one sample and lose its zones.
  if (!m || isPartialMetadata(m)) {
    deps.notify(unreadSettingsNotice(s.slot));
    return false;
  }
  let zones = !isMultisample(m) || (Array.isArray(m.regions) && m.regions.length > 0);
  if (!zones) {
    const state = await deps.zoneState(m, s.size);
    if (state.regions) {
      m = { ...m, regions: state.regions };
      zones = true;
    } else {
      const go = await deps.confirm({
        title: 'Open as One Sample?',
        message: copyWithoutZonesText(firmwarePhrase(deps.product)),
        confirmLabel: 'Open Anyway',
      });
      if (!go) return false;
    }
  }
  const name = (s.name ?? '').trim() || `Slot ${s.slot}`;
  const prompt = deps.replacePrompt(
    `${name}.wav`,
    zones && isMultisample(m) ? 'multisample' : 'sample',
  );
  if (prompt && !(await deps.confirmReplace(prompt))) return false;
  const pcm = await deps.read();
  deps.hand(
    planEditorOpen({
      slot: s.slot,
      nodeId: s.nodeId,
      name: s.name,
      serial,
      ...(deps.product ? { model: deps.product } : {}),
      metadata: m,
      pcm,
    }),
  );
  return true;
}
