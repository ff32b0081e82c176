// The recoverable copy of the document: a snapshot in the session store 1,500 ms after the last
// change that matters, and the way back from one.
import {
  bufferFromAsset,
  serialiseAudioBuffer,
  type PcmBuffer,
  type SerialisedAudioBuffer,
} from '../audio';
import type { RecoveredSlots } from './actions';
import { fileCount } from './derived';
import {
  isSingleMode,
  SINGLE_MODES,
  SLOT_KEY,
  type EditorDocument,
  type SampleEntry,
} from './document';

export const SESSION_TYPE = 'multisample';

/** The fields whose change restarts the auto-save timer. */
export function savedFieldsChanged(a: EditorDocument, b: EditorDocument): boolean {
  return (
    a.singleFile !== b.singleFile ||
    a.loopFile !== b.loopFile ||
    a.pitchedFile !== b.pitchedFile ||
    a.multisampleFiles !== b.multisampleFiles ||
    a.mode !== b.mode ||
    a.savedModeSettings !== b.savedModeSettings ||
    a.presetName !== b.presetName ||
    a.outputSettings !== b.outputSettings ||
    a.globalParams !== b.globalParams ||
    a.pitchFromFile !== b.pitchFromFile ||
    a.bpmSyncEnabled !== b.bpmSyncEnabled ||
    a.kitScaleRoot !== b.kitScaleRoot ||
    a.kitScaleType !== b.kitScaleType ||
    a.kitRootPad !== b.kitRootPad
  );
}

export const holdsFiles = (doc: EditorDocument) => fileCount(doc) > 0;

/** Serialises each decoded buffer once, however many entries share it. */
export function bufferSerialiser(): (buffer: PcmBuffer) => SerialisedAudioBuffer {
  const done = new WeakMap<PcmBuffer, SerialisedAudioBuffer>();
  return (buffer) => {
    let s = done.get(buffer);
    if (!s) {
      s = serialiseAudioBuffer(buffer);
      done.set(buffer, s);
    }
    return s;
  };
}

function stored(entry: SampleEntry, serialise: (b: PcmBuffer) => SerialisedAudioBuffer) {
  const copy: Record<string, unknown> = { ...entry };
  delete copy.file;
  delete copy.audioBuffer;
  if (entry.audioBuffer) copy.serialisedAudioBuffer = serialise(entry.audioBuffer);
  return copy;
}

export interface Snapshot {
  state: Record<string, unknown>;
  itemCount: number;
  description: string;
}

export function snapshotOf(
  doc: EditorDocument,
  serialise: (b: PcmBuffer) => SerialisedAudioBuffer,
): Snapshot {
  const current = isSingleMode(doc.mode)
    ? [doc[SLOT_KEY[doc.mode]]].filter((e): e is SampleEntry => e !== null)
    : doc.multisampleFiles;
  const otherSlots: Record<string, unknown[]> = {};
  for (const m of SINGLE_MODES) {
    const e = doc[SLOT_KEY[m]];
    if (m !== doc.mode && e) otherSlots[m] = [stored(e, serialise)];
  }
  if (isSingleMode(doc.mode) && doc.multisampleFiles.length > 0)
    otherSlots.multi = doc.multisampleFiles.map((e) => stored(e, serialise));
  const n = fileCount(doc);
  return {
    itemCount: n,
    description: `${n} files loaded in ${doc.mode} mode`,
    state: {
      mode: doc.mode,
      files: current.map((e) => stored(e, serialise)),
      otherSlots,
      savedModeSettings: doc.savedModeSettings,
      zones: doc.multisampleFiles.map((e) => ({ rootNote: e.rootNote, assigned: e.assigned })),
      settings: {
        presetName: doc.presetName,
        outputSettings: doc.outputSettings,
        globalParams: doc.globalParams,
        pitchFromFile: doc.pitchFromFile,
        bpmSyncEnabled: doc.bpmSyncEnabled,
        kitScale: { root: doc.kitScaleRoot, type: doc.kitScaleType, rootPad: doc.kitRootPad },
      },
    },
  };
}

const MODES = new Set(['single', 'loop', 'pitched', 'multisample', 'kit']);
const obj = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const entries = (v: unknown): SampleEntry[] =>
  Array.isArray(v)
    ? v.filter(
        (e): e is SampleEntry => typeof obj(e).id === 'string' && typeof obj(e).name === 'string',
      )
    : [];

/** The slots and settings of a stored snapshot; anything malformed is left at its default. */
export function recoveredSlots(state: Record<string, unknown>): RecoveredSlots | undefined {
  const mode = state.mode;
  if (typeof mode !== 'string' || !MODES.has(mode)) return undefined;
  const settings = obj(state.settings);
  const other = obj(state.otherSlots);
  const kit = obj(settings.kitScale);
  return {
    mode: mode as RecoveredSlots['mode'],
    files: entries(state.files),
    otherSlots: {
      single: entries(other.single),
      loop: entries(other.loop),
      pitched: entries(other.pitched),
      multi: entries(other.multi),
    },
    globalParams: obj(settings.globalParams),
    outputSettings: obj(settings.outputSettings),
    presetName: typeof settings.presetName === 'string' ? settings.presetName : undefined,
    pitchFromFile: settings.pitchFromFile === true,
    bpmSyncEnabled: settings.bpmSyncEnabled === true,
    kitScale: {
      root: typeof kit.root === 'number' ? kit.root : undefined,
      type: typeof kit.type === 'string' ? kit.type : undefined,
      rootPad: typeof kit.rootPad === 'number' ? kit.rootPad : undefined,
    },
    savedModeSettings: obj(state.savedModeSettings) as RecoveredSlots['savedModeSettings'],
  };
}

/** A stored buffer made playable again; nothing when its shape is damaged. */
export function rebuildBuffer(s: SerialisedAudioBuffer): PcmBuffer | undefined {
  const channels = Array.isArray(s.channelData) ? s.channelData : [];
  if (!(s.numberOfChannels > 0) || !(s.sampleRate > 0) || !(s.length >= 0)) return undefined;
  const data = Array.from({ length: s.numberOfChannels }, (_, c) => {
    const out = new Float32Array(s.length);
    const from = channels[c];
    // A missing channel stays silent; a short one is not read past its end.
    // Checked by shape: a clone from the store may come from another realm.
    if (ArrayBuffer.isView(from) && from.constructor.name === 'Float32Array')
      out.set((from as Float32Array).subarray(0, s.length));
    return out;
  });
  return bufferFromAsset({ sampleRate: s.sampleRate, frameCount: s.length, channels: data });
}
