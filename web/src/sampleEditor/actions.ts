// The named actions of the Sample Editor document.
import type { NoteNaming, PcmBuffer, SoundSettings } from '../audio';
import type {
  DeviceOrigin,
  EditorDocument,
  EditorMode,
  GlobalParams,
  OutputSettings,
  PlayMode,
  SampleEntry,
  SavedModeSettings,
  SourceFile,
} from './document';

/** What a reader learnt of a file: a numeric duration is required. */
export interface LoadMetadata {
  duration: number;
  sampleRate?: number;
  bitDepth?: number;
  channels?: number;
  fileSize?: number;
  midiNote?: number;
  hasLoopData?: boolean;
  /** Seconds. */
  loopStart?: number;
  loopEnd?: number;
  isFloat?: boolean;
}

export interface RecoveredSlots {
  mode: EditorMode;
  files: SampleEntry[];
  otherSlots: Partial<Record<'single' | 'loop' | 'pitched' | 'multi', SampleEntry[]>>;
  globalParams?: Partial<GlobalParams>;
  outputSettings?: Partial<OutputSettings>;
  presetName?: string;
  pitchFromFile?: boolean;
  bpmSyncEnabled?: boolean;
  kitScale?: { root?: number; type?: string; rootPad?: number };
  savedModeSettings?: Partial<Record<EditorMode, SavedModeSettings>>;
}

export interface EditorDefaults {
  kitScaleRoot?: number;
  kitScaleType?: string;
  kitRootPad?: number;
  attack?: number;
  release?: number;
  sampleRate?: number;
  bitDepth?: OutputSettings['bitDepth'];
  channels?: OutputSettings['channels'];
  normalize?: boolean;
  normalizeLevel?: number;
  pitchShiftOctaves?: number;
}

/** One slice of a chop, loaded as `LOAD_FILE` would. */
export interface ChopLoad {
  file: SourceFile;
  audioBuffer: PcmBuffer | null;
  metadata: LoadMetadata;
  rootNoteOverride?: number;
  hikeyOverride?: number;
}

export type EditorAction =
  | { type: 'SET_MODE'; mode: EditorMode; carrySample?: boolean }
  | {
      type: 'LOAD_FILE';
      file: SourceFile;
      audioBuffer: PcmBuffer | null;
      metadata: LoadMetadata;
      rootNoteOverride?: number;
      hikeyOverride?: number;
      onlyIfPadEmpty?: boolean;
    }
  | { type: 'CLEAR_FILE'; index?: number }
  | { type: 'RESTORE_FILE'; entry: SampleEntry; wasSelected?: boolean }
  | { type: 'REPLACE_KIT_PAD'; previous: SampleEntry; replacement: SampleEntry }
  | { type: 'UNDO_KIT_PAD_REPLACE'; previous: SampleEntry; replacement: SampleEntry }
  | { type: 'CLEAR_ALL_FILES'; keepSettings?: boolean }
  | { type: 'APPLY_CHOP'; switchTo?: EditorMode; loads: readonly ChopLoad[] }
  | {
      type: 'UPDATE_FILE';
      index?: number;
      updates: Partial<SampleEntry>;
      undoLabel?: string;
      undoGroup?: string;
    }
  | { type: 'BATCH_PROCESS_FILES'; indices: number[]; updates: Partial<SampleEntry> }
  | { type: 'SELECT_FILE'; index: number | null }
  | { type: 'SET_HOVERED_FILE'; index: number | null }
  | { type: 'SET_KIT_SCALE_ROOT'; value: number }
  | { type: 'SET_KIT_SCALE_TYPE'; value: string }
  | { type: 'SET_KIT_ROOT_PAD'; value: number }
  | { type: 'SET_PRESET_NAME'; name: string }
  | { type: 'TOGGLE_KEYBOARD_PIN' }
  | { type: 'SET_GLOBAL_PARAM'; key: keyof GlobalParams; value: unknown }
  | { type: 'SET_BPM'; value: number | undefined }
  | { type: 'SET_ROOT_NOTE'; value: number }
  | { type: 'SET_AMPLITUDE'; value: number }
  | { type: 'SET_PAN'; value: number }
  | { type: 'SET_ATTACK'; value: number }
  | { type: 'SET_RELEASE'; value: number }
  | { type: 'SET_LEGATO'; value: boolean }
  | { type: 'SET_PLAY_MODE'; value: PlayMode | undefined }
  | { type: 'SET_PITCH'; value: number; fromFile?: boolean }
  | { type: 'SET_SAMPLE_RATE'; value: number }
  | { type: 'SET_DECLARED_SAMPLE_RATE'; value: number }
  | { type: 'SET_BIT_DEPTH'; value: OutputSettings['bitDepth'] }
  | { type: 'SET_CHANNELS'; value: OutputSettings['channels'] }
  | { type: 'SET_NORMALIZE'; value: boolean }
  | { type: 'SET_NORMALIZE_LEVEL'; value: number }
  | { type: 'SET_PITCH_SHIFT_OCTAVES'; value: number }
  | {
      type: 'APPLY_FIT_MORE';
      sampleRate: number;
      channels: OutputSettings['channels'];
      pitchShiftOctaves: number;
    }
  | { type: 'SET_BPM_SYNC_ENABLED'; value: boolean }
  | { type: 'SET_LOOP_ENABLED'; value: boolean }
  | { type: 'SET_TNGE_METADATA'; metadata: SoundSettings | undefined }
  | { type: 'FORGET_REPLACED_FILE_PITCH' }
  | { type: 'SET_DEVICE_ORIGIN'; origin: DeviceOrigin }
  | { type: 'CLEAR_DEVICE_ORIGIN' }
  | { type: 'SET_MIDI_NOTE_MAPPING'; naming: NoteNaming }
  | { type: 'RESTORE_STATE'; state: EditorDocument }
  | { type: 'START_PLAYING_SINGLE_FILE' }
  | { type: 'STOP_PLAYING_SINGLE_FILE' }
  | { type: 'START_PLAYING_FILE'; index: number }
  | { type: 'STOP_PLAYING_FILE'; index: number }
  | { type: 'STOP_ALL_PLAYING' }
  | { type: 'APPLY_EDITOR_DEFAULTS'; defaults: EditorDefaults }
  | { type: 'RECOVER_SESSION'; session: RecoveredSlots }
  | {
      type: 'RESTORE_AUDIO_BUFFER';
      slot: 'single' | 'loop' | 'pitched' | 'multi';
      index: number;
      audioBuffer: PcmBuffer;
    }
  | { type: 'ASSIGN_SAMPLE'; index: number }
  | { type: 'UNASSIGN_SAMPLE'; index: number }
  | { type: 'REORDER_SAMPLES'; fromIndex: number; toIndex: number }
  | { type: 'SET_ZONE_BOUNDARY'; index: number; hikey: number }
  | { type: 'RESET_ZONE_RANGES' }
  | { type: 'OPTIMIZE_ASSIGNMENTS' }
  | { type: 'DISTRIBUTE_ROOT_NOTES'; notes: readonly (number | undefined)[] }
  | {
      type: 'FADE_OUT_FILES';
      changes: readonly { index: number; from: PcmBuffer; audioBuffer: PcmBuffer }[];
    }
  | {
      type: 'TRIM_SILENCE_FILES';
      changes: readonly {
        index: number;
        from: PcmBuffer;
        expect: Pick<SampleEntry, 'inPoint' | 'outPoint' | 'loopStart' | 'loopEnd'>;
        audioBuffer: PcmBuffer;
        updates: Partial<SampleEntry>;
      }[];
    };

