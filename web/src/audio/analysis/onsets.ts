// The multi-stage onset detector behind automatic chopping: candidate peaks of the onset curve,
// each refined to where its sound begins (by the level before it, or by linear prediction when
// an earlier sound still rings), then a band-wise spectral pass for onsets the energy missed.
// The analysis runs once; `selectOnsets` picks from it at any sensitivity.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import {
  curvePeaks,
  energyCurve,
  energyWindow,
  meanAndDeviation,
  onsetCurve,
  sensitivityFactor,
  type OnsetAlgorithm,
} from './curves';
import { changePoint, predictionResidual, residualRms } from './prediction';
import { spectralNovelty } from './spectralFlux';
import { crossingAtOrBefore } from './zeroCrossings';

export interface OnsetCandidate {
  sampleIndex: number;
  /** On the onset curve's scale, 0..1. */
  strength: number;
}

export interface OnsetAnalysis {
  sampleRate: number;
  length: number;
  candidates: OnsetCandidate[];
  /** The onset curve's mean and standard deviation, divided by its maximum. */
  curveMean: number;
  curveStdDev: number;
}

export interface AnalysisOptions {
  algorithm?: OnsetAlgorithm;
  minIntervalMs?: number;
  refineToCrossing?: boolean;
  /** Told how far the analysis is (0..1) as it goes. */
  onProgress?: (fraction: number) => void;
}

/** What every refinement of one analysis shares. */
interface Context {
  x: Float32Array;
  envelope: Float32Array;
  rate: number;
  length: number;
  /** The energy window, its half, and the minimum distance between onsets (samples). */
  w: number;
  h: number;
  d: number;
  algorithm: OnsetAlgorithm;
  refine: boolean;
}

interface Onset {
  index: number;
  strength: number;
}

/** The refinement's answer: an onset, nothing, or "this belongs to the previous onset". */
type Refined = { onset: number } | 'none' | 'raise-previous';

const maxAbs = (x: Float32Array, from: number, to: number) => {
  let m = 0;
  for (let i = Math.max(0, from); i < Math.min(x.length, to); i++) {
    const a = Math.abs(x[i]);
    if (a > m) m = a;
  }
  return m;
};

/** The strongest peaks first, each kept unless a kept one lies closer than `d`; in time order. */
export function spacedPeaks(peaks: readonly number[], u: Float32Array, d: number): number[] {
  const order = [...peaks].sort((a, b) => u[b] - u[a] || a - b);
  const buckets = new Map<number, number[]>();
  const kept: number[] = [];
  for (const p of order) {
    const b = Math.floor(p / d);
    let close = false;
    for (let k = b - 1; k <= b + 1 && !close; k++)
      for (const q of buckets.get(k) ?? []) if (Math.abs(q - p) < d) close = true;
    if (close) continue;
    kept.push(p);
    const list = buckets.get(b);
    if (list) list.push(p);
    else buckets.set(b, [p]);
  }
  return kept.sort((a, b) => a - b);
}

const ms = (rate: number, milliseconds: number) => Math.round((rate * milliseconds) / 1000);
const changeWindow = (rate: number, milliseconds: number) => Math.max(4, ms(rate, milliseconds));
const WELL_PREDICTED = 0.05;
const CLEAR_CHANGE = 100;

/** The onset frame moved back onto a zero crossing (within 5 ms, not before `floor`). */
function toCrossing(c: Context, t: number, floor: number): number {
  if (!c.refine) return t;
  return crossingAtOrBefore(c.x, t, Math.max(floor, t - Math.floor(c.rate * 0.005)));
}

