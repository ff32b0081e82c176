// The Sample Tools operations: their labels, shortcuts and groups, the checks that keep the
// action list consistent, and each operation's effect on one entry's audio and points.
import {
  applyEQ,
  compress,
  fadeIn,
  fadeOut,
  gate,
  normalize,
  readAudio,
  reduceNoise,
  reverse,
  saturate,
  suggestRootNote,
  timeStretch,
  trimSilence,
  type AudioAsset,
  type EqBand,
  type FadeCurve,
  type OptimisedLoop,
} from '../audio';
import { log } from '../platform/log';
import type { SampleEntry } from './document';
import { trimmedPoints } from './bulkEdits';

export type ToolOperationId =
  | 'trimToMarkers'
  | 'trimSilence'
  | 'reverse'
  | 'chop'
  | 'normalise'
  | 'fadeIn'
  | 'fadeOut'
  | 'removeClicksStart'
  | 'removeClicksEnd'
  | 'detectRootNote'
  | 'timeStretch'
  | 'compressor'
  | 'gate'
  | 'eq'
  | 'addWarmth'
  | 'reduceNoise'
  | 'optimiseLoop';

export interface ToolAction {
  id: string;
  label: string;
  description: string;
  shortcut?: string;
  opensDialog?: boolean;
  /** A toggle or setting has a pressed state. */
  pressed?: boolean;
  setting?: boolean;
}

export const TOOL_OPERATIONS: (ToolAction & { id: ToolOperationId; group: string })[] = [
  {
    id: 'trimToMarkers',
    group: 'Edit',
    label: 'Trim to Markers',
    shortcut: 'T',
    description: 'Removes the audio outside the start and end markers. You can undo it.',
  },
  {
    id: 'trimSilence',
    group: 'Edit',
    label: 'Trim Silence',
    description: 'Removes the near-silent audio at the start and end.',
  },
  {
    id: 'reverse',
    group: 'Edit',
    label: 'Reverse',
    shortcut: 'R',
    description: 'Plays the sample backwards.',
  },
  {
    id: 'chop',
    group: 'Edit',
    label: 'Chop Sample…',
    shortcut: 'C',
    opensDialog: true,
    description: 'Slices the sample by its hits, into equal slices or to a tempo grid.',
  },
  {
    id: 'normalise',
    group: 'Level',
    label: 'Normalise…',
    shortcut: 'N',
    opensDialog: true,
    description: 'Brings the level up or down to a target.',
  },
  {
    id: 'fadeIn',
    group: 'Level',
    label: 'Fade In…',
    opensDialog: true,
    description: 'Ramps the start up from silence.',
  },
  {
    id: 'fadeOut',
    group: 'Level',
    label: 'Fade Out…',
    opensDialog: true,
    description: 'Ramps the end down to silence.',
  },
  {
    id: 'removeClicksStart',
    group: 'Level',
    label: 'Remove Clicks at Start',
    description: 'Adds a 5 ms fade-in so the sample starts without a click.',
  },
  {
    id: 'removeClicksEnd',
    group: 'Level',
    label: 'Remove Clicks at End',
    description: 'Adds a 5 ms fade-out so the sample ends without a click.',
  },
  {
    id: 'detectRootNote',
    group: 'Pitch and Time',
    label: 'Detect Root Note',
    description: 'Finds the pitch and sets the root note to match.',
  },
  {
    id: 'timeStretch',
    group: 'Pitch and Time',
    label: 'Time Stretch…',
    opensDialog: true,
    description: 'Changes the length without changing the pitch.',
  },
  {
    id: 'compressor',
    group: 'Effects',
    label: 'Compressor…',
    opensDialog: true,
    description: 'Evens out the level by turning down the loud parts.',
  },
  {
    id: 'gate',
    group: 'Effects',
    label: 'Gate…',
    opensDialog: true,
    description: 'Silences the audio below a threshold.',
  },
  {
    id: 'eq',
    group: 'Effects',
    label: 'EQ…',
    opensDialog: true,
    description: 'Boosts or cuts the low, mid and high bands.',
  },
  {
    id: 'addWarmth',
    group: 'Effects',
    label: 'Add Warmth',
    description: 'Adds gentle saturation.',
  },
  {
    id: 'reduceNoise',
    group: 'Effects',
    label: 'Reduce Noise',
    description: 'Turns down the hiss and hum under the sound.',
  },
  {
    id: 'optimiseLoop',
    group: 'Pitch and Time',
    label: 'Optimise Loop',
    description: 'Moves the loop points to the smoothest join nearby.',
  },
];

