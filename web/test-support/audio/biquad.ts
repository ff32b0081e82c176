// The webview's biquad filter (the Web Audio definitions, after the Audio EQ Cookbook), so the
// Node backend renders an equaliser as the browser does and tests know the response to expect.
import type { BiquadBand } from '../../src/audio';

export interface BiquadCoefficients {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

export function biquadCoefficients(band: BiquadBand, rate: number): BiquadCoefficients {
  const f0 = Math.min(Math.max(band.frequency, 0), rate / 2);
  const w0 = (2 * Math.PI * f0) / rate;
  const cos = Math.cos(w0);
  const sin = Math.sin(w0);
  const A = 10 ** (band.gain / 40);
  const alphaQ = sin / (2 * band.q);
  const alphaQdB = sin / (2 * 10 ** (band.q / 20));
  const alphaS = (sin / 2) * Math.SQRT2; // shelf slope S = 1
  const rootA = 2 * alphaS * Math.sqrt(A);
  let b: [number, number, number];
  let a: [number, number, number];
  switch (band.type) {
    case 'lowpass':
      b = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2];
      a = [1 + alphaQdB, -2 * cos, 1 - alphaQdB];
      break;
    case 'highpass':
      b = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
      a = [1 + alphaQdB, -2 * cos, 1 - alphaQdB];
      break;
    case 'peaking':
      b = [1 + alphaQ * A, -2 * cos, 1 - alphaQ * A];
      a = [1 + alphaQ / A, -2 * cos, 1 - alphaQ / A];
      break;
    case 'lowshelf':
      b = [
        A * (A + 1 - (A - 1) * cos + rootA),
        2 * A * (A - 1 - (A + 1) * cos),
        A * (A + 1 - (A - 1) * cos - rootA),
      ];
      a = [
        A + 1 + (A - 1) * cos + rootA,
        -2 * (A - 1 + (A + 1) * cos),
        A + 1 + (A - 1) * cos - rootA,
      ];
      break;
    case 'highshelf':
      b = [
        A * (A + 1 + (A - 1) * cos + rootA),
        -2 * A * (A - 1 + (A + 1) * cos),
        A * (A + 1 + (A - 1) * cos - rootA),
      ];
      a = [
        A + 1 - (A - 1) * cos + rootA,
        2 * (A - 1 - (A + 1) * cos),
        A + 1 - (A - 1) * cos - rootA,
      ];
      break;
  }
  return { b0: b[0] / a[0], b1: b[1] / a[0], b2: b[2] / a[0], a1: a[1] / a[0], a2: a[2] / a[0] };
}

/** The filter's gain (dB) for a steady tone. */
export function biquadResponseDb(band: BiquadBand, rate: number, frequency: number): number {
  const { b0, b1, b2, a1, a2 } = biquadCoefficients(band, rate);
  const w = (2 * Math.PI * frequency) / rate;
  const mag = (c0: number, c1: number, c2: number) => {
    const re = c0 + c1 * Math.cos(w) + c2 * Math.cos(2 * w);
    const im = -c1 * Math.sin(w) - c2 * Math.sin(2 * w);
    return Math.hypot(re, im);
  };
  return 20 * Math.log10(mag(b0, b1, b2) / mag(1, a1, a2));
}

/** Runs one channel through the filter in place (direct form I, state from silence). */
export function biquadFilter(data: Float32Array, band: BiquadBand, rate: number): void {
  const { b0, b1, b2, a1, a2 } = biquadCoefficients(band, rate);
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  for (let i = 0; i < data.length; i++) {
    const x = data[i];
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    data[i] = y;
  }
}
