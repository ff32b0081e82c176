// The Sample Editor's document: one sample, a multisample of up to 24 files, or a 12-pad kit.
import type { PcmBuffer, SerialisedAudioBuffer, SoundSettings } from '../audio';
import { DEFAULT_AMPLITUDE, type NoteNaming } from '../audio';

export type EditorMode = 'single' | 'loop' | 'pitched' | 'multisample' | 'kit';
export type PlayMode = 'oneshot' | 'loop' | 'key' | 'legato';
export type SingleMode = 'single' | 'loop' | 'pitched';

export const SINGLE_MODES: readonly SingleMode[] = ['single', 'loop', 'pitched'];
export const isSingleMode = (m: EditorMode): m is SingleMode =>
  m === 'single' || m === 'loop' || m === 'pitched';
export const isListMode = (m: EditorMode): m is 'multisample' | 'kit' =>
  m === 'multisample' || m === 'kit';

export const MODE_LABELS: Record<EditorMode, string> = {
  single: 'One Shot sample',
  loop: 'Loop sample',
  pitched: 'Key sample',
  multisample: 'Multisample',
  kit: 'Drum Kit',
};

export const PLAY_MODE_LABELS: Record<PlayMode, string> = {
  oneshot: 'One Shot',
  loop: 'Loop',
  key: 'Key',
  legato: 'Legato',
};

export const LIMITS = {
  multisampleFiles: 24,
  kitPads: 12,
  assigned: 8,
  importedRegions: 8,
  maxSeconds: 20,
  maxSecondsDoubleSpeed: 40,
  zoneGapSeconds: 0.02,
  historyDepth: 20,
  autoSaveMs: 1500,
  refusedPadDrops: 12,
} as const;

export const DEFAULT_PRESET_NAME = 'New Sample';

export interface GlobalParams {
  rootNote: number;
  pitch: number;
  pan: number;
  /** The device's `sound.amplitude`: 100 is the sound at its own level. */
  amplitude: number;
  attack: number;
  release: number;
  bpm?: number;
  legato: boolean;
  playMode?: PlayMode;
}

export interface OutputSettings {
  sampleRate: number;
  bitDepth: 8 | 10 | 12 | 16 | 24;
  channels: 1 | 2;
  normalize: boolean;
  normalizeLevel: number;
  /** 1 is Double Speed. */
  pitchShiftOctaves: number;
}

export const INITIAL_GLOBAL_PARAMS: GlobalParams = {
  rootNote: 60,
  pitch: 0,
  pan: 0,
  amplitude: DEFAULT_AMPLITUDE,
  attack: 0,
  release: 15,
  legato: false,
};

export const INITIAL_OUTPUT: OutputSettings = {
  sampleRate: 44100,
  bitDepth: 16,
  channels: 1,
  normalize: false,
  normalizeLevel: -1,
  pitchShiftOctaves: 0,
};

export interface SourceFile {
  name: string;
  size?: number;
  type?: string;
}

export interface SampleEntry {
  id: string;
  file: SourceFile | null;
  audioBuffer: PcmBuffer | null;
  name: string;
  isLoaded: boolean;
  /** MIDI 0-127, or -1 when unknown. */
  rootNote: number;
  note: string;
  inPoint: number;
  outPoint: number;
  loopStart: number;
  loopEnd: number;
  hikeyOverride?: number;
  assigned?: boolean;
  originalBitDepth: number;
  originalSampleRate: number;
  originalChannels: number;
  fileSize: number;
  duration: number;
  isFloat?: boolean;
  serialisedAudioBuffer?: SerialisedAudioBuffer;
}

export interface DeviceOrigin {
  slot: number;
  nodeId?: number;
  deviceSerial?: string;
  deviceModel?: string;
  sampleIds?: string[];
  zonesNotReported?: boolean;
}

export interface Envelope {
  attack: number;
  release: number;
  legato: boolean;
  playMode?: PlayMode;
}

export interface SavedModeSettings {
  presetName: string;
  outputSettings: OutputSettings;
  deviceOrigin?: DeviceOrigin;
  envelope: Envelope;
}

export interface EditorDocument {
  mode: EditorMode;
  presetName: string;
  globalParams: GlobalParams;
  outputSettings: OutputSettings;
  singleFile: SampleEntry | null;
  loopFile: SampleEntry | null;
  pitchedFile: SampleEntry | null;
  multisampleFiles: SampleEntry[];
  selectedMultisampleIndex: number | null;
  kitScaleRoot: number;
  kitScaleType: string;
  kitRootPad: number;
  isKeyboardPinned: boolean;
  midiNoteMapping: NoteNaming;
  bpmSyncEnabled: boolean;
  loadedTngeMetadata?: SoundSettings;
  pitchFromFile: boolean;
  deviceOrigin?: DeviceOrigin;
  playingFileIndices: ReadonlySet<number>;
  playingSingleFile: boolean;
  hoveredFileIndex: number | null;
  savedModeSettings: Partial<Record<EditorMode, SavedModeSettings>>;
  refusedPadDrops: SourceFile[];
  chopCount: number;
}

export function initialDocument(naming: NoteNaming = 'C4'): EditorDocument {
  return {
    mode: 'multisample',
    presetName: DEFAULT_PRESET_NAME,
    globalParams: { ...INITIAL_GLOBAL_PARAMS },
    outputSettings: { ...INITIAL_OUTPUT },
    singleFile: null,
    loopFile: null,
    pitchedFile: null,
    multisampleFiles: [],
    selectedMultisampleIndex: null,
    kitScaleRoot: 60,
    kitScaleType: 'chromatic',
    kitRootPad: 3,
    isKeyboardPinned: false,
    midiNoteMapping: naming,
    bpmSyncEnabled: false,
    pitchFromFile: false,
    playingFileIndices: new Set(),
    playingSingleFile: false,
    hoveredFileIndex: null,
    savedModeSettings: {},
    refusedPadDrops: [],
    chopCount: 0,
  };
}

export const SLOT_KEY: Record<SingleMode, 'singleFile' | 'loopFile' | 'pitchedFile'> = {
  single: 'singleFile',
  loop: 'loopFile',
  pitched: 'pitchedFile',
};

/** The play mode a mode implies when none is set. */
export function impliedPlayMode(doc: EditorDocument): PlayMode {
  if (doc.globalParams.playMode) return doc.globalParams.playMode;
  switch (doc.mode) {
    case 'single':
    case 'kit':
      return 'oneshot';
    case 'loop':
      return 'loop';
    case 'pitched':
      return doc.globalParams.legato ? 'legato' : 'key';
    case 'multisample':
      return 'key';
  }
}

let counter = 0;

/** A random UUID, or a time-and-counter id where the platform cannot make one. */
export function newEntryId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  counter++;
  return [
    'sample',
    Date.now().toString(36),
    counter.toString(36),
    Math.random().toString(36).slice(2, 10),
  ].join('-');
}

/** Ascending root note; unknown roots (below 0) after the rest, keeping their order. */
export function sortEntries(entries: readonly SampleEntry[]): SampleEntry[] {
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => {
      const ua = a.e.rootNote < 0;
      const ub = b.e.rootNote < 0;
      if (ua !== ub) return ua ? 1 : -1;
      if (ua) return a.i - b.i;
      return a.e.rootNote - b.e.rootNote || a.i - b.i;
    })
    .map(({ e }) => e);
}
