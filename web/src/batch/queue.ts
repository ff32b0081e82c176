// The Batch Processor's queue and page state, and the reducer every change goes through. Results
// carry the attempt they belong to, so a file finished after Stop, a restart or a retry changes
// nothing.
import type { AudioAsset } from '../audio/asset';
import type { SoundMetadata } from '../sampler/metadata';
import {
  SLOT_SETTING_KEYS,
  withKnownRate,
  type BatchSettings,
  type SlotSettingKey,
} from './settings';

export type ItemStatus = 'ready' | 'processing' | 'complete' | 'error' | 'long_sample';
export type LongSampleChoice = 'auto_split' | 'pitch_up' | 'trim' | 'skip';
export type LongSampleMode = 'ask' | LongSampleChoice;

/** What the queue needs of an added file (a `File` fits). */
export interface BatchFile {
  readonly name: string;
  readonly size: number;
  readonly type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface DeviceOrigin {
  slot: number;
  nodeId: number;
  serial?: string;
  channels?: number;
  sampleRate?: number;
  format?: string;
  slotSettings?: SoundMetadata;
  looped?: boolean;
}

export interface QueueItem {
  id: string;
  file: BatchFile;
  filename: string;
  duration: number;
  sampleRate: number;
  channels: number;
  bitDepth: number;
  status: ItemStatus;
  progress: number;
  useGlobalSettings: boolean;
  customSettings?: BatchSettings;
  editedSlotSettings: SlotSettingKey[];
  deviceOrigin?: DeviceOrigin;
  startMarker?: number;
  endMarker?: number;
  loopStart?: number;
  loopEnd?: number;
  errorMessage?: string;
  longSampleDecision?: LongSampleChoice;
  processedBuffer?: AudioAsset;
  outputWav?: Uint8Array;
  outputBytes?: number;
  estimatedBytes?: number;
  overDeviceLimit?: boolean;
  /** The attempt whose results count; any other attempt's results are stale. */
  attempt?: number;
}

export interface OutputMode {
  type: 'export_zip' | 'upload_device' | 'write_back_device';
  writeBackPlacement: 'overwrite' | 'free_slots';
}

export interface BatchState {
  queue: QueueItem[];
  selectedItemId: string | null;
  globalSettings: BatchSettings;
  longSampleHandling: { mode: LongSampleMode; rememberChoice: boolean };
  outputMode: OutputMode;
  isProcessing: boolean;
  isPaused: boolean;
  currentItemId: string | null;
  completedCount: number;
  errorCount: number;
  showEditorModal: boolean;
  editorInitialTab: string | null;
  showLongSampleModal: boolean;
  longSampleDecisionItem: string | null;
  resumeAfterLongSample: boolean;
  error: string | null;
  /** Raised by every start, stop and reset; an attempt is numbered within its run. */
  runId: number;
  nextAttempt: number;
}

export function initialBatchState(globalSettings: BatchSettings): BatchState {
  return {
    queue: [],
    selectedItemId: null,
    globalSettings,
    longSampleHandling: { mode: 'ask', rememberChoice: false },
    outputMode: { type: 'export_zip', writeBackPlacement: 'overwrite' },
    isProcessing: false,
    isPaused: false,
    currentItemId: null,
    completedCount: 0,
    errorCount: 0,
    showEditorModal: false,
    editorInitialTab: null,
    showLongSampleModal: false,
    longSampleDecisionItem: null,
    resumeAfterLongSample: false,
    error: null,
    runId: 0,
    nextAttempt: 1,
  };
}

export interface ItemResult {
  processedBuffer: AudioAsset;
  outputWav: Uint8Array;
  overDeviceLimit: boolean;
}

export interface Markers {
  startMarker?: number;
  endMarker?: number;
  loopStart?: number;
  loopEnd?: number;
}

export type BatchAction =
  | { type: 'ADD_FILES'; items: QueueItem[] }
  | { type: 'REMOVE_ITEM'; id: string }
  | { type: 'RENAME_ITEM'; id: string; filename: string }
  | { type: 'CLEAR_QUEUE' }
  | { type: 'CLEAR_COMPLETED' }
  | { type: 'CLEAR_ERRORS' }
  | { type: 'REORDER_QUEUE'; from: number; to: number }
  | { type: 'SELECT_ITEM'; id: string | null }
  | { type: 'UPDATE_GLOBAL_SETTINGS'; settings: Partial<BatchSettings> }
  | { type: 'UPDATE_ITEM_SETTINGS'; id: string; settings: Partial<BatchSettings> }
  | { type: 'RESET_ITEM_SETTINGS'; id: string }
  | { type: 'SET_LONG_SAMPLE_HANDLING'; mode: LongSampleMode; rememberChoice?: boolean }
  | { type: 'SET_OUTPUT_MODE'; outputMode: Partial<OutputMode> }
  | { type: 'START_BATCH' }
  | { type: 'PAUSE_BATCH' }
  | { type: 'RESUME_BATCH' }
  | { type: 'STOP_BATCH' }
  | { type: 'RESET_BATCH' }
  /** The run's output step is done. */
  | { type: 'FINISH_BATCH' }
  | { type: 'ITEM_PROCESSING_START'; id: string; runId: number }
  | { type: 'ITEM_PROCESSING_PROGRESS'; id: string; attempt: number; progress: number }
  | { type: 'ITEM_PROCESSING_COMPLETE'; id: string; attempt: number; result: ItemResult }
  | { type: 'ITEM_PROCESSING_ERROR'; id: string; attempt: number; message: string }
  | { type: 'ITEM_LONG_SAMPLE_DETECTED'; id: string; attempt: number }
  | { type: 'ITEM_LONG_SAMPLE_DECISION'; id: string; decision: LongSampleChoice }
  | { type: 'OPEN_EDITOR_MODAL'; id: string; tab?: string }
  | { type: 'CLOSE_EDITOR_MODAL' }
  | { type: 'OPEN_LONG_SAMPLE_MODAL'; id: string }
  | { type: 'CLOSE_LONG_SAMPLE_MODAL' }
  | { type: 'UPDATE_ITEM_MARKERS'; id: string; markers: Markers }
  | { type: 'CLEAR_PROCESSED_DATA' }
  | { type: 'RECOVER_SESSION'; state: Partial<BatchState> }
  | { type: 'SET_ERROR'; error: string | null };

export const settingsOf = (state: BatchState, item: QueueItem): BatchSettings =>
  item.useGlobalSettings || !item.customSettings ? state.globalSettings : item.customSettings;

/** The files a run takes, in queue order. */
export const processableItems = (queue: readonly QueueItem[]): QueueItem[] =>
  queue.filter((i) => i.status !== 'error');

const withoutResults = (item: QueueItem): QueueItem => ({
  ...item,
  processedBuffer: undefined,
  outputWav: undefined,
  outputBytes: undefined,
});

/** A change that alters the output: the estimate goes, and outside a run the over-limit mark. */
const forgetEstimate = (item: QueueItem, processing: boolean): QueueItem => ({
  ...item,
  estimatedBytes: undefined,
  ...(processing ? {} : { overDeviceLimit: undefined }),
});

function mapItem(state: BatchState, id: string, f: (item: QueueItem) => QueueItem): BatchState {
  return { ...state, queue: state.queue.map((i) => (i.id === id ? f(i) : i)) };
}

/** The item whose attempt this is, or undefined when the result is stale. */
function current(state: BatchState, id: string, attempt: number): QueueItem | undefined {
  const item = state.queue.find((i) => i.id === id);
  return item && item.attempt === attempt && item.status === 'processing' ? item : undefined;
}

function move<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length || to < 0 || to >= out.length) return out;
  const [it] = out.splice(from, 1);
  out.splice(to, 0, it);
  return out;
}

