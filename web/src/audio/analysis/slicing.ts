// Slices: at the detected onsets, or equal parts moved onto zero crossings.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import { analyseOnsets, selectOnsets, type OnsetAnalysis } from './onsets';
import { transientType, type DetectionOptions, type Transient } from './transients';
import { crossingAtOrBefore, nearestSignChange } from './zeroCrossings';

export interface Slice {
  /** Seconds. */
  start: number;
  end: number;
  transient: Transient;
  /** Seconds of fade-out where the slice ends in sound. */
  fadeOut?: number;
}

export interface AutoChopOptions extends DetectionOptions {
  /** An analysis of this audio made earlier, so only the selection runs again. */
  analysis?: OnsetAnalysis;
}

const QUIET = 0.01;
const SLICE_FADE_OUT = 0.003;

/** Slices starting just before each onset found at the sensitivity. */
export function autoChop(input: AudioInput, options: AutoChopOptions = {}): Slice[] {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const length = audio.frameCount;
  const duration = length / rate;
  const refine = options.refineToCrossing ?? true;
  const analysis =
    options.analysis ??
    analyseOnsets(audio, {
      algorithm: options.algorithm,
      minIntervalMs: options.minInterval,
      refineToCrossing: refine,
    });
  const onsets = selectOnsets(analysis, options.sensitivity ?? 0.5);
  if (onsets.length === 0)
    return [
      {
        start: 0,
        end: duration,
        transient: { time: 0, strength: 1, sampleIndex: 0, type: 'attack' },
      },
    ];
  const strengthAt = new Map(analysis.candidates.map((c) => [c.sampleIndex, c.strength]));
  const mono = refine ? monoMix(audio) : undefined;
  const preRoll = Math.round(rate * 0.001);
  const reach = Math.floor(rate * 0.005);
  const starts = onsets.map((t, j) => {
    const floor = j > 0 ? onsets[j - 1] + 1 : 0;
    let s = Math.max(floor, t - preRoll);
    if (mono && s > 0) s = crossingAtOrBefore(mono, s, Math.max(floor, s - reach));
    return s;
  });
  const loudAt = (f: number) => audio.channels.some((c) => Math.abs(c[f]) > QUIET);
  return onsets.map((t, j) => {
    const strength = strengthAt.get(t) ?? 0;
    const start = starts[j] / rate;
    const next = starts[j + 1];
    const end = next === undefined ? duration : next / rate;
    const slice: Slice = {
      start,
      end,
      transient: { time: t / rate, strength, sampleIndex: t, type: transientType(strength) },
    };
    if (next !== undefined && next > 0 && loudAt(next - 1))
      slice.fadeOut = Math.min(SLICE_FADE_OUT, (end - start) / 2);
    return slice;
  });
}

export interface EqualChopOptions {
  /** Seconds a slice keeps at least when its edges move onto crossings. */
  minSliceDurationS?: number;
  refineToCrossing?: boolean;
}

/** `count` slices of equal length, their inner edges moved onto nearby zero crossings when the
 * slices are long enough for it. */
export function equalChop(
  input: AudioInput,
  count: number,
  options: EqualChopOptions = {},
): Slice[] {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const length = audio.frameCount;
  if (length === 0) return [];
  const n = Math.min(length, Math.max(1, Number.isFinite(count) ? Math.floor(count) : 1));
  const nominal = Array.from({ length: n + 1 }, (_, i) => Math.round((i * length) / n));
  const radius = Math.floor(rate * 0.005);
  const sliceLength = length / n;
  const minSlice = (options.minSliceDurationS ?? 0) * rate;
  const refine =
    (options.refineToCrossing ?? true) &&
    radius > 0 &&
    sliceLength >= 4 * radius &&
    sliceLength - 2 * radius >= minSlice;
  const bounds = [...nominal];
  if (refine) {
    const mono = monoMix(audio);
    for (let i = 1; i < n; i++) {
      const f = nearestSignChange(mono, nominal[i], radius);
      if (f > bounds[i - 1] && f < nominal[i + 1]) bounds[i] = f;
    }
  }
  return Array.from({ length: n }, (_, i) => ({
    start: bounds[i] / rate,
    end: bounds[i + 1] / rate,
    transient: {
      time: bounds[i] / rate,
      strength: 1,
      sampleIndex: bounds[i],
      type: 'onset' as const,
    },
  }));
}
