// The viewer's sounds for the project that is open: decoded audio, root note, play mode and
// native rate per sound id, and the decoded audio kept between sessions in the sample data
// cache. A sound id is only a slot number, so a kept row is used only when the CRC-32 of the WAV
// being opened matches it: the same id on another device or in another project is other audio.
import type { AudioAsset } from '../../audio/asset';
import { readWavSamplerChunk } from '../../audio/wav';
import { errorMessage } from '../../platform/errors';
import { crc32 } from '../../platform/hash';
import { log } from '../../platform/log';
import type { DecodedAudioRow, GenerationGuard } from '../../sampler/sampleCache';
import { PLAY_MODE_NAMES, type PlayModeName } from '../model/pads';
import type { SoundInfo, SoundSource } from '../playback/soundSource';

export const DEFAULT_ROOT_NOTE = 60;
export const DEFAULT_NATIVE_RATE = 44_100;

/** What the viewer needs of the `decodedAudioCache` store. */
export interface DecodedAudioStore {
  purgeDecoded(now: number): Promise<number>;
  getDecoded(soundId: string, crc: number): Promise<DecodedAudioRow | undefined>;
  putDecoded(row: DecodedAudioRow, guard: GenerationGuard): Promise<boolean>;
  deleteDecodedIfGeneration(soundId: string, generation: number): Promise<boolean>;
}

export interface ViewerSound {
  audio?: AudioAsset;
  name?: string;
  rootNote: number;
  playMode: PlayModeName;
  nativeRate: number;
  metadata?: Record<string, unknown>;
}

export interface SoundToLoad {
  soundId: number;
  wav: Uint8Array;
  name?: string;
  /** The sound's settings as the sampler keeps them. */
  metadata?: Record<string, unknown>;
}

export interface ViewerCacheDeps {
  decode(wav: Uint8Array): Promise<AudioAsset>;
  store?: DecodedAudioStore;
  now?: () => number;
}

const STORE_LOG = '[SampleDataCache]';

function isNote(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 127;
}

function playModeOf(metadata: Record<string, unknown> | undefined): PlayModeName {
  const mode = metadata?.['sound.playmode'];
  return PLAY_MODE_NAMES.find((m) => m === mode) ?? 'oneshot';
}

function nativeRateOf(metadata: Record<string, unknown> | undefined): number {
  const rate = Number(metadata?.samplerate);
  return Number.isFinite(rate) && rate > 0 ? rate : DEFAULT_NATIVE_RATE;
}

/** The WAV's own root note when it holds one, else the sampler's `sound.rootnote`. */
export function rootNoteOf(wav: Uint8Array, metadata?: Record<string, unknown>): number | null {
  let fromWav = -1;
  try {
    fromWav = readWavSamplerChunk(wav).midiNote;
  } catch {
    // a WAV without readable sampler data falls back to the metadata
  }
  if (isNote(fromWav)) return fromWav;
  const fromMeta = metadata?.['sound.rootnote'];
  return isNote(fromMeta) ? fromMeta : null;
}

function rowOf(
  soundId: number,
  crc: number,
  audio: AudioAsset,
  rootNote: number | null,
  meta: Record<string, unknown> | undefined,
  cachedAt: number,
): DecodedAudioRow {
  return {
    soundId: String(soundId),
    crc32: crc,
    numberOfChannels: audio.channels.length,
    sampleRate: audio.sampleRate,
    length: audio.frameCount,
    channelData: audio.channels,
    rootNote: rootNote ?? -1,
    tngeMetadata: meta ?? null,
    cachedAt,
  };
}

/** The row's audio; arrays read back may come from another realm, which `instanceof` misses. */
function audioOfRow(row: DecodedAudioRow): AudioAsset | null {
  const stored = row.channelData;
  const frames = Number(row.length);
  const rate = Number(row.sampleRate);
  if (!Array.isArray(stored) || stored.length === 0) return null;
  if (!(rate > 0) || !(frames > 0)) return null;
  const channels: Float32Array[] = [];
  for (const c of stored) {
    if (Object.prototype.toString.call(c) !== '[object Float32Array]') return null;
    const data = c as Float32Array;
    if (data.length !== frames) return null;
    channels.push(data instanceof Float32Array ? data : new Float32Array(data));
  }
  return { sampleRate: rate, frameCount: frames, channels };
}