export function batchReducer(state: BatchState, action: BatchAction): BatchState {
  switch (action.type) {
    case 'ADD_FILES':
      return { ...state, queue: [...state.queue, ...action.items] };
    case 'REMOVE_ITEM':
      return {
        ...state,
        queue: state.queue.filter((i) => i.id !== action.id),
        selectedItemId: state.selectedItemId === action.id ? null : state.selectedItemId,
      };
    case 'RENAME_ITEM': {
      const name = action.filename.trim();
      return name ? mapItem(state, action.id, (i) => ({ ...i, filename: name })) : state;
    }
    case 'CLEAR_QUEUE':
      return { ...state, queue: [], selectedItemId: null, completedCount: 0, errorCount: 0 };
    case 'CLEAR_COMPLETED':
    case 'CLEAR_ERRORS': {
      const gone: ItemStatus = action.type === 'CLEAR_COMPLETED' ? 'complete' : 'error';
      const queue = state.queue.filter((i) => i.status !== gone);
      return {
        ...state,
        queue,
        selectedItemId: queue.some((i) => i.id === state.selectedItemId)
          ? state.selectedItemId
          : null,
        ...(gone === 'complete' ? { completedCount: 0 } : { errorCount: 0 }),
      };
    }
    case 'REORDER_QUEUE':
      return { ...state, queue: move(state.queue, action.from, action.to) };
    case 'SELECT_ITEM':
      return { ...state, selectedItemId: action.id };
    case 'UPDATE_GLOBAL_SETTINGS': {
      const globalSettings = withKnownRate({ ...state.globalSettings, ...action.settings });
      return {
        ...state,
        globalSettings,
        queue: state.queue.map((i) =>
          i.useGlobalSettings ? forgetEstimate(i, state.isProcessing) : i,
        ),
      };
    }
    case 'UPDATE_ITEM_SETTINGS':
      return mapItem(state, action.id, (i) => {
        const before = settingsOf(state, i);
        const customSettings = withKnownRate({ ...before, ...action.settings });
        const edited = new Set(i.editedSlotSettings);
        for (const key of SLOT_SETTING_KEYS)
          if (key in action.settings && customSettings[key] !== before[key]) edited.add(key);
        return forgetEstimate(
          {
            ...i,
            useGlobalSettings: false,
            customSettings,
            editedSlotSettings: SLOT_SETTING_KEYS.filter((k) => edited.has(k)),
          },
          state.isProcessing,
        );
      });
    case 'RESET_ITEM_SETTINGS':
      return mapItem(state, action.id, (i) =>
        forgetEstimate(
          { ...i, useGlobalSettings: true, customSettings: undefined, editedSlotSettings: [] },
          state.isProcessing,
        ),
      );
    case 'SET_LONG_SAMPLE_HANDLING':
      return {
        ...state,
        longSampleHandling: {
          mode: action.mode,
          rememberChoice: action.rememberChoice ?? state.longSampleHandling.rememberChoice,
        },
        queue: state.queue.map((i) => forgetEstimate(i, state.isProcessing)),
      };
    case 'SET_OUTPUT_MODE':
      return { ...state, outputMode: { ...state.outputMode, ...action.outputMode } };
    case 'START_BATCH':
      return {
        ...state,
        isProcessing: true,
        isPaused: false,
        currentItemId: null,
        completedCount: 0,
        errorCount: 0,
        error: null,
        runId: state.runId + 1,
      };
    case 'PAUSE_BATCH':
      return state.isProcessing ? { ...state, isPaused: true } : state;
    case 'RESUME_BATCH':
      return state.isProcessing ? { ...state, isPaused: false } : state;
    case 'STOP_BATCH':
      return {
        ...state,
        isProcessing: false,
        isPaused: false,
        currentItemId: null,
        runId: state.runId + 1,
        queue: state.queue.map((i) =>
          withoutResults(
            i.status === 'processing'
              ? { ...i, status: 'ready', progress: 0, attempt: undefined }
              : i,
          ),
        ),
      };
    case 'RESET_BATCH':
      return {
        ...state,
        isProcessing: false,
        isPaused: false,
        currentItemId: null,
        completedCount: 0,
        errorCount: 0,
        runId: state.runId + 1,
        queue: state.queue.map((i) => ({
          ...withoutResults(i),
          status: 'ready',
          progress: 0,
          errorMessage: undefined,
          overDeviceLimit: undefined,
          attempt: undefined,
        })),
      };
    case 'FINISH_BATCH':
      return { ...state, isProcessing: false, isPaused: false, currentItemId: null };
    case 'ITEM_PROCESSING_START': {
      if (!state.isProcessing || action.runId !== state.runId) return state;
      const attempt = state.nextAttempt;
      return {
        ...mapItem(state, action.id, (i) => ({
          ...withoutResults(i),
          status: 'processing',
          progress: 0,
          errorMessage: undefined,
          overDeviceLimit: undefined,
          attempt,
        })),
        currentItemId: action.id,
        nextAttempt: attempt + 1,
      };
    }
    case 'ITEM_PROCESSING_PROGRESS':
      if (!current(state, action.id, action.attempt)) return state;
      return mapItem(state, action.id, (i) => ({ ...i, progress: action.progress }));
    case 'ITEM_PROCESSING_COMPLETE': {
      if (!state.isProcessing || !current(state, action.id, action.attempt)) return state;
      const { result } = action;
      return {
        ...mapItem(state, action.id, (i) => ({
          ...i,
          status: 'complete',
          progress: 100,
          processedBuffer: result.processedBuffer,
          outputWav: result.outputWav,
          outputBytes: result.outputWav.length,
          overDeviceLimit: result.overDeviceLimit,
        })),
        completedCount: state.completedCount + 1,
        currentItemId: null,
      };
    }
    case 'ITEM_PROCESSING_ERROR':
      if (!state.isProcessing || !current(state, action.id, action.attempt)) return state;
      return {
        ...mapItem(state, action.id, (i) => ({
          ...i,
          status: 'error',
          progress: 0,
          errorMessage: action.message || 'Unknown error',
        })),
        errorCount: state.errorCount + 1,
        currentItemId: null,
      };
    case 'ITEM_LONG_SAMPLE_DETECTED':
      if (!state.isProcessing || !current(state, action.id, action.attempt)) return state;
      return {
        ...mapItem(state, action.id, (i) => ({ ...i, status: 'long_sample', progress: 0 })),
        currentItemId: null,
      };
    case 'ITEM_LONG_SAMPLE_DECISION':
      return mapItem(state, action.id, (i) =>
        forgetEstimate(
          {
            ...i,
            longSampleDecision: action.decision,
            status: i.status === 'long_sample' ? 'ready' : i.status,
          },
          state.isProcessing,
        ),
      );
    case 'OPEN_EDITOR_MODAL':
      return {
        ...state,
        selectedItemId: action.id,
        showEditorModal: true,
        editorInitialTab: action.tab ?? null,
      };
    case 'CLOSE_EDITOR_MODAL':
      return { ...state, showEditorModal: false, editorInitialTab: null };
    case 'OPEN_LONG_SAMPLE_MODAL':
      return {
        ...state,
        showLongSampleModal: true,
        longSampleDecisionItem: action.id,
        resumeAfterLongSample: state.isProcessing && !state.isPaused,
        isPaused: state.isProcessing ? true : state.isPaused,
      };
    case 'CLOSE_LONG_SAMPLE_MODAL':
      return { ...state, showLongSampleModal: false, longSampleDecisionItem: null };
    case 'UPDATE_ITEM_MARKERS':
      return mapItem(state, action.id, (i) =>
        forgetEstimate({ ...i, ...action.markers }, state.isProcessing),
      );
    case 'CLEAR_PROCESSED_DATA':
      return { ...state, queue: state.queue.map(withoutResults) };
    case 'RECOVER_SESSION':
      return { ...state, ...action.state };
    case 'SET_ERROR':
      return { ...state, error: action.error };
  }
}
