// The per-stem peaks of the running split, a store apart from the client's so the lanes redraw
// without re-rendering the page. Each change publishes a new snapshot object (drawing compares by
// identity) over arrays allocated once for the song's length.
import { valueStore } from '../platform/valueStore';
import { FOUR_STEMS, type StemKey } from './model';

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