export type ActionType = EditorAction['type'];

export const HISTORY_LABELS: Partial<Record<ActionType, string>> = {
  SET_MODE: 'Change Editor Mode',
  LOAD_FILE: 'Load Sample',
  CLEAR_FILE: 'Remove Sample',
  RESTORE_FILE: 'Restore Sample',
  RESTORE_STATE: 'Discard Sample Edits',
  REPLACE_KIT_PAD: 'Replace Pad Sample',
  UNDO_KIT_PAD_REPLACE: 'Undo Pad Replace',
  CLEAR_ALL_FILES: 'Clear All Samples',
  APPLY_CHOP: 'Chop Sample',
  UPDATE_FILE: 'Update Sample',
  BATCH_PROCESS_FILES: 'Batch Process Samples',
  SET_ROOT_NOTE: 'Set Root Note',
  SET_AMPLITUDE: 'Set Amplitude',
  SET_PAN: 'Set Pan',
  SET_ATTACK: 'Set Attack',
  SET_RELEASE: 'Set Release',
  SET_PITCH: 'Set Pitch',
  SET_BPM: 'Set BPM',
  SET_LEGATO: 'Legato',
  SET_PRESET_NAME: 'Rename Preset',
  SET_SAMPLE_RATE: 'Set Sample Rate',
  SET_DECLARED_SAMPLE_RATE: 'Set Sample Rate',
  SET_BIT_DEPTH: 'Set Bit Depth',
  SET_CHANNELS: 'Set Channels',
  SET_PITCH_SHIFT_OCTAVES: 'Double Speed',
  APPLY_FIT_MORE: 'Fit More',
  SET_NORMALIZE: 'Normalise',
  SET_NORMALIZE_LEVEL: 'Normalise Level',
  SET_BPM_SYNC_ENABLED: 'BPM Sync',
  ASSIGN_SAMPLE: 'Assign Sample',
  UNASSIGN_SAMPLE: 'Unassign Sample',
  REORDER_SAMPLES: 'Reorder Samples',
  SET_ZONE_BOUNDARY: 'Adjust Zone Range',
  RESET_ZONE_RANGES: 'Reset Zone Ranges',
  OPTIMIZE_ASSIGNMENTS: 'Optimise Sample Assignments',
  DISTRIBUTE_ROOT_NOTES: 'Distribute Root Notes',
  FADE_OUT_FILES: 'Fade Out All',
  TRIM_SILENCE_FILES: 'Trim Silence All',
};

export function historyLabel(action: EditorAction): string {
  if (action.type === 'UPDATE_FILE' && action.undoLabel) return action.undoLabel;
  return HISTORY_LABELS[action.type] ?? action.type;
}

/** Actions that never enter the history. */
export const UNRECORDED: ReadonlySet<ActionType> = new Set<ActionType>([
  'APPLY_EDITOR_DEFAULTS',
  'SELECT_FILE',
  'TOGGLE_KEYBOARD_PIN',
  'SET_MIDI_NOTE_MAPPING',
  'START_PLAYING_SINGLE_FILE',
  'STOP_PLAYING_SINGLE_FILE',
  'START_PLAYING_FILE',
  'STOP_PLAYING_FILE',
  'STOP_ALL_PLAYING',
  'SET_HOVERED_FILE',
  'SET_AMPLITUDE',
  'SET_PAN',
  'SET_ATTACK',
  'SET_RELEASE',
  'SET_PITCH',
]);
