// The Auto-Sampler's session: its state, the reducer of its actions, the values derived from it
// and the record a session is saved as. Plain data; the run loop and the page drive it.
import type { AudioAsset } from '../audio/asset';
import { configError, configNotes, DEFAULT_CONFIG, type AutoSamplerConfig } from './config';

export type SampleStatus = 'pending' | 'recording' | 'processing' | 'complete' | 'error';

export interface SampleRecord {
  midiNote: number;
  status: SampleStatus;
  blob?: Blob | null;
  audioBuffer?: AudioAsset | null;
  wavData?: Uint8Array | null;
  duration?: number;
  error?: string | null;
}

export type RecordingStatus = 'idle' | 'recording' | 'complete' | 'error';

export interface AutoSamplerState {
  config: AutoSamplerConfig;
  isRecording: boolean;
  isPaused: boolean;
  isRetaking: boolean;
  retakeNote: number | null;
  currentNoteIndex: number;
  totalNotes: number;
  noteList: number[];
  recordedSamples: ReadonlyMap<number, SampleRecord>;
  recordingStatus: RecordingStatus;
  currentNote: number | null;
  audioLevel: number;
  error: string | null;
}

export const initialState = (config: AutoSamplerConfig = DEFAULT_CONFIG): AutoSamplerState => ({
  config,
  isRecording: false,
  isPaused: false,
  isRetaking: false,
  retakeNote: null,
  currentNoteIndex: 0,
  totalNotes: 0,
  noteList: [],
  recordedSamples: new Map(),
  recordingStatus: 'idle',
  currentNote: null,
  audioLevel: 0,
  error: null,
});

type FieldAction<T, K extends keyof AutoSamplerConfig> = { type: T; value: AutoSamplerConfig[K] };

export type AutoSamplerAction =
  | { type: 'SET_NOTE_RANGE'; lowest: number; highest: number }
  | FieldAction<'SET_INTERVAL', 'interval'>
  | FieldAction<'SET_SUSTAIN_TIME', 'sustainTime'>
  | FieldAction<'SET_PRE_ROLL_TIME', 'preRollTime'>
  | FieldAction<'SET_POST_NOTE_TIME', 'postNoteTime'>
  | FieldAction<'SET_AUDIO_INPUT_DEVICE', 'audioInputDeviceId'>
  | FieldAction<'SET_MIDI_OUTPUT_DEVICE', 'midiOutputDeviceId'>
  | FieldAction<'SET_MIDI_CHANNEL', 'midiChannel'>
  | FieldAction<'SET_VELOCITY', 'velocity'>
  | FieldAction<'SET_NORMALIZE_ENABLED', 'normalizeEnabled'>
  | FieldAction<'SET_NORMALIZE_LEVEL', 'normalizeLevel'>
  | FieldAction<'SET_TRIM_SILENCE_ENABLED', 'trimSilenceEnabled'>
  | FieldAction<'SET_TRIM_SILENCE_THRESHOLD', 'trimSilenceThreshold'>
  | FieldAction<'SET_OUTPUT_SAMPLE_RATE', 'outputSampleRate'>
  | FieldAction<'SET_OUTPUT_CHANNELS', 'outputChannels'>
  | FieldAction<'SET_INPUT_GAIN', 'inputGain'>
  | FieldAction<'SET_MONITOR_ENABLED', 'monitorEnabled'>
  | { type: 'SET_CONFIG'; config: Partial<AutoSamplerConfig> }
  | { type: 'START_SESSION' }
  | { type: 'STOP_SESSION' }
  | { type: 'ABORT_SESSION'; message: string }
  | { type: 'PAUSE_SESSION' }
  | { type: 'RESUME_SESSION' }
  | { type: 'RESET_SESSION' }
  | { type: 'COMPLETE_SESSION' }
  | { type: 'RECOVER_SESSION'; record: Record<string, unknown> }
  | { type: 'RECORD_NOTE_START'; note: number }
  | { type: 'RECORD_NOTE_COMPLETE'; midiNote: number; blob: Blob }
  | { type: 'PROCESS_SAMPLE_START'; note: number }
  | {
      type: 'PROCESS_SAMPLE_COMPLETE';
      midiNote: number;
      audioBuffer: AudioAsset;
      wavData: Uint8Array;
    }
  | { type: 'PROCESS_SAMPLE_ERROR'; midiNote: number; error: string }
  | { type: 'RETRY_NOTE'; note: number }
  | { type: 'RETAKE_SINGLE_NOTE'; note: number }
  | { type: 'RETAKE_COMPLETE' }
  | { type: 'SET_AUDIO_LEVEL'; level: number }
  | { type: 'SET_ERROR'; message: string | null }
  | { type: 'RESTORE_AUDIO_BUFFER'; midiNote: number; audioBuffer: AudioAsset };