/** Refines the peak at `p` (previous kept peak `pp`, previous onset `o`, -1 when none). */
function refinePeak(c: Context, p: number, pp: number, o: number): Refined {
  const { x, envelope: env, rate, length, h, d } = c;
  const m = pp + 1;
  const end = length - 1;
  // 1. The envelope's top near the peak (flux curves lead the energy, so look further on).
  const lo = c.algorithm === 'spectral' ? Math.max(p, m) : Math.max(0, m, p - 2 * h);
  const hi = Math.min(end, c.algorithm === 'energy' ? p + 2 * h : p + 2048);
  if (lo > hi) return 'none';
  let y = lo;
  for (let i = lo + 1; i <= hi; i++) if (env[i] > env[y]) y = i;
  // 2. The valley before it, walked back while lower ground lies within reach.
  let v = y;
  for (let i = y - 1; i >= Math.max(0, m, y - d); i--) if (env[i] < env[v]) v = i;
  const k = Math.max(0, m, y - ms(rate, 250));
  for (;;) {
    const from = Math.max(k, v - h);
    if (from >= v) break;
    let q = v - 1;
    for (let i = v - 2; i >= from; i--) if (env[i] < env[q]) q = i;
    if (env[q] < env[v]) v = q;
    else break;
  }
  // 3. A valley masked by an earlier sound's tail moves to a quieter, unmasked point if any.
  const masked = (at: number) => maxAbs(x, at - 2 * h, at) > 0.1 * maxAbs(x, at, y + h + 1);
  let startsWithSound = false;
  if (masked(v)) {
    const lower = o >= 0 ? Math.max(k, o + d) : k;
    let q = -1;
    for (let i = v - 1; i >= lower; i--) if (q < 0 || env[i] < env[q]) q = i;
    if (q >= 0 && env[q] < 0.1 * env[y] && !masked(q)) v = q;
    else startsWithSound = k === 0 && masked(h);
  }
  // 4. The peak must rise at least 12 % over its valley.
  if (k > 0) {
    if (env[y] < 1.12 * env[v]) return 'none';
  } else if (env[v] > 0.5 * env[y]) v = 0;
  // 5. The levels before and after the valley.
  const before = v === 0 ? 0 : maxAbs(x, Math.max(0, m, v - 2 * h), Math.max(v, m + 1));
  const after = maxAbs(x, v, y + h + 1);
  if (before <= 0.1 * after) {
    // 6. Quiet before: where the signal first reaches a fifth of the way up, moved back over
    // any quieter lead-in and half a millisecond more.
    // The search runs on to the end of the span the level after was taken over: a click is
    // shorter than the energy window, whose top then comes before the click itself.
    const level = before + 0.2 * (after - before);
    let t = y;
    for (let i = Math.max(v, m); i <= Math.min(end, y + h); i++)
      if (Math.abs(x[i]) >= level) {
        t = i;
        break;
      }
    const stop = Math.max(1, m, v);
    const quiet = Math.max(1.5 * before, 0.000001);
    while (t > stop && maxAbs(x, t - 4, t) > quiet) t--;
    t = Math.max(m, 0, t - ms(rate, 0.5));
    return { onset: toCrossing(c, t, m) };
  }
  // 7. Masked: the change point of a linear-prediction residual.
  const e = Math.max(0, m, Math.min(v - h, y - ms(rate, 35)));
  const first = predictionResidual(
    x,
    rate,
    o >= 0 ? Math.max(0, Math.min(o + c.w, e - 33)) : Math.max(0, m),
    e,
    y,
  );
  const well = first.unpredictable < WELL_PREDICTED;
  let residual = first;
  let from = e;
  if (!well) {
    from = Math.max(0, m, v - h, y - ms(rate, 35));
    residual = predictionResidual(x, rate, Math.max(0, m), from, y);
  }
  const w2 = changeWindow(rate, 2);
  const w3 = changeWindow(rate, 3);
  const c2 = changePoint(residual, from, y, w2);
  const c3 = changePoint(residual, from, y, w3);
  if (startsWithSound && well && c2.ratio < CLEAR_CHANGE && c3.ratio < CLEAR_CHANGE)
    return { onset: 0 };
  const points = well ? [c2, c3].filter((r) => r.ratio >= CLEAR_CHANGE) : [c2, c3];
  if (well && points.length === 0) {
    const b = Math.max(0, m, o >= 0 ? o + d : 0, y - ms(rate, 250));
    if (b < from) {
      const third = predictionResidual(x, rate, o >= 0 ? o + c.w : Math.max(0, m), b, y);
      const local = maxAbs(x, y - h, y + h + 1);
      for (const w of [w2, w3]) {
        const r = changePoint(third, b, y, w);
        if (r.ratio >= CLEAR_CHANGE && residualRms(third, r.position, w) >= 0.005 * local)
          points.push(r);
      }
    }
  }
  if (points.length === 0) {
    const echo = well && o >= 0 && y - o <= 0.25 * rate && c2.ratio < 10 && c3.ratio < 10;
    return echo ? 'raise-previous' : 'none';
  }
  const change = Math.min(...points.map((r) => r.position));
  if (o >= 0 && change - o < d) return 'raise-previous';
  return { onset: toCrossing(c, Math.max(m, 0, change - ms(rate, 0.4)), m) };
}

