// The built-in demo project, made in code from the program's demo one-shots (sound ids 990-999)
// so it opens without a sampler or a library.
import { expectedPatternHeaderFlag } from '../codec/pattern';
import { emptyRecords, setOwn } from '../codec/records';
import {
  GROUP_IDS,
  type GroupId,
  type NoteEvent,
  type PadRecord,
  type PatternRecord,
  type SamplerProject,
  type SceneRecord,
} from '../codec/types';
import { padAddress, PADS_PER_GROUP, padLabel } from '../model/pads';
import { TICKS_PER_BAR, TICKS_PER_STEP } from '../model/time';
import { UNSET_OFFSET } from '../playback/events';

export const DEMO_QUERY = 'pocket-groove';
export const DEMO_NAME = 'Dodaru Rorazu';
export const DEMO_BPM = 92;
export const DEMO_HIDDEN_KEY = 'ks_demo_project_hidden';
export const DEMO_SILENT_NOTICE =
  "The demo sounds didn't load, so the pads and Timeline are silent.";
export const DEMO_HIDDEN_NOTICE =
  'Demo hidden. You can bring it back in Settings, under Tours & Demo.';

/** Where a demo card opens the demo, coming back to the page it was opened from. */
export function demoViewerPath(from: string): string {
  return `/project-viewer?${new URLSearchParams({ demo: DEMO_QUERY, from }).toString()}`;
}

export interface DemoSound {
  soundId: number;
  name: string;
  /** The asset's file name in the build. */
  file: string;
  group: GroupId;
  /** The keypad label of its pad. */
  label: string;
  rootNote: number;
  playMode: 0 | 1;
  volume: number;
}

const hit = (soundId: number, name: string, file: string, label: string): DemoSound => ({
  soundId,
  name,
  file,
  group: 'a',
  label,
  rootNote: 60,
  playMode: 0,
  volume: 82,
});

export const DEMO_SOUNDS: readonly DemoSound[] = [
  hit(990, 'Kick', 'kick', '1'),
  hit(991, 'Snare', 'snare', '2'),
  hit(992, 'Clap', 'clap', '3'),
  hit(993, 'Closed Hat', 'closed-hat', '4'),
  hit(994, 'Open Hat', 'open-hat', '5'),
  hit(995, 'Tom', 'tom', '6'),
  hit(996, 'Shaker', 'shaker', '7'),
  hit(997, 'Cowbell', 'cowbell', '8'),
  {
    soundId: 998,
    name: 'Keys',
    file: 'keys',
    group: 'b',
    label: '1',
    rootNote: 48,
    playMode: 1,
    volume: 100,
  },
  {
    soundId: 999,
    name: 'Bass',
    file: 'bass',
    group: 'c',
    label: '1',
    rootNote: 24,
    playMode: 1,
    volume: 100,
  },
];

function padNumberOfLabel(label: string): number {
  for (let n = 1; n <= PADS_PER_GROUP; n++) if (padLabel(n) === label) return n;
  throw new RangeError(`no pad labelled ${label}`);
}

function pad(padNumber: number, sound?: DemoSound): PadRecord {
  return {
    padNumber,
    soundId: sound?.soundId ?? 0,
    startOffset: 0,
    endOffset: UNSET_OFFSET,
    bpm: null,
    volume: sound?.volume ?? 100,
    pitchFine: 0,
    unknown1: [0, 0],
    envelopeRelease: 255,
    timeMode: 0,
    chokeGroup: 0,
    playMode: sound?.playMode ?? 0,
    midiNote: sound?.rootNote ?? 60,
    barsExponent: 0,
    unknown2: 0,
    unknown3: 0,
    unknown4: 0,
    padType: 'sample',
    ...(sound ? { soundName: sound.name } : {}),
  };
}

const BARS = 2;
const STEPS = (BARS * TICKS_PER_BAR) / TICKS_PER_STEP;

