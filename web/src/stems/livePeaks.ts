// The per-stem peaks of the running split, a store apart from the client's so the lanes redraw
// without re-rendering the page. Each change publishes a new snapshot object (drawing compares by
// identity) over arrays allocated once for the song's length.
import { valueStore } from '../platform/valueStore';
import { FOUR_STEMS, stemsOfModel, type StemKey } from './model';

export const COLUMNS_PER_SECOND = 50;

export interface LivePeaks {
  jobId: string | null;
  durationSeconds: number | null;
  /** Per lane, (min, max) pairs; NaN until known. */
  lanes: Record<string, Float32Array>;
  columns: number;
  coveredSeconds: number;
  received: boolean;
  source: Float32Array | null;
}

function emptyLane(duration: number | null): Float32Array {
  const pairs = duration !== null && duration > 0 ? Math.ceil(duration * COLUMNS_PER_SECOND) : 0;
  return new Float32Array(pairs * 2).fill(NaN);
}

function fresh(jobId: string | null, duration: number | null): LivePeaks {
  const lanes: Record<string, Float32Array> = {};
  for (const k of FOUR_STEMS) lanes[k] = emptyLane(duration);
  return {
    jobId,
    durationSeconds: duration,
    lanes,
    columns: 0,
    coveredSeconds: 0,
    received: false,
    source: null,
  };
}

const clamp = (v: unknown) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.max(-1, Math.min(1, v)) : 0;

export function createLivePeaks() {
  const store = valueStore<LivePeaks>(fresh(null, null));
  return {
    get: store.get,
    subscribe: store.subscribe,
    reset(jobId: string | null, duration: number | null) {
      store.set(fresh(jobId, duration !== null && Number.isFinite(duration) ? duration : null));
    },
    /** The page's source lane, drawn until stem peaks arrive. */
    setSource(jobId: string, source: Float32Array) {
      const s = store.get();
      if (s.jobId === jobId && !s.received) store.set({ ...s, source });
    },
    /** One peaks event; events of another job are ignored. */
    apply(event: { job_id?: unknown; from_s?: unknown; to_s?: unknown; peaks?: unknown }) {
      const s = store.get();
      if (event.job_id !== s.jobId || s.jobId === null) return;
      const from =
        typeof event.from_s === 'number' && Number.isFinite(event.from_s) ? event.from_s : NaN;
      const peaks = event.peaks;
      if (!(from >= 0) || typeof peaks !== 'object' || peaks === null) return;
      const limit =
        s.durationSeconds === null
          ? Infinity
          : Math.ceil((s.durationSeconds + 1) * COLUMNS_PER_SECOND);
      const start = Math.round(from * COLUMNS_PER_SECOND);
      const lanes = { ...s.lanes };
      let highest = s.columns - 1;
      for (const key of FOUR_STEMS as StemKey[]) {
        const values = (peaks as Record<string, unknown>)[key];
        if (!Array.isArray(values)) continue;
        const pairs = Math.min(Math.floor(values.length / 2), Math.max(0, limit - start));
        if (pairs <= 0) continue;
        let lane = lanes[key];
        const need = (start + pairs) * 2;
        if (lane.length < need) {
          const grown = new Float32Array(need).fill(NaN);
          grown.set(lane);
          lane = grown;
        }
        for (let i = 0; i < pairs; i++) {
          lane[(start + i) * 2] = clamp(values[i * 2]);
          lane[(start + i) * 2 + 1] = clamp(values[i * 2 + 1]);
        }
        lanes[key] = lane;
        highest = Math.max(highest, start + pairs - 1);
      }
      const to = typeof event.to_s === 'number' && Number.isFinite(event.to_s) ? event.to_s : 0;
      const covered = Math.max(
        s.coveredSeconds,
        s.durationSeconds === null ? to : Math.min(to, s.durationSeconds),
      );
      store.set({
        ...s,
        lanes,
        columns: highest + 1,
        coveredSeconds: covered,
        received: true,
      });
    },
  };
}

export type LivePeaksStore = ReturnType<typeof createLivePeaks>;

/**
 * Whether the running split is drawn as live lanes: the length is known, the pack makes four
 * stems, and stem peaks have arrived (or, for the pack that sends them, the split is not yet 30 %
 * into separating, so the lanes wait for them).
 */
export function showsLiveLanes(o: {
  durationSeconds: number | null;
  model: string | null;
  received: boolean;
  position: number;
}): boolean {
  if (o.durationSeconds === null || !(o.durationSeconds > 0)) return false;
  if (stemsOfModel(o.model).length !== 4) return false;
  return o.received || (o.model === 'htdemucs-4s-onnx' && o.position < 0.3);
}

/**
 * A lane drawn over `pixels` columns: per pixel the smallest minimum and the largest maximum of
 * the peak columns under it, up to the columns received; NaN where nothing is known.
 */
export function laneSpans(lane: Float32Array, columns: number, pixels: number): Float32Array {
  const out = new Float32Array(pixels * 2).fill(NaN);
  const total = lane.length / 2;
  if (total === 0 || pixels <= 0) return out;
  const known = Math.min(columns, total);
  for (let p = 0; p < pixels; p++) {
    const from = Math.floor((p * total) / pixels);
    const to = Math.min(known, Math.max(from + 1, Math.floor(((p + 1) * total) / pixels)));
    let lo = Infinity;
    let hi = -Infinity;
    for (let c = from; c < to; c++) {
      const a = lane[c * 2];
      const b = lane[c * 2 + 1];
      if (!Number.isNaN(a)) lo = Math.min(lo, a);
      if (!Number.isNaN(b)) hi = Math.max(hi, b);
    }
    if (lo <= hi) {
      out[p * 2] = lo;
      out[p * 2 + 1] = hi;
    }
  }
  return out;
}

/**
 * The sweep drawn from the stem peaks when the page gave no source lane: per pixel the square root
 * of the summed squared peaks of the four lanes, at most 1; NaN where nothing is known.
 */
export function combinedPeaks(peaks: LivePeaks, pixels: number): Float32Array {
  const out = new Float32Array(pixels).fill(NaN);
  for (const key of FOUR_STEMS) {
    const spans = laneSpans(peaks.lanes[key], peaks.columns, pixels);
    for (let p = 0; p < pixels; p++) {
      const lo = spans[p * 2];
      if (Number.isNaN(lo)) continue;
      const peak = Math.max(Math.abs(lo), Math.abs(spans[p * 2 + 1]));
      out[p] = (Number.isNaN(out[p]) ? 0 : out[p]) + peak * peak;
    }
  }
  for (let p = 0; p < pixels; p++)
    if (!Number.isNaN(out[p])) out[p] = Math.min(1, Math.sqrt(out[p]));
  return out;
}