export const TOOL_GROUPS = ['Edit', 'Level', 'Pitch and Time', 'Effects'];

/** Keys the window keeps for itself. */
const RESERVED_KEYS = new Set(['P', 'L', '+', '-', '0']);

/**
 * Checks an action list; each broken rule is a warning naming the list, and the list still
 * works, so a mislabelled action is seen in the log rather than breaking the window.
 */
export function checkActionList(
  name: string,
  actions: readonly ToolAction[],
  groups: Record<string, readonly string[]>,
  tray: readonly string[] = [],
): string[] {
  const problems: string[] = [];
  const ids = new Set<string>();
  const shortcuts = new Map<string, string>();
  for (const a of actions) {
    if (ids.has(a.id)) problems.push(`action "${a.id}" is used more than once`);
    ids.add(a.id);
    if (a.label.endsWith('...')) problems.push(`"${a.label}" ends with three full stops`);
    if (a.label.endsWith('…') !== !!a.opensDialog)
      problems.push(`"${a.label}" ends with "…" only when it opens a dialog`);
    if (a.pressed !== undefined && a.opensDialog) problems.push(`toggle "${a.id}" opens a dialog`);
    if (a.setting && a.pressed === undefined)
      problems.push(`setting "${a.id}" has no pressed state`);
    if (a.shortcut !== undefined) {
      const key = a.shortcut.toUpperCase();
      if ([...a.shortcut].length !== 1) problems.push(`shortcut of "${a.id}" is not one key`);
      if (RESERVED_KEYS.has(key)) problems.push(`shortcut of "${a.id}" is reserved`);
      const other = shortcuts.get(key);
      if (other) problems.push(`shortcut ${key} is shared by "${other}" and "${a.id}"`);
      shortcuts.set(key, a.id);
    }
  }
  const placed = new Map<string, string>();
  for (const [group, members] of Object.entries(groups))
    for (const id of members) {
      if (!ids.has(id)) problems.push(`group "${group}" names unknown action "${id}"`);
      const before = placed.get(id);
      if (before) problems.push(`action "${id}" sits in "${before}" and "${group}"`);
      placed.set(id, group);
    }
  if (tray.length > 5) problems.push('the compact tray holds more than five items');
  for (const item of tray)
    if (!ids.has(item) && !(item in groups)) problems.push(`tray item "${item}" is unknown`);
  for (const p of problems) log('warn', `[${name}] ${p}`);
  return problems;
}

export interface OperationParams {
  normalise?: { mode: 'peak' | 'rms'; level: number };
  fade?: { seconds: number; curve: FadeCurve };
  stretch?: { factor: number };
  compressor?: { threshold: number; ratio: number };
  gate?: { threshold: number };
  eq?: {
    low: number;
    mid: number;
    high: number;
    lowFreq?: number;
    midFreq?: number;
    highFreq?: number;
  };
}

export interface OperationInput {
  entry: SampleEntry;
  /** Markers in seconds. */
  inPoint: number;
  outPoint: number;
  /** The loop is played (loop mode, or the loop is on). */
  loopPlayed: boolean;
  inKit: boolean;
  naming: (note: number) => string;
}

export type OperationResult =
  | {
      ok: true;
      audio?: AudioAsset;
      updates: Partial<SampleEntry>;
      historyLabel: string;
      toast: { title: string; message?: string; colour?: string };
      /** Detect Root Note also sets the document's root note in `pitched` mode. */
      rootNote?: number;
    }
  | { ok: false; title: string; message: string; colour?: string }
  /** Nothing changed and nothing needs saying. */
  | { ok: 'unchanged' };

const MS = 0.001;

