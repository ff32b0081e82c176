// The slice editor as plain data: a trim range, automatic markers derived from the mode,
// manual markers and suppressed automatic positions. Positions are whole frames of the source.
// Knows nothing of the editor document; the chop window connects it.

export type SliceMode = 'transients' | 'equal' | 'grid';
export type Division = 4 | 8 | 16;

export const MAX_MARKERS = 1024;
export const MAX_EQUAL = 256;
export const MIN_BPM = 20;
export const MAX_BPM = 400;
const FIRST_TRANSIENT_S = 0.05;
const PRE_ROLL_S = 0.001;
const GAP_S = 0.005;

export interface SliceSettings {
  mode: SliceMode;
  sensitivity: number;
  equalCount: number;
  bpm: number | undefined;
  bars: number | undefined;
  division: Division;
  quantise: boolean;
}

export interface Marker {
  id: string;
  frame: number;
  manual: boolean;
}

export interface SliceEditorState {
  length: number;
  sampleRate: number;
  settings: SliceSettings;
  trim: { start: number; end: number };
  manual: Marker[];
  suppressed: number[];
  nextManual: number;
  /** False while initial slices stand and no setting has been changed. */
  automaticOn: boolean;
  /** Marker frames of the initial slices, used until automatic markers turn on. */
  initial: number[];
  /** A manual change was made since the last reset (enables "Reset to Automatic"). */
  edited: boolean;
}

/** What the editor asks of the audio. */
export interface SliceSources {
  /** Onset frames found at a sensitivity (0..1). */
  onsetsAt(sensitivity: number): readonly number[];
  /** The frame moved onto a nearby zero crossing. */
  snap(frame: number): number;
}

export interface Slice {
  index: number;
  start: number;
  end: number;
  /** `start` for the first slice, else the id of the marker that begins it. */
  key: string;
  startHandle: string;
  endHandle: string;
}

export const INITIAL_SETTINGS: SliceSettings = {
  mode: 'transients',
  sensitivity: 0.5,
  equalCount: 8,
  bpm: undefined,
  bars: undefined,
  division: 8,
  quantise: false,
};

/** 5 ms of frames, at least 1, at most half the sample. */
export function minGap(sampleRate: number, length: number): number {
  return Math.max(1, Math.min(Math.round(GAP_S * sampleRate), Math.floor(length / 2)));
}

