// Linear prediction and the energy-ratio change point: where a new sound begins under one that
// is still ringing, the part the ringing one cannot predict jumps in energy.
const ORDER = 8;
const MIN_TRAINING = 32;

export interface Residual {
  /** The first frame the residual covers. */
  start: number;
  values: Float64Array;
  /** The share of the training signal the predictor could not explain (1 with no predictor). */
  unpredictable: number;
}

/**
 * The prediction residual around a peak at `peak`, from a predictor of order 8 trained on the
 * signal in [trainFrom, trainTo); it covers trainTo - A to peak + A (A just over 3 ms).
 */
export function predictionResidual(
  x: Float32Array,
  rate: number,
  trainFrom: number,
  trainTo: number,
  peak: number,
): Residual {
  const reach = Math.ceil(0.003 * rate) + 1;
  const start = Math.max(0, trainTo - reach);
  const end = Math.min(x.length, peak + reach);
  const values = new Float64Array(Math.max(0, end - start));
  const raw = (): Residual => {
    for (let i = 0; i < values.length; i++) values[i] = x[start + i];
    return { start, values, unpredictable: 1 };
  };
  const n = Math.max(0, Math.min(trainTo - trainFrom, Math.round(0.02 * rate)));
  if (n < MIN_TRAINING || start < ORDER) return raw();
  const from = trainTo - n;
  const weighted = new Float64Array(n);
  for (let i = 0; i < n; i++)
    weighted[i] = (x[from + i] ?? 0) * (0.5 - 0.5 * Math.cos((2 * Math.PI * (i + 0.5)) / n));
  const r = new Float64Array(ORDER + 1);
  for (let lag = 0; lag <= ORDER; lag++) {
    let sum = 0;
    for (let i = lag; i < n; i++) sum += weighted[i] * weighted[i - lag];
    r[lag] = sum;
  }
  r[0] *= 1 + 1e-9;
  // Levinson-Durbin; a prediction error that is not positive means no usable predictor.
  const a = new Float64Array(ORDER + 1);
  const previous = new Float64Array(ORDER + 1);
  let error = r[0];
  if (!(error > 0)) return raw();
  for (let i = 1; i <= ORDER; i++) {
    let acc = r[i];
    for (let j = 1; j < i; j++) acc -= a[j] * r[i - j];
    const k = acc / error;
    previous.set(a);
    a[i] = k;
    for (let j = 1; j < i; j++) a[j] = previous[j] - k * previous[i - j];
    error *= 1 - k * k;
    if (!(error > 0)) return raw();
  }
  for (let i = 0; i < values.length; i++) {
    const at = start + i;
    let prediction = 0;
    for (let j = 1; j <= ORDER; j++) prediction += a[j] * x[at - j];
    values[i] = x[at] - prediction;
  }
  return { start, values, unpredictable: error / r[0] };
}

export interface ChangePoint {
  position: number;
  /** Energy of the window after over the window before; 0 when nothing was searched. */
  ratio: number;
}

/** The position between `from` and `peak` where the residual's energy after it most outweighs
 * its energy before it, over windows of `w` samples (the first on ties). */
export function changePoint(
  residual: Residual,
  from: number,
  peak: number,
  w: number,
): ChangePoint {
  const { start, values } = residual;
  const end = start + values.length;
  const lo = Math.max(from, start + w);
  const hi = Math.min(peak, end - w);
  if (lo > hi) return { position: peak, ratio: 0 };
  const prefix = new Float64Array(values.length + 1);
  for (let i = 0; i < values.length; i++) prefix[i + 1] = prefix[i] + values[i] * values[i];
  const energy = (a: number, b: number) => prefix[b - start] - prefix[a - start];
  let best: ChangePoint = { position: peak, ratio: -1 };
  for (let p = lo; p <= hi; p++) {
    const ratio = (energy(p, p + w) + 1e-12) / (energy(p - w, p) + 1e-12);
    if (ratio > best.ratio) best = { position: p, ratio };
  }
  return best;
}

/** The residual's RMS over `w` samples from `at`. */
export function residualRms(residual: Residual, at: number, w: number): number {
  let sum = 0;
  let count = 0;
  for (let p = at; p < at + w; p++) {
    const i = p - residual.start;
    if (i < 0 || i >= residual.values.length) continue;
    sum += residual.values[i] * residual.values[i];
    count++;
  }
  return count > 0 ? Math.sqrt(sum / count) : 0;
}