/** Trim to Markers: the region cut out, a loop overlapping it kept, shifted and clipped. */
export function trimToMarkersPlan(
  entry: SampleEntry,
  start: number,
  end: number,
  duration: number,
) {
  const s = Math.max(0, Math.min(duration, start));
  const e = Math.max(0, Math.min(duration, end));
  if (e - s < MS)
    return {
      error: {
        title: 'Nothing to trim',
        message:
          'The start and end markers are at (or too close to) the same position. Move them apart first.',
      },
    };
  if (s <= MS && e >= duration - MS)
    return {
      error: { title: 'Nothing to trim', message: 'Markers already cover the full sample.' },
    };
  const length = e - s;
  const updates: Partial<SampleEntry> = { inPoint: 0, outPoint: length, duration: length };
  const hasLoop = entry.loopStart >= 0 && entry.loopEnd > entry.loopStart;
  if (hasLoop && entry.loopEnd > s && entry.loopStart < e) {
    updates.loopStart = Math.max(0, entry.loopStart - s);
    updates.loopEnd = Math.min(length, entry.loopEnd - s);
  } else {
    updates.loopStart = -1;
    updates.loopEnd = -1;
  }
  return { start: s, end: e, updates };
}

function cut(audio: AudioAsset, startFrame: number, endFrame: number): AudioAsset {
  return {
    sampleRate: audio.sampleRate,
    frameCount: endFrame - startFrame,
    channels: audio.channels.map((c) => c.slice(startFrame, endFrame)),
  };
}

function eqBands(p: NonNullable<OperationParams['eq']>): EqBand[] {
  const q = 0.707;
  return [
    { type: 'lowshelf' as const, frequency: p.lowFreq ?? 120, q, gain: p.low },
    { type: 'peaking' as const, frequency: p.midFreq ?? 1000, q, gain: p.mid },
    { type: 'highshelf' as const, frequency: p.highFreq ?? 8000, q, gain: p.high },
  ].filter((b) => b.gain !== 0);
}

const withDuration = (audio: AudioAsset, entry: SampleEntry): Partial<SampleEntry> => {
  const d = audio.frameCount / audio.sampleRate;
  return { duration: d, outPoint: Math.min(entry.outPoint || d, d) };
};

