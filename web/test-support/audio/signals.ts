// Seeded test signals: tones, clicks, noise and a drum loop whose hit frames are known, so every
// analysis test starts from audio whose answer is known in advance.
import type { AudioAsset } from '../../src/audio';

/** A small deterministic generator of numbers in [0, 1) (mulberry32). */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function asset(rate: number, ...channels: (Float32Array | number[])[]): AudioAsset {
  const arrays = channels.map((c) => (c instanceof Float32Array ? c : Float32Array.from(c)));
  return { sampleRate: rate, frameCount: arrays[0]?.length ?? 0, channels: arrays };
}

export function sine(
  freq: number,
  rate: number,
  frames: number,
  amplitude = 1,
  phase = 0,
): Float32Array {
  return Float32Array.from(
    { length: frames },
    (_, i) => amplitude * Math.sin((2 * Math.PI * freq * i) / rate + phase),
  );
}

export function noise(frames: number, seed: number, amplitude = 1): Float32Array {
  const random = seededRandom(seed);
  return Float32Array.from({ length: frames }, () => amplitude * (2 * random() - 1));
}

/** Adds `part` into `into` from frame `at` (what falls past the end is dropped). */
export function mixInto(into: Float32Array, part: Float32Array, at: number): Float32Array {
  for (let i = 0; i < part.length && at + i < into.length; i++)
    if (at + i >= 0) into[at + i] += part[i];
  return into;
}

/** Metronome clicks at the frames given: 10 ms of a 2 kHz tone dying away over 2 ms. */
export function clicks(
  frames: number,
  at: readonly number[],
  amplitude: number | readonly number[] = 0.9,
  rate = 44100,
): Float32Array {
  const out = new Float32Array(frames);
  at.forEach((f, i) => {
    const a = typeof amplitude === 'number' ? amplitude : amplitude[i];
    mixInto(out, decayingTone(2000, rate, 0.01, 0.002, a), f);
  });
  return out;
}

/** A click every 60 / bpm seconds from `offset` seconds. */
export function clickTrack(
  bpm: number,
  rate: number,
  seconds: number,
  offset = 0.05,
): Float32Array {
  const frames = Math.round(seconds * rate);
  const every = (60 / bpm) * rate;
  const at: number[] = [];
  for (let t = offset * rate; t < frames; t += every) at.push(Math.round(t));
  return clicks(frames, at, 0.9, rate);
}

/** A decaying tone: a drum's body. */
export function decayingTone(
  freq: number,
  rate: number,
  seconds: number,
  decay: number,
  amplitude = 0.9,
): Float32Array {
  const n = Math.round(seconds * rate);
  return Float32Array.from(
    { length: n },
    (_, i) => amplitude * Math.exp(-i / rate / decay) * Math.sin((2 * Math.PI * freq * i) / rate),
  );
}

/** Decaying noise, high-passed by a first difference when `bright`: a snare's rattle or a hat. */
export function decayingNoise(
  rate: number,
  seconds: number,
  decay: number,
  seed: number,
  amplitude = 0.6,
  bright = false,
): Float32Array {
  const n = Math.round(seconds * rate);
  const raw = noise(n + 1, seed);
  return Float32Array.from({ length: n }, (_, i) => {
    const v = bright ? (raw[i + 1] - raw[i]) / 2 : raw[i];
    return amplitude * Math.exp(-i / rate / decay) * v;
  });
}

export type DrumHit = 'kick' | 'snare' | 'hat';

export function drumSound(kind: DrumHit, rate: number, seed: number): Float32Array {
  switch (kind) {
    case 'kick':
      return decayingTone(60, rate, 0.2, 0.05);
    case 'snare':
      return mixInto(
        decayingNoise(rate, 0.15, 0.04, seed, 0.5, true),
        decayingTone(190, rate, 0.1, 0.03, 0.3),
        0,
      );
    case 'hat':
      return decayingNoise(rate, 0.05, 0.01, seed, 0.4, true);
  }
}

/** One bar of a drum pattern at `bpm` (eighth notes), and the frame each hit starts on. */
export function drumLoop(
  rate: number,
  bpm = 120,
  pattern: readonly DrumHit[] = ['kick', 'hat', 'snare', 'hat', 'kick', 'kick', 'snare', 'hat'],
): { audio: AudioAsset; hits: { frame: number; kind: DrumHit }[] } {
  const step = (60 / bpm / 2) * rate;
  const lead = Math.round(0.1 * rate);
  const frames = lead + Math.round(step * pattern.length) + Math.round(0.3 * rate);
  const data = new Float32Array(frames);
  const hits = pattern.map((kind, i) => {
    const frame = lead + Math.round(i * step);
    mixInto(data, drumSound(kind, rate, 100 + i), frame);
    return { frame, kind };
  });
  return { audio: asset(rate, data), hits };
}
