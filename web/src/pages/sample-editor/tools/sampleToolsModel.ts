// Sample Tools' figures apart from React: the offered operations and their settings, marker
// times, and the nearest clean crossing for Snap to Zero.
import { snapToZeroFrame, type MarkerState } from '../../../sampleEditor/markers';
import {
  TOOL_OPERATIONS,
  type OperationParams,
  type ToolOperationId,
} from '../../../sampleEditor/toolOperations';

export const OFFERED = TOOL_OPERATIONS;

/** Operations that change the document; Chop and Optimise Loop are handled by the window. */
export type RunnableId = Exclude<ToolOperationId, 'chop' | 'optimiseLoop'>;

/** The settings the operation dialogs start from. */
export const DEFAULT_PARAMS: Required<OperationParams> = {
  normalise: { mode: 'peak', level: -1 },
  fade: { seconds: 0.01, curve: 'linear' },
  stretch: { factor: 1 },
  compressor: { threshold: -20, ratio: 4 },
  gate: { threshold: -40 },
  eq: { low: 0, mid: 0, high: 0, lowFreq: 120, midFreq: 1000, highFreq: 8000 },
};

export const toSeconds = (m: MarkerState, rate: number) => ({
  inPoint: m.inFrame / rate,
  outPoint: m.outFrame / rate,
});

/** The loop in seconds: the loop markers when the loop is on, else the selection. */
export const loopSeconds = (m: MarkerState, rate: number) => ({
  start: m.loopEnabled ? m.loopStartFrame / rate : m.inFrame / rate,
  end: m.loopEnabled ? m.loopEndFrame / rate : m.outFrame / rate,
});

/** The name of an operation as an undo step. */
export const stepLabel = (id: RunnableId) =>
  OFFERED.find((o) => o.id === id)?.label.replace('…', '') ?? id;

/** Whether the selection already spans the whole sample (within a millisecond at each end). */
export const coversWhole = (m: MarkerState, rate: number, length: number) =>
  m.inFrame <= rate * 0.001 && m.outFrame >= length - rate * 0.001;

/** A frame as seconds, to one frame's precision. */
export const timeText = (frame: number, rate: number) =>
  (frame / rate).toFixed(rate > 100000 ? 6 : 5);

/** The quieter of the zero crossings either side, the later one only within 10 ms. */
export function nearestZeroFrame(first: Float32Array, frame: number, rate: number): number {
  const f = snapToZeroFrame(first, frame, 1);
  const b = snapToZeroFrame(first, frame, -1);
  return Math.abs(first[f] ?? 1) <= Math.abs(first[b] ?? 1) && f - frame <= rate * 0.01 ? f : b;
}