const FIELD_ACTIONS: Record<string, keyof AutoSamplerConfig> = {
  SET_INTERVAL: 'interval',
  SET_SUSTAIN_TIME: 'sustainTime',
  SET_PRE_ROLL_TIME: 'preRollTime',
  SET_POST_NOTE_TIME: 'postNoteTime',
  SET_AUDIO_INPUT_DEVICE: 'audioInputDeviceId',
  SET_MIDI_OUTPUT_DEVICE: 'midiOutputDeviceId',
  SET_MIDI_CHANNEL: 'midiChannel',
  SET_VELOCITY: 'velocity',
  SET_NORMALIZE_ENABLED: 'normalizeEnabled',
  SET_NORMALIZE_LEVEL: 'normalizeLevel',
  SET_TRIM_SILENCE_ENABLED: 'trimSilenceEnabled',
  SET_TRIM_SILENCE_THRESHOLD: 'trimSilenceThreshold',
  SET_OUTPUT_SAMPLE_RATE: 'outputSampleRate',
  SET_OUTPUT_CHANNELS: 'outputChannels',
  SET_INPUT_GAIN: 'inputGain',
  SET_MONITOR_ENABLED: 'monitorEnabled',
};

const durationOf = (a: AudioAsset) => (a.sampleRate > 0 ? a.frameCount / a.sampleRate : 0);

function withConfig(state: AutoSamplerState, config: AutoSamplerConfig): AutoSamplerState {
  const notes = configNotes(config);
  return { ...state, config, noteList: notes, totalNotes: notes.length };
}

function sameConfig(a: AutoSamplerConfig, b: AutoSamplerConfig): boolean {
  return (Object.keys(a) as (keyof AutoSamplerConfig)[]).every((k) =>
    k === 'noteRange'
      ? a.noteRange.lowest === b.noteRange.lowest && a.noteRange.highest === b.noteRange.highest
      : a[k] === b[k],
  );
}

/** The sample of a note changed by `f`; the same state when the note has no sample. */
function onSample(
  state: AutoSamplerState,
  note: number,
  f: (s: SampleRecord) => SampleRecord,
  rest: Partial<AutoSamplerState> = {},
): AutoSamplerState {
  const sample = state.recordedSamples.get(note);
  if (!sample) return state;
  const samples = new Map(state.recordedSamples);
  samples.set(note, f(sample));
  return { ...state, ...rest, recordedSamples: samples };
}

const fresh = (midiNote: number): SampleRecord => ({ midiNote, status: 'pending' });