/** Sum of squares of x over [from, to). */
const energyOf = (x: Float32Array, from: number, to: number) => {
  let s = 0;
  for (let i = Math.max(0, from); i < Math.min(x.length, to); i++) s += x[i] * x[i];
  return s;
};

/** Refines a peak of the spectral novelty at `p` after the onset `previous` (-1 when none). */
function refineSpectralPeak(
  c: Context,
  p: number,
  z: number,
  previous: number,
): number | undefined {
  const { x, rate, length, d } = c;
  const lo = Math.max(0, previous >= 0 ? previous + Math.max(1, d) : 0, p - 1434);
  const hi = Math.min(length - 1, p + 1024);
  if (lo > hi) return undefined;
  const residual = predictionResidual(x, rate, previous >= 0 ? previous + c.w : 0, lo, hi);
  const well = residual.unpredictable < WELL_PREDICTED;
  let bright = false;
  if (z >= 2 && p + 2048 < length) {
    let diff = 0;
    let power = 0;
    for (let i = lo; i <= hi; i++) {
      power += x[i] * x[i];
      if (i > 0) diff += (x[i] - x[i - 1]) ** 2;
    }
    bright = power > 0 && diff / power >= 0.01;
  }
  const threshold = well && !bright ? 30 : 5;
  const qualifying = (windows: number[]) =>
    windows
      .map((w) => changePoint(residual, lo, hi, changeWindow(rate, w)))
      .filter((r) => r.ratio >= threshold)
      .map((r) => r.position);
  const found = qualifying([2, 3]);
  if (found.length === 0 || bright) found.push(...qualifying([6, 10]));
  if (found.length === 0) return undefined;
  const change = Math.min(...found);
  const span = ms(rate, 10);
  if (energyOf(x, change, change + span) < 0.5 * energyOf(x, change - span, change))
    return undefined;
  const t = Math.max(previous + 1, 0, change - ms(rate, 0.4));
  return toCrossing(c, t, previous + 1);
}

/** The placed onset nearest to `at` within the minimum distance, if any. */
function nearOnset(onsets: Onset[], at: number, d: number): Onset | undefined {
  let best: Onset | undefined;
  for (const o of onsets)
    if (Math.abs(o.index - at) < d && (!best || Math.abs(o.index - at) < Math.abs(best.index - at)))
      best = o;
  return best;
}

function spectralStage(
  c: Context,
  onsets: Onset[],
  curveMean: number,
  curveStdDev: number,
  progress: (fraction: number) => void,
): void {
  const novelty = spectralNovelty(c.x, c.rate, (f) => progress(0.9 * f));
  if (!novelty) return;
  const { mean, deviation } = meanAndDeviation(novelty);
  if (!(deviation > 0)) return;
  for (const p of curvePeaks(novelty, mean + deviation)) {
    const z = (novelty[p] - mean) / deviation;
    const strength = Math.min(1, Math.max(0, curveMean + z * curveStdDev));
    const raise = (o: Onset | undefined) => {
      if (o && strength > o.strength) o.strength = strength;
    };
    const nearby = nearOnset(onsets, p, c.d);
    if (nearby && !(nearby.index <= p && z >= 2)) {
      raise(nearby);
      continue;
    }
    let previous = -1;
    for (const o of onsets) if (o.index <= p && o.index > previous) previous = o.index;
    const at = refineSpectralPeak(c, p, z, previous);
    if (at === undefined) {
      raise(nearby);
      continue;
    }
    const landed = nearOnset(onsets, at, c.d);
    if (landed) raise(landed);
    else onsets.push({ index: at, strength });
  }
}

