// Where playback and exports get a sound's audio and metadata. The Project Viewer's sample cache
// implements it; tests hand in a fixture. A sound that cannot be had answers undefined, so one
// missing sound never stops a render or an export.
import type { AudioAsset } from '../../audio/asset';
import type { PlayModeName } from '../model/pads';

export interface SoundInfo {
  /** The decoded audio, when it could be had. */
  audio?: AudioAsset;
  name?: string;
  /** MIDI note the sound plays at its own pitch. */
  rootNote?: number;
  playMode?: PlayModeName;
  /** The rate the sound is stored at on the sampler (pad offsets count frames at this rate). */
  nativeRate?: number;
  /** The device's amplitude unit: 100 plays the sound at its own level. */
  amplitude?: number;
}

export interface SoundSource {
  sound(soundId: number): Promise<SoundInfo | undefined>;
}

/** The sounds a render needs, looked up once. */
export async function loadSounds(
  source: SoundSource,
  soundIds: Iterable<number>,
): Promise<Map<number, SoundInfo>> {
  const out = new Map<number, SoundInfo>();
  for (const id of new Set(soundIds)) {
    if (id <= 0) continue;
    try {
      const info = await source.sound(id);
      if (info) out.set(id, info);
    } catch {
      // A sound that fails to load plays as silence.
    }
  }
  return out;
}
