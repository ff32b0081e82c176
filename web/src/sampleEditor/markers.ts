// The Sample Tools window's markers, in frames: opening them from an entry, the rules that keep
// start, end and loop in order (a moved marker pushes the one it meets), zero-crossing snaps,
// and the window's own undo steps layered over the document's history.
import type { SampleEntry } from './document';

export type ToolMarker = 'in' | 'out' | 'loopStart' | 'loopEnd';

export interface MarkerState {
  inFrame: number;
  outFrame: number;
  loopStartFrame: number;
  loopEndFrame: number;
  loopEnabled: boolean;
  snapToZero: boolean;
}

export const TOOL_MARKER_NAMES: Record<ToolMarker, string> = {
  in: 'Sample Start',
  out: 'Sample End',
  loopStart: 'Loop Start',
  loopEnd: 'Loop End',
};

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** Loop markers waiting at a fifth and four fifths of the span. */
function parkedLoop(inFrame: number, outFrame: number) {
  const span = outFrame - inFrame;
  const start = Math.min(outFrame - 1, inFrame + Math.floor(0.2 * span));
  const end = clamp(inFrame + Math.floor(0.8 * span), start + 1, outFrame);
  return { loopStartFrame: start, loopEndFrame: end };
}

export function openMarkers(entry: SampleEntry, length: number, rate: number): MarkerState {
  const n = Math.max(1, length);
  const inFrame = clamp(Math.round(entry.inPoint * rate), 0, n - 1);
  const outRaw = entry.outPoint > 0 ? Math.round(entry.outPoint * rate) : n;
  const outFrame = clamp(outRaw, inFrame + 1, n);
  const hasLoop = entry.loopStart >= 0 && entry.loopEnd >= 0;
  if (hasLoop) {
    const loopStartFrame = clamp(Math.round(entry.loopStart * rate), inFrame, outFrame - 1);
    const loopEndFrame = clamp(Math.round(entry.loopEnd * rate), loopStartFrame + 1, outFrame);
    return { inFrame, outFrame, loopStartFrame, loopEndFrame, loopEnabled: true, snapToZero: true };
  }
  return {
    inFrame,
    outFrame,
    ...parkedLoop(inFrame, outFrame),
    loopEnabled: false,
    snapToZero: true,
  };
}

export function setLoopEnabled(m: MarkerState, on: boolean): MarkerState {
  if (!on) return { ...m, loopEnabled: false };
  return { ...m, ...parkedLoop(m.inFrame, m.outFrame), loopEnabled: true };
}

/** A marker moved within its rules; the marker it meets is pushed along. */
export function moveMarker(m: MarkerState, which: ToolMarker, frame: number, length: number) {
  const f = Math.round(frame);
  const next = { ...m };
  switch (which) {
    case 'in': {
      next.inFrame = clamp(f, 0, (m.loopEnabled ? m.loopEndFrame : m.outFrame) - 1);
      if (m.loopEnabled && next.loopStartFrame < next.inFrame) next.loopStartFrame = next.inFrame;
      break;
    }
    case 'out': {
      next.outFrame = clamp(f, (m.loopEnabled ? m.loopStartFrame : m.inFrame) + 1, length);
      if (m.loopEnabled && next.loopEndFrame > next.outFrame) next.loopEndFrame = next.outFrame;
      break;
    }
    case 'loopStart': {
      next.loopStartFrame = clamp(f, 0, m.loopEndFrame - 1);
      if (next.inFrame > next.loopStartFrame) next.inFrame = next.loopStartFrame;
      break;
    }
    case 'loopEnd': {
      next.loopEndFrame = clamp(f, m.loopStartFrame + 1, m.outFrame);
      break;
    }
  }
  return next;
}

export const frameOf = (m: MarkerState, which: ToolMarker) =>
  which === 'in'
    ? m.inFrame
    : which === 'out'
      ? m.outFrame
      : which === 'loopStart'
        ? m.loopStartFrame
        : m.loopEndFrame;

export const sameMarkers = (a: MarkerState, b: MarkerState) =>
  a.inFrame === b.inFrame &&
  a.outFrame === b.outFrame &&
  a.loopEnabled === b.loopEnabled &&
  (!a.loopEnabled || (a.loopStartFrame === b.loopStartFrame && a.loopEndFrame === b.loopEndFrame));

