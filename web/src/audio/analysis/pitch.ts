// Pitch of a sound (the difference function with cumulative-mean normalisation, known as YIN),
// the root note it suggests, and whether the sound is pitched at all.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import { centsOff, frequencyToMidi, midiNoteName } from './notes';

export interface PitchSettings {
  minFrequency: number;
  maxFrequency: number;
  threshold: number;
}

export const DEFAULT_PITCH_SETTINGS: Readonly<PitchSettings> = Object.freeze({
  minFrequency: 50,
  maxFrequency: 2000,
  threshold: 0.1,
});

export interface PitchResult {
  frequency: number;
  midiNote: number;
  /** In the "C3" naming; show `noteName(midiNote, naming)` instead. */
  noteName: string;
  cents: number;
  confidence: number;
}

function pitchOf(frequency: number, confidence: number): PitchResult {
  const midiNote = frequencyToMidi(frequency);
  return {
    frequency,
    midiNote,
    noteName: midiNoteName(midiNote),
    cents: centsOff(frequency, midiNote),
    confidence,
  };
}

/** The pitch of `n` samples of `mono` from `start` (zeros past the end), or nothing. */
export function detectWindowPitch(
  mono: Float32Array,
  start: number,
  n: number,
  rate: number,
  settings: PitchSettings = DEFAULT_PITCH_SETTINGS,
): PitchResult | undefined {
  const minLag = Math.floor(rate / settings.maxFrequency);
  const maxLag = Math.floor(rate / settings.minFrequency);
  const lags = Math.min(maxLag + 1, Math.floor(n / 2));
  const span = n - lags;
  if (lags < 2 || span < 1) return undefined;
  const x = new Float32Array(n);
  x.set(mono.subarray(Math.max(0, start), Math.min(mono.length, start + n)));
  const d = new Float64Array(lags);
  for (let tau = 1; tau < lags; tau++) {
    let sum = 0;
    for (let j = 0; j < span; j++) {
      const diff = x[j] - x[j + tau];
      sum += diff * diff;
    }
    d[tau] = sum;
  }
  // Normalised by the running mean; with nothing to normalise by (silence) there is no dip.
  const norm = new Float64Array(lags);
  norm[0] = 1;
  let running = 0;
  for (let tau = 1; tau < lags; tau++) {
    running += d[tau];
    norm[tau] = running > 0 ? (d[tau] * tau) / running : 1;
  }
  let tau = 2;
  while (tau < lags && !(norm[tau] < settings.threshold)) tau++;
  if (tau >= lags) return undefined;
  while (tau + 1 < lags && norm[tau + 1] < norm[tau]) tau++;
  if (tau < minLag || tau > maxLag) return undefined;
  // Parabolic refinement needs both neighbours and a curved dip; a flat one keeps the lag.
  let refined = tau;
  if (tau + 1 < lags) {
    const a = norm[tau - 1];
    const b = norm[tau];
    const c = norm[tau + 1];
    const denominator = 2 * (a - 2 * b + c);
    if (denominator !== 0) refined = tau + (a - c) / denominator;
  }
  const frequency = rate / refined;
  if (!(frequency >= settings.minFrequency && frequency <= settings.maxFrequency)) return undefined;
  return pitchOf(frequency, Math.min(1, Math.max(0, 1 - norm[tau])));
}

const WINDOW_SECONDS = 0.1;
const MAX_WINDOWS = 20;
const MIN_WINDOW_CONFIDENCE = 0.5;

/** The pitch most 100 ms windows of the first second or so agree on, or nothing. */
export function detectPitch(
  input: AudioInput,
  settings: Partial<PitchSettings> = {},
): PitchResult | undefined {
  const audio = readAudio(input);
  const full = { ...DEFAULT_PITCH_SETTINGS, ...settings };
  const mono = monoMix(audio);
  const rate = audio.sampleRate;
  const length = mono.length;
  const window = Math.min(length, Math.floor(rate * WINDOW_SECONDS));
  const hop = Math.max(1, Math.floor(window / 2));
  const count = Math.min(MAX_WINDOWS, Math.max(1, Math.floor((length - window) / hop) + 1));
  const notes = new Map<number, { count: number; confidence: number; frequency: number }>();
  for (let k = 0; k < count; k++) {
    const r = detectWindowPitch(mono, k * hop, window, rate, full);
    if (!r || !(r.confidence > MIN_WINDOW_CONFIDENCE)) continue;
    const entry = notes.get(r.midiNote) ?? { count: 0, confidence: 0, frequency: 0 };
    entry.count++;
    entry.confidence += r.confidence;
    entry.frequency += r.frequency;
    notes.set(r.midiNote, entry);
  }
  let best: { note: number; score: number } | undefined;
  for (const [note, e] of notes) {
    const score = e.count * (e.confidence / e.count);
    if (!best || score > best.score) best = { note, score };
  }
  if (!best) return undefined;
  const e = notes.get(best.note)!;
  const frequency = e.frequency / e.count;
  return {
    frequency,
    midiNote: best.note,
    noteName: midiNoteName(best.note),
    cents: centsOff(frequency, best.note),
    confidence: e.confidence / e.count,
  };
}

export interface RootNoteSuggestion {
  midiNote: number;
  /** In the "C3" naming. */
  noteName: string;
  confidence: number;
  /** An octave lower, offered when the detection is uncertain. */
  alternative?: { midiNote: number; noteName: string };
}

const DEFAULT_ROOT = 60;

/** The root note a detection suggests; weak or no detection suggests 60. */
export function rootNoteFromPitch(pitch: PitchResult | undefined): RootNoteSuggestion {
  if (!pitch || pitch.confidence < 0.3)
    return { midiNote: DEFAULT_ROOT, noteName: midiNoteName(DEFAULT_ROOT), confidence: 0 };
  const suggestion: RootNoteSuggestion = {
    midiNote: pitch.midiNote,
    noteName: midiNoteName(pitch.midiNote),
    confidence: pitch.confidence,
  };
  const lower = pitch.midiNote - 12;
  if (pitch.confidence < 0.7 && lower >= 0)
    suggestion.alternative = { midiNote: lower, noteName: midiNoteName(lower) };
  return suggestion;
}

export const suggestRootNote = (input: AudioInput): RootNoteSuggestion =>
  rootNoteFromPitch(detectPitch(input));

export function isPitched(input: AudioInput): { isPitched: boolean; confidence: number } {
  const pitch = detectPitch(input, { threshold: 0.2 });
  if (!pitch) return { isPitched: false, confidence: 0.8 };
  if (pitch.confidence > 0.6) return { isPitched: true, confidence: pitch.confidence };
  return { isPitched: false, confidence: 1 - pitch.confidence };
}