export class ViewerSampleCache implements SoundSource {
  private generation = 0;
  private readonly sounds = new Map<number, ViewerSound>();

  constructor(private readonly deps: ViewerCacheDeps) {}

  /** Forgets the sounds of the project that was open; loads still running for it are dropped. */
  beginProject(): number {
    this.sounds.clear();
    return ++this.generation;
  }

  isCurrent(generation: number): boolean {
    return generation === this.generation;
  }

  get(soundId: number): ViewerSound | undefined {
    return this.sounds.get(soundId);
  }

  soundIds(): number[] {
    return [...this.sounds.keys()];
  }

  sound(soundId: number): Promise<SoundInfo | undefined> {
    const s = this.sounds.get(soundId);
    if (!s) return Promise.resolve(undefined);
    return Promise.resolve({
      audio: s.audio,
      name: s.name,
      rootNote: s.rootNote,
      playMode: s.playMode,
      nativeRate: s.nativeRate,
    });
  }

  /**
   * Loads the sounds of the project of `generation`. Answers the ids whose audio could not be
   * decoded; nothing lands when another project was opened meanwhile.
   */
  async load(generation: number, sounds: readonly SoundToLoad[]): Promise<number[]> {
    const now = this.deps.now?.() ?? Date.now();
    const store = this.deps.store;
    if (store) {
      try {
        await store.purgeDecoded(now);
      } catch (e) {
        log('warn', `${STORE_LOG} Purging old decoded audio failed: ${errorMessage(e)}`);
      }
    }
    const failed: number[] = [];
    for (const s of sounds) {
      if (!this.isCurrent(generation)) return failed;
      const ok = await this.loadOne(generation, s, now);
      if (!ok) failed.push(s.soundId);
    }
    return failed;
  }

  private async loadOne(generation: number, s: SoundToLoad, now: number): Promise<boolean> {
    const crc = crc32(s.wav);
    const store = this.deps.store;
    let audio: AudioAsset | null = null;
    let rootNote: number | null = null;
    if (store) {
      try {
        const row = await store.getDecoded(String(s.soundId), crc);
        audio = row ? audioOfRow(row) : null;
        if (audio && row) rootNote = isNote(row.rootNote) ? row.rootNote : null;
      } catch (e) {
        log('warn', `${STORE_LOG} Reading decoded audio failed: ${errorMessage(e)}`);
      }
    }
    if (!audio) {
      try {
        audio = await this.deps.decode(s.wav);
      } catch (e) {
        log(
          'warn',
          `[ProjectViewerView] Sound ${s.soundId} could not be decoded: ${errorMessage(e)}`,
        );
      }
      rootNote = rootNoteOf(s.wav, s.metadata);
      if (audio && store)
        await this.keep(generation, rowOf(s.soundId, crc, audio, rootNote, s.metadata, now));
    }
    if (!this.isCurrent(generation)) return true;
    this.sounds.set(s.soundId, {
      ...(audio ? { audio } : {}),
      ...(s.name ? { name: s.name } : {}),
      rootNote: rootNote ?? DEFAULT_ROOT_NOTE,
      playMode: playModeOf(s.metadata),
      nativeRate: nativeRateOf(s.metadata),
      ...(s.metadata ? { metadata: s.metadata } : {}),
    });
    return audio !== null;
  }

  /** Writes a row only for the project still open; one that was replaced meanwhile is undone. */
  private async keep(generation: number, row: DecodedAudioRow): Promise<void> {
    const store = this.deps.store!;
    const guard: GenerationGuard = { shouldProceed: () => this.isCurrent(generation), generation };
    try {
      const wrote = await store.putDecoded(row, guard);
      if (wrote && !this.isCurrent(generation))
        await store.deleteDecodedIfGeneration(row.soundId, generation);
    } catch (e) {
      log('warn', `${STORE_LOG} Keeping decoded audio failed: ${errorMessage(e)}`);
    }
  }
}