export function autoSamplerReducer(
  state: AutoSamplerState,
  action: AutoSamplerAction,
): AutoSamplerState {
  const field = FIELD_ACTIONS[action.type];
  if (field) {
    const value = (action as { value: unknown }).value;
    if (state.config[field] === value) return state;
    const config = { ...state.config, [field]: value };
    return action.type === 'SET_INTERVAL' ? withConfig(state, config) : { ...state, config };
  }
  switch (action.type) {
    case 'SET_NOTE_RANGE': {
      const { lowest, highest } = state.config.noteRange;
      if (lowest === action.lowest && highest === action.highest) return state;
      return withConfig(state, {
        ...state.config,
        noteRange: { lowest: action.lowest, highest: action.highest },
      });
    }
    case 'SET_CONFIG': {
      const config = { ...state.config, ...action.config };
      if (sameConfig(config, state.config)) return state;
      return withConfig(state, config);
    }
    case 'START_SESSION': {
      const notes = configNotes(state.config);
      return {
        ...state,
        noteList: notes,
        totalNotes: notes.length,
        recordedSamples: new Map(notes.map((n) => [n, fresh(n)])),
        isRecording: true,
        isPaused: false,
        isRetaking: false,
        retakeNote: null,
        currentNoteIndex: 0,
        recordingStatus: 'recording',
        currentNote: notes[0] ?? null,
        error: null,
      };
    }
    case 'STOP_SESSION':
      return {
        ...state,
        isRecording: false,
        isPaused: false,
        isRetaking: false,
        retakeNote: null,
        recordingStatus: 'idle',
        currentNote: null,
      };
    case 'ABORT_SESSION':
      return {
        ...state,
        isRecording: false,
        isPaused: false,
        isRetaking: false,
        retakeNote: null,
        recordingStatus: 'error',
        currentNote: null,
        error: action.message,
      };
    case 'PAUSE_SESSION':
      return { ...state, isPaused: true, recordingStatus: 'recording' };
    case 'RESUME_SESSION':
      return { ...state, isPaused: false, recordingStatus: 'recording' };
    case 'RESET_SESSION':
      return withConfig(initialState(state.config), state.config);
    case 'COMPLETE_SESSION':
      return {
        ...state,
        isRecording: false,
        isPaused: false,
        recordingStatus: 'complete',
        currentNote: null,
      };
    case 'RECOVER_SESSION':
      return recovered(state, action.record);
    case 'RECORD_NOTE_START':
      return onSample(state, action.note, (s) => ({ ...s, status: 'recording', error: null }), {
        currentNote: action.note,
      });
    case 'RECORD_NOTE_COMPLETE': {
      const index = state.currentNoteIndex + 1;
      return onSample(
        state,
        action.midiNote,
        (s) => ({ ...s, blob: action.blob, status: 'processing' }),
        state.isRetaking
          ? {}
          : { currentNoteIndex: index, currentNote: state.noteList[index] ?? null },
      );
    }
    case 'PROCESS_SAMPLE_START':
      return onSample(state, action.note, (s) => ({ ...s, status: 'processing' }));
    case 'PROCESS_SAMPLE_COMPLETE':
      return onSample(state, action.midiNote, (s) => ({
        ...s,
        status: 'complete',
        audioBuffer: action.audioBuffer,
        wavData: action.wavData,
        duration: durationOf(action.audioBuffer),
        error: null,
      }));
    case 'PROCESS_SAMPLE_ERROR':
      return onSample(state, action.midiNote, (s) => ({
        ...s,
        status: 'error',
        error: action.error,
      }));
    case 'RETRY_NOTE':
      return onSample(state, action.note, () => fresh(action.note), { error: null });
    case 'RETAKE_SINGLE_NOTE':
      return onSample(state, action.note, () => fresh(action.note), {
        isRecording: true,
        isPaused: false,
        isRetaking: true,
        retakeNote: action.note,
        currentNote: action.note,
        recordingStatus: 'recording',
        error: null,
      });
    case 'RETAKE_COMPLETE':
      return {
        ...state,
        isRecording: false,
        isRetaking: false,
        retakeNote: null,
        currentNote: null,
        recordingStatus: 'complete',
      };
    case 'SET_AUDIO_LEVEL': {
      const level = Math.min(1, Math.max(0, Number.isFinite(action.level) ? action.level : 0));
      return level === state.audioLevel ? state : { ...state, audioLevel: level };
    }
    case 'SET_ERROR':
      return {
        ...state,
        error: action.message,
        ...(action.message ? { recordingStatus: 'error' as const } : {}),
      };
    case 'RESTORE_AUDIO_BUFFER':
      return onSample(state, action.midiNote, (s) => ({
        ...s,
        audioBuffer: action.audioBuffer,
        duration: durationOf(action.audioBuffer),
      }));
  }
  return state;
}

// ---- derived values -----------------------------------------------------------------------------

export interface Derived {
  completedSamples: number;
  errorSamples: number;
  sessionComplete: boolean;
  configError: string | null;
  canStart: boolean;
}

export function derive(state: AutoSamplerState): Derived {
  let completed = 0;
  let errors = 0;
  for (const s of state.recordedSamples.values()) {
    if (s.status === 'complete') completed++;
    else if (s.status === 'error') errors++;
  }
  const error = configError(state.config);
  return {
    completedSamples: completed,
    errorSamples: errors,
    sessionComplete: state.recordingStatus === 'complete' && completed === state.totalNotes,
    configError: error,
    canStart: !state.isRecording && error === null,
  };
}