/** A note on a labelled pad at each listed step (24 ticks each) of a 2-bar pattern. */
function notes(label: string, steps: readonly number[], note = 60, duration = TICKS_PER_STEP) {
  const address = padAddress(padNumberOfLabel(label));
  return steps.map((step): NoteEvent => ({
    type: 'note',
    tick: step * TICKS_PER_STEP,
    padAddress: address,
    midiNote: note,
    velocity: 100,
    duration,
    flags: 0,
  }));
}

const every = (from: number, by: number) =>
  Array.from({ length: Math.ceil((STEPS - from) / by) }, (_, i) => from + i * by);

function pattern(events: NoteEvent[]): PatternRecord {
  const sorted = [...events].sort((a, b) => a.tick - b.tick || a.padAddress - b.padAddress);
  return {
    version: (BARS << 8) | expectedPatternHeaderFlag(4),
    headerSize: 4,
    eventCount: sorted.length,
    events: sorted,
    trailingBytes: new Uint8Array(0),
  };
}

function patterns(): Record<string, PatternRecord> {
  const kick = notes('1', [0, 10, 16, 26]);
  const backbeat = notes('2', [4, 12, 20, 28]);
  const hats = notes('4', every(0, 2));
  return {
    a01: pattern([...kick, ...backbeat, ...hats]),
    a02: pattern([
      ...kick,
      ...notes('3', [4, 12, 20, 28]),
      ...notes('7', every(1, 2)),
      ...notes('5', [14, 30]),
    ]),
    a03: pattern([
      ...notes('1', [0, 16]),
      ...notes('4', every(0, 4)),
      ...notes('6', [24, 27, 30]),
      ...notes('8', [6, 22]),
    ]),
    b01: pattern([
      ...notes('1', [0], 60, 8 * TICKS_PER_STEP),
      ...notes('1', [16], 65, 8 * TICKS_PER_STEP),
    ]),
    b02: pattern([
      ...notes('1', [0], 57, 8 * TICKS_PER_STEP),
      ...notes('1', [16], 62, 8 * TICKS_PER_STEP),
    ]),
    c01: pattern(notes('1', [0, 6, 10, 16, 22, 26], 24, 3 * TICKS_PER_STEP)),
  };
}

/** (A, B, C) pattern numbers per scene; group D plays nothing. */
const SCENES: readonly [number, number, number][] = [
  [3, 1, 0],
  [1, 1, 1],
  [1, 2, 1],
  [2, 2, 1],
];

export function buildDemoProject(): SamplerProject {
  const groups = {} as Record<GroupId, PadRecord[]>;
  for (const group of GROUP_IDS) {
    groups[group] = Array.from({ length: PADS_PER_GROUP }, (_, i) => {
      const n = i + 1;
      return pad(
        n,
        DEMO_SOUNDS.find((s) => s.group === group && padNumberOfLabel(s.label) === n),
      );
    });
  }
  const named = emptyRecords<PatternRecord>();
  for (const [name, p] of Object.entries(patterns())) setOwn(named, name, p);
  const scenes: SceneRecord[] = SCENES.map(([a, b, c], i) => ({
    sceneIndex: i,
    groupA: a,
    groupB: b,
    groupC: c,
    groupD: 0,
  }));
  return {
    name: DEMO_NAME,
    groups,
    settings: { bpm: DEMO_BPM, params: [], trailer: 0, trailingBytes: [0, 0] },
    scenes,
    sceneCount: scenes.length,
    patterns: named,
    sourceEntries: [],
    unknownEntries: emptyRecords<Uint8Array>(),
    groupSummaries: GROUP_IDS.map((group) => {
      const used = groups[group].filter((p) => p.soundId > 0);
      return {
        group,
        assignedPads: used.length,
        soundIds: used.map((p) => p.soundId),
        padTypes: { sample: used.length, loop: 0, synth: 0 },
      };
    }),
  };
}
