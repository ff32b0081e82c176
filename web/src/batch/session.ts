// The queue kept in the session store while not processing, and restored after a crash: only
// entries that still hold a file, all ready, without results, with the counters at zero.
import type { BatchState, QueueItem } from './queue';
import { settingsFromStored } from './settings';

export const SESSION_SAVE_DELAY_MS = 1500;

const KEPT: (keyof QueueItem)[] = [
  'id',
  'file',
  'filename',
  'duration',
  'sampleRate',
  'channels',
  'bitDepth',
  'useGlobalSettings',
  'customSettings',
  'deviceOrigin',
  'editedSlotSettings',
  'startMarker',
  'endMarker',
  'loopStart',
  'loopEnd',
];

export function sessionState(state: BatchState): Record<string, unknown> {
  return {
    queue: state.queue.map((item) => {
      const out: Record<string, unknown> = { status: 'ready' };
      for (const k of KEPT) if (item[k] !== undefined) out[k] = item[k];
      return out;
    }),
    globalSettings: state.globalSettings,
    longSampleHandling: state.longSampleHandling,
    outputMode: state.outputMode,
    progress: { completedCount: state.completedCount, errorCount: state.errorCount },
  };
}

export const sessionLabel = (n: number): string => `${n} files in queue`;

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const hasFile = (v: unknown): boolean =>
  isObject(v) && typeof v.name === 'string' && typeof v.arrayBuffer === 'function';
const num = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;

/** The state a record restores: every kept file ready, no results, counters at zero. */
export function recoveredState(record: Record<string, unknown>): Partial<BatchState> {
  const queue: QueueItem[] = (Array.isArray(record.queue) ? record.queue : [])
    .filter((e): e is Record<string, unknown> => isObject(e) && hasFile(e.file))
    .map((e) => ({
      id: typeof e.id === 'string' ? e.id : String(Math.random()),
      file: e.file as QueueItem['file'],
      filename: typeof e.filename === 'string' ? e.filename : (e.file as { name: string }).name,
      duration: num(e.duration, 0),
      sampleRate: num(e.sampleRate, 0),
      channels: num(e.channels, 1),
      bitDepth: 16,
      status: 'ready',
      progress: 0,
      useGlobalSettings: e.useGlobalSettings !== false || !isObject(e.customSettings),
      customSettings: isObject(e.customSettings) ? settingsFromStored(e.customSettings) : undefined,
      editedSlotSettings: Array.isArray(e.editedSlotSettings)
        ? (e.editedSlotSettings as QueueItem['editedSlotSettings'])
        : [],
      deviceOrigin: isObject(e.deviceOrigin)
        ? (e.deviceOrigin as unknown as QueueItem['deviceOrigin'])
        : undefined,
      startMarker: typeof e.startMarker === 'number' ? e.startMarker : undefined,
      endMarker: typeof e.endMarker === 'number' ? e.endMarker : undefined,
      loopStart: typeof e.loopStart === 'number' ? e.loopStart : undefined,
      loopEnd: typeof e.loopEnd === 'number' ? e.loopEnd : undefined,
    }));
  const out: Partial<BatchState> = {
    queue,
    globalSettings: settingsFromStored(record.globalSettings),
    completedCount: 0,
    errorCount: 0,
    isProcessing: false,
    isPaused: false,
    selectedItemId: null,
  };
  const lsh = record.longSampleHandling;
  if (
    isObject(lsh) &&
    typeof lsh.mode === 'string' &&
    ['ask', 'auto_split', 'pitch_up', 'trim', 'skip'].includes(lsh.mode)
  )
    out.longSampleHandling = {
      mode: lsh.mode as never,
      rememberChoice: lsh.rememberChoice === true,
    };
  const om = record.outputMode;
  if (
    isObject(om) &&
    ['export_zip', 'upload_device', 'write_back_device'].includes(om.type as string)
  )
    out.outputMode = {
      type: om.type as never,
      writeBackPlacement: om.writeBackPlacement === 'free_slots' ? 'free_slots' : 'overwrite',
    };
  return out;
}