/** Onsets closer than `d` merged in time order, the stronger kept (the earlier on a tie). */
function mergeClose(onsets: Onset[], d: number): Onset[] {
  const out: Onset[] = [];
  for (const o of [...onsets].sort((a, b) => a.index - b.index)) {
    const last = out[out.length - 1];
    if (last && o.index - last.index < d) {
      if (o.strength > last.strength) out[out.length - 1] = o;
    } else out.push(o);
  }
  return out;
}

export function analyseOnsets(input: AudioInput, options: AnalysisOptions = {}): OnsetAnalysis {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const x = monoMix(audio);
  const length = x.length;
  const none: OnsetAnalysis = {
    sampleRate: rate,
    length,
    candidates: [],
    curveMean: 0,
    curveStdDev: 0,
  };
  if (length < 3) return none;
  const algorithm = options.algorithm ?? 'combined';
  const progress = options.onProgress ?? (() => {});
  // The spectral stage takes most of the time; the energy stages share the first part.
  const energyShare = algorithm === 'energy' ? 1 : 0.3;
  const w = energyWindow(rate);
  const u = onsetCurve(x, rate, algorithm);
  progress(energyShare / 3);
  let top = 0;
  for (const v of u) if (v > top) top = v;
  if (!(top > 0)) return none;
  const envelope = algorithm === 'energy' ? u : energyCurve(x, w);
  const { mean, deviation } = meanAndDeviation(u);
  const d = Math.max(1, Math.floor(((options.minIntervalMs ?? 50) / 1000) * rate));
  const c: Context = {
    x,
    envelope,
    rate,
    length,
    w,
    h: Math.max(1, Math.floor(w / 2)),
    d,
    algorithm,
    refine: options.refineToCrossing ?? true,
  };
  const onsets: Onset[] = [];
  const kept = spacedPeaks(curvePeaks(u, mean + deviation), u, d);
  kept.forEach((p, k) => {
    const strength = u[p] / top;
    const previous = onsets[onsets.length - 1];
    const r = refinePeak(c, p, k > 0 ? kept[k - 1] : -1, previous ? previous.index : -1);
    if (typeof r === 'object') onsets.push({ index: r.onset, strength });
    else if (r === 'raise-previous' && previous && strength > previous.strength)
      previous.strength = strength;
  });
  const curveMean = mean / top;
  const curveStdDev = deviation / top;
  progress(energyShare);
  if (algorithm !== 'energy')
    spectralStage(c, onsets, curveMean, curveStdDev, (f) =>
      progress(energyShare + (1 - energyShare) * f),
    );
  progress(1);
  return {
    sampleRate: rate,
    length,
    candidates: mergeClose(onsets, d).map((o) => ({ sampleIndex: o.index, strength: o.strength })),
    curveMean,
    curveStdDev,
  };
}

/** The onsets strong enough at a sensitivity (0..1), in ascending order; at least the
 * strongest is always chosen. */
export function selectOnsets(analysis: OnsetAnalysis, sensitivity: number): number[] {
  const s = Number.isFinite(sensitivity) ? Math.min(1, Math.max(0, sensitivity)) : 0;
  let strongest = 0;
  for (const c of analysis.candidates) strongest = Math.max(strongest, c.strength);
  const threshold = Math.min(
    analysis.curveMean + analysis.curveStdDev * sensitivityFactor(s),
    0.85 * strongest,
  );
  return analysis.candidates
    .filter((c) => c.strength > threshold)
    .map((c) => c.sampleIndex)
    .sort((a, b) => a - b);
}