/** The samples in note order. */
export const samplesInOrder = (state: AutoSamplerState): SampleRecord[] =>
  [...state.recordedSamples.values()].sort((a, b) => a.midiNote - b.midiNote);

/** The sample processed last: the retaken note, else the latest finished one in playing order. */
export function lastProcessedSample(state: AutoSamplerState): SampleRecord | undefined {
  const done = (note: number | null) => {
    const s = note === null ? undefined : state.recordedSamples.get(note);
    return s?.status === 'complete' && s.audioBuffer ? s : undefined;
  };
  if (state.isRetaking) return done(state.retakeNote);
  for (let i = state.noteList.length - 1; i >= 0; i--) {
    const s = done(state.noteList[i]);
    if (s) return s;
  }
  return undefined;
}

// ---- the saved session ------------------------------------------------------------------------

/** The state as the sessions store keeps it: no blobs and no decoded audio. */
export function sessionRecordState(state: AutoSamplerState): Record<string, unknown> {
  const { completedSamples } = derive(state);
  return {
    config: state.config,
    samples: samplesInOrder(state).map((s) => ({ ...s, audioBuffer: null, blob: null })),
    recordingState: {
      currentNoteIndex: state.currentNoteIndex,
      isRecording: state.isRecording,
      recordingStatus: state.recordingStatus,
    },
    progress: { completedSamples, totalNotes: state.totalNotes },
  };
}

const OBJ = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const STATUSES: SampleStatus[] = ['pending', 'recording', 'processing', 'complete', 'error'];
const isNote = (v: unknown): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 127;

/** The WAV bytes of a stored sample, or undefined for anything that is not bytes. */
export function storedBytes(v: unknown): Uint8Array | undefined {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  const o = OBJ(v);
  const n = o.byteLength ?? o.length;
  if (typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 1 << 30) {
    // A plain object of indexed bytes, as some stores hand a typed array back.
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i++) out[i] = Number(o[i]) & 0xff;
    return out;
  }
  return undefined;
}

// A stored record is outside input: only its known fields, each checked, come back.
function recovered(state: AutoSamplerState, record: Record<string, unknown>): AutoSamplerState {
  const stored = OBJ(record.config);
  const range = OBJ(stored.noteRange);
  const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  const base = state.config;
  const config: AutoSamplerConfig = {
    ...base,
    noteRange: {
      lowest: num(range.lowest, base.noteRange.lowest),
      highest: num(range.highest, base.noteRange.highest),
    },
  };
  for (const k of Object.keys(base) as (keyof AutoSamplerConfig)[]) {
    if (k === 'noteRange' || !(k in stored)) continue;
    const v = stored[k];
    const id = k === 'audioInputDeviceId' || k === 'midiOutputDeviceId';
    const fits = id
      ? v === null || typeof v === 'string'
      : typeof v === typeof base[k] && (typeof v !== 'number' || Number.isFinite(v));
    if (fits) (config as unknown as Record<string, unknown>)[k] = v;
  }
  const samples = new Map<number, SampleRecord>();
  for (const raw of Array.isArray(record.samples) ? record.samples : []) {
    const s = OBJ(raw);
    if (!isNote(s.midiNote)) continue;
    const status = STATUSES.includes(s.status as SampleStatus)
      ? (s.status as SampleStatus)
      : 'pending';
    samples.set(s.midiNote, {
      midiNote: s.midiNote,
      status,
      wavData: storedBytes(s.wavData) ?? null,
      audioBuffer: null,
      blob: null,
      duration: num(s.duration, 0),
      error: typeof s.error === 'string' ? s.error : null,
    });
  }
  const notes = configNotes(config);
  const rs = OBJ(record.recordingState);
  return {
    ...state,
    config,
    noteList: notes,
    totalNotes: notes.length,
    recordedSamples: samples,
    currentNoteIndex: num(rs.currentNoteIndex, 0),
    isRecording: false,
    isPaused: false,
    isRetaking: false,
    retakeNote: null,
    recordingStatus: 'idle',
    currentNote: null,
    audioLevel: 0,
    error: null,
  };
}
