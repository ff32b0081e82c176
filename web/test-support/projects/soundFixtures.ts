// Sounds for playback and export tests: a fixture `SoundSource` over plain audio.
import type { AudioAsset } from '../../src/audio/asset';
import type { SoundInfo, SoundSource } from '../../src/projects/playback/soundSource';

/** A constant level for `seconds`, so sums and gains read off exactly. */
export function constantAudio(
  level: number,
  seconds: number,
  rate = 44_100,
  channels = 1,
): AudioAsset {
  const frames = Math.round(seconds * rate);
  return {
    sampleRate: rate,
    frameCount: frames,
    channels: Array.from({ length: channels }, () => new Float32Array(frames).fill(level)),
  };
}

/** A sine at `hz`, for renders whose filters would take a constant level away. */
export function toneAudio(level: number, hz: number, seconds: number, rate = 44_100): AudioAsset {
  const frames = Math.round(seconds * rate);
  const data = new Float32Array(frames);
  for (let i = 0; i < frames; i++) data[i] = level * Math.sin((2 * Math.PI * hz * i) / rate);
  return { sampleRate: rate, frameCount: frames, channels: [data] };
}

export function fixtureSounds(sounds: Record<number, SoundInfo>): SoundSource & {
  asked: number[];
} {
  const asked: number[] = [];
  return {
    asked,
    async sound(id) {
      asked.push(id);
      return sounds[id];
    },
  };
}
