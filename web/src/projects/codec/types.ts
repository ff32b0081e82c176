// The decoded form of a sampler project archive. Every member keeps the bytes it was read from
// (`rawBytes`) so an encode writes only the fields that were decoded over them.
import type { NamedRecords } from './records';

export type GroupId = 'a' | 'b' | 'c' | 'd';
export const GROUP_IDS: readonly GroupId[] = ['a', 'b', 'c', 'd'];

export type PadType = 'sample' | 'loop' | 'synth';

export interface PadRecord {
  /** 1-12, from the entry name. */
  padNumber: number;
  soundId: number;
  startOffset: number;
  endOffset: number;
  /** Null when the stored tempo is not finite or not above 0. */
  bpm: number | null;
  volume: number;
  pitchFine: number;
  unknown1: [number, number];
  envelopeRelease: number;
  timeMode: number;
  chokeGroup: number;
  playMode: number;
  midiNote: number;
  barsExponent: number;
  unknown2: number;
  unknown3: number;
  unknown4: number;
  padType: PadType;
  soundName?: string;
  rawBytes?: Uint8Array;
}

export interface ProjectSettings {
  bpm: number;
  params: number[];
  trailer: number;
  trailingBytes: [number, number];
  rawBytes?: Uint8Array;
}

export interface SceneRecord {
  sceneIndex: number;
  groupA: number;
  groupB: number;
  groupC: number;
  groupD: number;
}

export interface NoteEvent {
  type: 'note';
  tick: number;
  padAddress: number;
  midiNote: number;
  velocity: number;
  duration: number;
  flags: number;
  rawBytes?: Uint8Array;
}

export interface AutomationEvent {
  type: 'automation';
  tick: number;
  target: number;
  value: number;
  rawBytes?: Uint8Array;
}

export type PatternEvent = NoteEvent | AutomationEvent;

export interface PatternRecord {
  /** Low byte: the header flag; high byte: the length in bars. */
  version: number;
  headerSize: 4 | 6;
  /** The event count the header states. */
  eventCount: number;
  events: PatternEvent[];
  trailingBytes: Uint8Array;
  /** The file as read; an edited pattern drops it, and with it its remembered length. */
  rawBytes?: Uint8Array;
}

export interface FxSettings {
  header: number;
  effectType: number;
  params: number[];
  trailingBytes: number[];
  rawBytes?: Uint8Array;
}

export interface LiveState {
  groupA: number[];
  groupB: number[];
  groupC: number[];
  groupD: number[];
  rawBytes?: Uint8Array;
}

export interface SourceEntry {
  name: string;
  typeflag: string;
  header: Uint8Array;
}

export interface GroupSummary {
  group: GroupId;
  assignedPads: number;
  soundIds: number[];
  padTypes: Record<PadType, number>;
}

export interface SamplerProject {
  name: string;
  groups: Record<GroupId, PadRecord[]>;
  settings: ProjectSettings;
  scenes: SceneRecord[];
  scenesRawBytes?: Uint8Array;
  song?: number[];
  /** The scene count the scenes file states; a project without that file counts its scenes. */
  sceneCount?: number;
  patterns: NamedRecords<PatternRecord>;
  fxSettings?: FxSettings;
  liveState?: LiveState;
  /** Empty for a project that was never read from an archive. */
  sourceEntries: SourceEntry[];
  unknownEntries: NamedRecords<Uint8Array>;
  groupSummaries: GroupSummary[];
}

export const SCENE_GROUP_KEYS = {
  a: 'groupA',
  b: 'groupB',
  c: 'groupC',
  d: 'groupD',
} as const satisfies Record<GroupId, keyof SceneRecord>;