/** What Save writes to the entry: seconds, and -1 for loop points when the loop is off. */
export function entryUpdates(m: MarkerState, rate: number): Partial<SampleEntry> {
  return {
    inPoint: m.inFrame / rate,
    outPoint: m.outFrame / rate,
    loopStart: m.loopEnabled ? m.loopStartFrame / rate : -1,
    loopEnd: m.loopEnabled ? m.loopEndFrame / rate : -1,
  };
}

export const ZERO_SEARCH_FRAMES = 500;
export const ZERO_THRESHOLD = 0.01;

/**
 * The quietest frame within 500 frames of the target in one direction, stopping at the first
 * one under 0.01, so a dragged marker lands where it does not click.
 */
export function snapToZeroFrame(data: Float32Array, target: number, direction: 1 | -1): number {
  const n = data.length;
  if (n === 0) return target;
  let best = clamp(target, 0, n - 1);
  let bestValue = Math.abs(data[best]);
  for (let i = 0; i <= ZERO_SEARCH_FRAMES; i++) {
    const f = target + i * direction;
    if (f < 0 || f >= n) break;
    const v = Math.abs(data[f]);
    if (v < bestValue) {
      best = f;
      bestValue = v;
    }
    if (v < ZERO_THRESHOLD) return f;
  }
  return best;
}

/** While dragging, search towards the middle of the sample. */
export const dragSnapDirection = (frame: number, length: number): 1 | -1 =>
  frame > length / 2 ? -1 : 1;

export const atZeroCrossing = (data: Float32Array, frame: number) =>
  Math.abs(data[Math.min(data.length - 1, Math.max(0, frame))] ?? 1) < ZERO_THRESHOLD;

// The window's undo steps: marker moves of its own and operations that changed the document.
export type ToolStep =
  | { kind: 'markers'; before: MarkerState; after: MarkerState; label: string }
  | { kind: 'document'; before: MarkerState; label: string };

export interface MarkerHistory {
  undo: ToolStep[];
  redo: ToolStep[];
  /** The markers as last recorded. */
  recorded: MarkerState;
}

export const newMarkerHistory = (m: MarkerState): MarkerHistory => ({
  undo: [],
  redo: [],
  recorded: m,
});

/**
 * A settled marker change: recorded as one step, or, when it returns the markers to where they
 * were before the last step, that step is taken back instead.
 */
export function recordMarkers(h: MarkerHistory, m: MarkerState, label = 'Move Markers') {
  if (sameMarkers(h.recorded, m)) return h;
  const last = h.undo.at(-1);
  if (last?.kind === 'markers' && sameMarkers(last.before, m))
    return { undo: h.undo.slice(0, -1), redo: [], recorded: m };
  const step: ToolStep = { kind: 'markers', before: h.recorded, after: m, label };
  return { undo: [...h.undo, step], redo: [], recorded: m };
}

export function recordDocumentStep(h: MarkerHistory, before: MarkerState, label: string) {
  const step: ToolStep = { kind: 'document', before, label };
  return { undo: [...h.undo, step], redo: [], recorded: h.recorded };
}

export interface ToolUndoResult {
  history: MarkerHistory;
  markers?: MarkerState;
  /** The document must undo (or redo) one step. */
  document: boolean;
}

export function undoTool(h: MarkerHistory, current: MarkerState): ToolUndoResult | null {
  const step = h.undo.at(-1);
  if (!step) return null;
  const undo = h.undo.slice(0, -1);
  if (step.kind === 'markers')
    return {
      history: { undo, redo: [...h.redo, step], recorded: step.before },
      markers: step.before,
      document: false,
    };
  const redoStep: ToolStep = { kind: 'document', before: current, label: step.label };
  return {
    history: { undo, redo: [...h.redo, redoStep], recorded: step.before },
    markers: step.before,
    document: true,
  };
}

export function redoTool(h: MarkerHistory, current: MarkerState): ToolUndoResult | null {
  const step = h.redo.at(-1);
  if (!step) return null;
  const redo = h.redo.slice(0, -1);
  if (step.kind === 'markers')
    return {
      history: { undo: [...h.undo, step], redo, recorded: step.after },
      markers: step.after,
      document: false,
    };
  const undoStep: ToolStep = { kind: 'document', before: current, label: step.label };
  return {
    history: { undo: [...h.undo, undoStep], redo, recorded: step.before },
    markers: step.before,
    document: true,
  };
}