/** Runs one operation; a failure changes nothing and says why. */
export async function runOperation(
  id: Exclude<ToolOperationId, 'chop' | 'optimiseLoop'>,
  input: OperationInput,
  params: OperationParams = {},
): Promise<OperationResult> {
  const { entry } = input;
  if (!entry.audioBuffer)
    return { ok: false, title: 'Operation failed', message: 'Load a sample first.' };
  const audio = readAudio(entry.audioBuffer);
  const duration = audio.frameCount / audio.sampleRate;
  const done = (
    out: AudioAsset,
    historyLabel: string,
    title: string,
    updates: Partial<SampleEntry> = withDuration(out, entry),
  ): OperationResult => ({ ok: true, audio: out, updates, historyLabel, toast: { title } });
  try {
    switch (id) {
      case 'trimToMarkers': {
        const plan = trimToMarkersPlan(entry, input.inPoint, input.outPoint, duration);
        if (plan.error) return { ok: false, ...plan.error };
        const from = Math.round(plan.start * audio.sampleRate);
        const to = Math.max(from + 1, Math.round(plan.end * audio.sampleRate));
        const out = cut(audio, from, to);
        const length = out.frameCount / out.sampleRate;
        const updates = { ...plan.updates, outPoint: length, duration: length };
        return done(out, 'Trim to Markers', 'Trimmed to markers', updates);
      }
      case 'trimSilence': {
        const result = await trimSilence(audio, -60);
        const newLength = result.buffer.frameCount / audio.sampleRate;
        if (newLength <= 0 || (result.startTrimmed === 0 && result.endTrimmed === 0))
          return { ok: 'unchanged' };
        const points = trimmedPoints(entry, result.startTrimmed, duration, newLength, input);
        if (!points)
          return {
            ok: false,
            title: "Couldn't Trim Silence",
            message:
              'The markers or the loop sit in the silence. Move them onto the sound and try again.',
          };
        return done(result.buffer, 'Trim Silence', 'Trimmed silence', {
          ...points,
          duration: newLength,
        });
      }
      case 'reverse':
        return done(await reverse(audio), 'Reverse', 'Reversed', {});
      case 'normalise': {
        const p = params.normalise ?? { mode: 'peak', level: -1 };
        const out = await normalize(audio, { mode: p.mode, targetLevel: p.level });
        const level = `${p.level} dB${p.mode === 'rms' ? ' RMS' : ''}`;
        return done(out, 'Normalise', `Normalised to ${level}`, {});
      }
      case 'fadeIn':
      case 'fadeOut': {
        const p = params.fade ?? { seconds: 0.01, curve: 'linear' };
        const seconds = Math.max(0.001, Math.min(10, p.seconds));
        const opts = { duration: seconds, curve: p.curve };
        return id === 'fadeIn'
          ? done(await fadeIn(audio, opts), 'Fade In', 'Faded in', {})
          : done(await fadeOut(audio, opts), 'Fade Out', 'Faded out', {});
      }
      case 'removeClicksStart':
        return done(
          await fadeIn(audio, { duration: 0.005, curve: 'linear' }),
          'Remove Clicks at Start',
          'Removed clicks at the start',
          {},
        );
      case 'removeClicksEnd':
        return done(
          await fadeOut(audio, { duration: 0.005, curve: 'linear' }),
          'Remove Clicks at End',
          'Removed clicks at the end',
          {},
        );
      case 'timeStretch': {
        const factor = Math.max(0.5, Math.min(2, params.stretch?.factor ?? 1));
        const out = await timeStretch(audio, factor, { quality: 'balanced' });
        const d = out.frameCount / out.sampleRate;
        return done(out, 'Time Stretch', `Stretched to ${factor}x`, { duration: d, outPoint: d });
      }
      case 'compressor': {
        const p = params.compressor ?? { threshold: -20, ratio: 4 };
        return done(await compress(audio, p), 'Compressor', 'Compressed', {});
      }
      case 'gate':
        return done(
          await gate(audio, { threshold: params.gate?.threshold ?? -40 }),
          'Gate',
          'Gated',
          {},
        );
      case 'eq': {
        const bands = eqBands(params.eq ?? { low: 0, mid: 0, high: 0 });
        if (bands.length === 0)
          return { ok: false, title: 'EQ', message: 'Boost or cut a band to apply the EQ.' };
        return done(await applyEQ(audio, bands), 'EQ', 'EQ applied', {});
      }
      case 'addWarmth':
        return done(await saturate(audio, 0.3), 'Add Warmth', 'Added warmth', {});
      case 'reduceNoise':
        return done(await reduceNoise(audio, -60), 'Reduce Noise', 'Reduced noise', {});
      case 'detectRootNote': {
        const s = suggestRootNote(audio);
        if (!(s.confidence > 0))
          return {
            ok: false,
            title: 'Pitch detection',
            message: 'Could not detect a clear pitch. Try with a more tonal sample.',
            colour: 'yellow',
          };
        const percent = Math.round(s.confidence * 100);
        return {
          ok: true,
          updates: { rootNote: s.midiNote, note: input.naming(s.midiNote) },
          historyLabel: 'Detect Root Note',
          rootNote: s.midiNote,
          toast: {
            title: 'Pitch detected',
            message: `Root note set to ${input.naming(s.midiNote)} (${percent}% confidence)`,
            colour: percent >= 70 ? 'green' : 'yellow',
          },
        };
      }
    }
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : 'Operation failed';
    return { ok: false, title: 'Operation failed', message };
  }
}

/**
 * Why Optimise Loop leaves the loop points where they are, or nothing when it moves them: it
 * says so rather than move them to a join no better than the one set.
 */
export function loopOptimisationRefusal(r: OptimisedLoop): string | undefined {
  if (!r.found)
    return 'No zero crossings going the same way lie near the loop points, so they stay where they are.';
  if (r.similarity < r.similarityBefore)
    return 'The nearest clean zero crossings join less smoothly than the loop points you set, so they stay where they are.';
  return undefined;
}