export function newSliceEditor(
  length: number,
  sampleRate: number,
  initialSlices: readonly { start: number; end: number }[] = [],
): SliceEditorState {
  const sorted = [...initialSlices]
    .filter((s) => Number.isFinite(s.start) && Number.isFinite(s.end) && s.end > s.start)
    .sort((a, b) => a.start - b.start);
  const given = sorted.length > 0;
  const trim = given
    ? {
        start: clamp(Math.round(sorted[0].start), 0, length),
        end: clamp(Math.round(sorted[sorted.length - 1].end), 0, length),
      }
    : { start: 0, end: length };
  return {
    length,
    sampleRate,
    settings: { ...INITIAL_SETTINGS },
    trim,
    manual: [],
    suppressed: [],
    nextManual: 1,
    automaticOn: !given,
    initial: sorted.slice(1).map((s) => Math.round(s.start)),
    edited: false,
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Frames between grid lines, or nothing without a usable tempo. */
export function gridStep(s: SliceEditorState): number | undefined {
  const bpm = s.settings.bpm;
  if (bpm === undefined || !(bpm > 0)) return undefined;
  const step = (60 / bpm) * (4 / s.settings.division) * s.sampleRate;
  return step >= 1 ? step : undefined;
}

/** Candidate frames of the mode, before the gap rule. */
function candidates(s: SliceEditorState, src: SliceSources): number[] {
  const { start, end } = s.trim;
  const range = end - start;
  const set = s.settings;
  if (set.mode === 'transients') {
    const firstAllowed = start + FIRST_TRANSIENT_S * s.sampleRate;
    const preRoll = Math.round(PRE_ROLL_S * s.sampleRate);
    const out: number[] = [];
    for (const onset of src.onsetsAt(set.sensitivity)) {
      if (onset < firstAllowed || onset >= end) continue;
      const moved = onset - preRoll;
      const snapped = src.snap(moved);
      out.push(snapped <= moved ? snapped : moved);
    }
    return out;
  }
  if (set.mode === 'equal') {
    const count = Math.min(Math.max(1, Math.floor(set.equalCount)), Math.max(1, range));
    const out: number[] = [];
    for (let k = 1; k < count; k++) out.push(src.snap(start + Math.round((k * range) / count)));
    return out;
  }
  const step = gridStep(s);
  if (step === undefined) return [];
  const out: number[] = [];
  for (let k = 1; out.length < MAX_MARKERS; k++) {
    const at = Math.round(k * step);
    if (at >= range) break;
    out.push(set.quantise ? start + at : src.snap(start + at));
  }
  return out;
}

/** Automatic positions: rounded, sorted, each at least the gap after the last kept one and
 * before the sample end. */
export function automaticFrames(s: SliceEditorState, src: SliceSources): number[] {
  if (!s.automaticOn) return s.initial.slice();
  const gap = minGap(s.sampleRate, s.length);
  const sorted = candidates(s, src)
    .map((f) => Math.round(f))
    .sort((a, b) => a - b);
  const kept: number[] = [];
  let previous = s.trim.start;
  for (const f of sorted) {
    if (kept.length >= MAX_MARKERS) break;
    if (f - previous < gap || s.length - f < gap) continue;
    kept.push(f);
    previous = f;
  }
  return kept;
}

/** All markers in frame order: automatic ones not suppressed and not near a manual one, the
 * manual ones, none closer than the gap to a trim edge. */
export function markersOf(s: SliceEditorState, src: SliceSources): Marker[] {
  const gap = minGap(s.sampleRate, s.length);
  const suppressed = new Set(s.suppressed);
  const auto = automaticFrames(s, src)
    .filter((f) => !suppressed.has(f) && !s.manual.some((m) => Math.abs(m.frame - f) < gap))
    .map((f) => ({ id: `a${f}`, frame: f, manual: false }));
  return [...auto, ...s.manual]
    .filter((m) => m.frame - s.trim.start >= gap && s.trim.end - m.frame >= gap)
    .sort((a, b) => a.frame - b.frame)
    .slice(0, MAX_MARKERS);
}

export function slicesOf(s: SliceEditorState, markers: readonly Marker[]): Slice[] {
  const edges = [
    { frame: s.trim.start, id: 'trim-start' },
    ...markers.map((m) => ({ frame: m.frame, id: m.id })),
    { frame: s.trim.end, id: 'trim-end' },
  ];
  return edges.slice(0, -1).map((e, i) => ({
    index: i,
    start: e.frame,
    end: edges[i + 1].frame,
    key: i === 0 ? 'start' : e.id,
    startHandle: e.id,
    endHandle: edges[i + 1].id,
  }));
}

/** A setting change; it turns automatic markers on when initial slices stood. */
export function changeSettings(
  s: SliceEditorState,
  patch: Partial<SliceSettings>,
): SliceEditorState {
  const settings = { ...s.settings, ...patch };
  settings.sensitivity = clamp(settings.sensitivity, 0, 1);
  settings.equalCount = clamp(Math.round(settings.equalCount), 1, MAX_EQUAL);
  if (settings.bpm !== undefined)
    settings.bpm = clamp(Math.round(settings.bpm * 100) / 100, MIN_BPM, MAX_BPM);
  return { ...s, settings, automaticOn: true };
}

export type EditResult = { ok: true; state: SliceEditorState } | { ok: false; reason?: string };

export interface AddOptions {
  /** Alt held: no snapping. */
  exact?: boolean;
  /** Most slices, and whether going beyond them is refused. */
  cap?: { count: number; block: boolean };
}

/** The nearest grid line counted from the trim start. */
function onGrid(s: SliceEditorState, frame: number): number {
  const step = gridStep(s);
  if (step === undefined) return frame;
  return s.trim.start + Math.round(Math.round((frame - s.trim.start) / step) * step);
}

const quantising = (s: SliceEditorState) => s.settings.mode === 'grid' && s.settings.quantise;

/** A tap on the waveform: a manual marker, refused near a trim edge or another marker. */
export function addMarker(
  s: SliceEditorState,
  src: SliceSources,
  tapped: number,
  options: AddOptions = {},
): EditResult {
  const gap = minGap(s.sampleRate, s.length);
  let frame = Math.round(tapped);
  if (!options.exact) frame = quantising(s) ? onGrid(s, frame) : Math.round(src.snap(frame));
  const markers = markersOf(s, src);
  if (frame - s.trim.start < gap || s.trim.end - frame < gap) return { ok: false };
  if (markers.some((m) => Math.abs(m.frame - frame) < gap)) return { ok: false };
  if (options.cap?.block && markers.length + 2 > options.cap.count)
    return { ok: false, reason: `The limit is ${options.cap.count} slices.` };
  const marker = { id: `m${s.nextManual}`, frame, manual: true };
  return {
    ok: true,
    state: { ...s, manual: [...s.manual, marker], nextManual: s.nextManual + 1, edited: true },
  };
}

/** Moves a marker, kept the gap from its neighbours; an automatic one becomes manual. */
export function moveMarker(
  s: SliceEditorState,
  src: SliceSources,
  id: string,
  to: number,
): EditResult {
  const markers = markersOf(s, src);
  const i = markers.findIndex((m) => m.id === id);
  if (i < 0 || !Number.isFinite(to)) return { ok: false };
  const gap = minGap(s.sampleRate, s.length);
  const lo = (i > 0 ? markers[i - 1].frame : s.trim.start) + gap;
  const hi = (i < markers.length - 1 ? markers[i + 1].frame : s.trim.end) - gap;
  if (lo > hi) return { ok: false };
  let frame = Math.round(to);
  if (quantising(s)) frame = onGrid(s, frame);
  frame = clamp(frame, lo, hi);
  const m = markers[i];
  if (m.manual) {
    const manual = s.manual.map((x) => (x.id === id ? { ...x, frame } : x));
    return { ok: true, state: { ...s, manual, edited: true } };
  }
  const moved = { id: `m${s.nextManual}`, frame, manual: true };
  return {
    ok: true,
    state: {
      ...s,
      manual: [...s.manual, moved],
      suppressed: [...s.suppressed, m.frame],
      nextManual: s.nextManual + 1,
      edited: true,
    },
  };
}

/** Moves a trim edge, kept the gap from the other edge and within the sample. */
export function moveTrim(s: SliceEditorState, edge: 'start' | 'end', to: number): EditResult {
  if (!Number.isFinite(to)) return { ok: false };
  const gap = minGap(s.sampleRate, s.length);
  const frame = Math.round(to);
  const trim =
    edge === 'start'
      ? { ...s.trim, start: clamp(frame, 0, Math.max(0, s.trim.end - gap)) }
      : { ...s.trim, end: clamp(frame, Math.min(s.length, s.trim.start + gap), s.length) };
  return { ok: true, state: { ...s, trim, edited: true } };
}

/** Deletes a handle: an automatic marker is suppressed, a manual one removed, a trim edge reset.
 * Returns the handle that takes the focus. */
export function deleteHandle(
  s: SliceEditorState,
  src: SliceSources,
  id: string,
): { state: SliceEditorState; focus: string | undefined } {
  if (id === 'trim-start' || id === 'trim-end') {
    const trim = id === 'trim-start' ? { ...s.trim, start: 0 } : { ...s.trim, end: s.length };
    return { state: { ...s, trim, edited: true }, focus: id };
  }
  const markers = markersOf(s, src);
  const i = markers.findIndex((m) => m.id === id);
  if (i < 0) return { state: s, focus: undefined };
  const m = markers[i];
  const state = m.manual
    ? { ...s, manual: s.manual.filter((x) => x.id !== id), edited: true }
    : { ...s, suppressed: [...s.suppressed, m.frame], edited: true };
  return { state, focus: (markers[i + 1] ?? markers[i - 1])?.id };
}

/** "Split Slice": a marker in the middle of the slice. */
export function splitSlice(s: SliceEditorState, src: SliceSources, slice: Slice): EditResult {
  return addMarker(s, src, Math.round((slice.start + slice.end) / 2), { exact: true });
}

/** "Reset to Automatic": manual markers and suppressions go, automatic markers come back. */
export function resetToAutomatic(s: SliceEditorState): SliceEditorState {
  return { ...s, manual: [], suppressed: [], automaticOn: true, edited: false };
}

export function resetTrim(s: SliceEditorState): SliceEditorState {
  return { ...s, trim: { start: 0, end: s.length } };
}

export const isTrimmed = (s: SliceEditorState) => s.trim.start > 0 || s.trim.end < s.length;

export interface KeyContext {
  /** Frames one screen pixel shows. */
  pixelFrames: number;
}

/** Where a key moves a focused handle, or nothing for keys that do not move it. */
export function keyTarget(
  s: SliceEditorState,
  handle: { id: string; frame: number },
  key: string,
  shift: boolean,
  ctx: KeyContext,
): number | undefined {
  if (key === 'Home') return 0;
  if (key === 'End') return s.length;
  const isMarker = handle.id !== 'trim-start' && handle.id !== 'trim-end';
  const step = gridStep(s);
  if (isMarker && quantising(s) && step !== undefined) {
    const n = { ArrowLeft: -1, ArrowRight: 1, PageDown: -4, PageUp: 4 }[key];
    return n === undefined ? undefined : handle.frame + Math.round(n * step);
  }
  const px = Math.max(1, Math.round(ctx.pixelFrames));
  const dir = { ArrowLeft: -1, ArrowRight: 1, PageDown: -10, PageUp: 10 }[key];
  if (dir === undefined) return undefined;
  const big = shift && Math.abs(dir) === 1 ? 10 : 1;
  return handle.frame + dir * big * px;
}

export function handleName(id: string, sliceNumberOf: (markerId: string) => number): string {
  if (id === 'trim-start') return 'Slice 1 Start';
  const n = sliceNumberOf(id);
  return id === 'trim-end' ? `Slice ${n} End` : `Slice ${n} Start`;
}

// Tempo

/** Tempo that makes the range last the bars, rounded to 0.01. */
export function bpmFromBars(bars: number, sampleRate: number, rangeLength: number): number {
  return Math.round(((bars * 4 * 60 * sampleRate) / rangeLength) * 100) / 100;
}

/** Bar counts whose tempo falls within 20..400 BPM. */
export function offeredBars(sampleRate: number, rangeLength: number): number[] {
  return [1, 2, 4, 8, 16].filter((b) => {
    const bpm = bpmFromBars(b, sampleRate, rangeLength);
    return bpm >= MIN_BPM && bpm <= MAX_BPM;
  });
}

/** The last taps (ms); a tap over 2 s after the last, or not after it, starts a new series. */
export function tapTempo(taps: readonly number[], now: number): { taps: number[]; bpm?: number } {
  const last = taps[taps.length - 1];
  const series = last !== undefined && now > last && now - last <= 2000 ? [...taps, now] : [now];
  const kept = series.slice(-8);
  if (kept.length < 2) return { taps: kept };
  const interval = (kept[kept.length - 1] - kept[0]) / (kept.length - 1);
  const bpm = Math.round((60000 / interval) * 10) / 10;
  return { taps: kept, bpm: bpm >= MIN_BPM && bpm <= MAX_BPM ? bpm : undefined };
}
