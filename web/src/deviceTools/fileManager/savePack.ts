// Save as Pack: the selected samples read off the EP into a new local sample pack. The pack is
// made first and filled one sample at a time; a cancel, a failure or a pack left empty removes
// it, so no half-built pack stays behind without the user being told where it is.
import { buildTngeWav } from '../../audio/samplerWav';
import { encodeWav16 } from '../../audio/wav';
import { errorMessage } from '../../platform/errors';
import type { SoundMetadata } from '../../sampler/metadata';
import { decodeDevicePcm, encodeS16 } from './optimise';

export interface PackSample {
  slot: number;
  name: string | null | undefined;
}

export interface NewPackSample {
  id: string;
  name: string;
  audioData: Uint8Array;
  sampleRate: number;
  bitDepth: 16;
  channels: number;
  rootNote: number;
  sourceLabel: string;
  slot: number;
}

export interface SavePackDeps {
  create(name: string, description: string): Promise<string>;
  append(packId: string, entry: NewPackSample): Promise<void>;
  remove(packId: string): Promise<void>;
  /** The sample's raw audio: the sample cache when its size matches, else the device. */
  read(sample: PackSample): Promise<Uint8Array>;
  /** Settings read in full (the entry's, the cache's, else a fresh read); null when none is. */
  settings(sample: PackSample): Promise<SoundMetadata | null>;
  progress(text: string): void;
  cancelled(): boolean;
  uuid(): string;
  log(line: string): void;
}

export type SavePackOutcome =
  | { kind: 'saved'; packId: string; count: number; title: string; message: string }
  | { kind: 'empty' }
  | { kind: 'cancelled' }
  | { kind: 'failed'; title: string; message: string; leftover?: string };

export const SAVE_PACK_TEXTS = {
  title: 'Save Selection as Sample Pack',
  button: 'Save as Pack...',
  nameLabel: 'Pack Name',
  nameRequired: 'Name the pack to save it.',
  descriptionLabel: 'Description (Optional)',
  save: 'Save Pack',
  saving: 'Saving…',
  cancel: 'Cancel',
  cancelDownload: 'Cancel Download',
};

export const savePackIntro = (n: number) =>
  `${n} ${n === 1 ? 'sample' : 'samples'} will be saved locally. You can send this pack to any EP device later from the Sample Packs tool.`;

const pad = (n: number) => String(n).padStart(2, '0');
/** "Pack <YYYY-MM-DD HH:MM>" in local time. */
export const defaultPackName = (at: Date) =>
  `Pack ${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;

/** Keys a pack entry's WAV does not carry: the audio's own shape and what the device computes. */
const NOT_CARRIED = new Set([
  'name',
  'channels',
  'samplerate',
  'format',
  'crc',
  'type',
  'duration',
  'sound.loopstart',
  'sound.loopend',
]);

const positive = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;

/** A 16-bit WAV of the sample, with its remaining settings as the sampler's record when any. */
export function packWav(
  pcm: Uint8Array,
  settings: SoundMetadata,
): {
  wav: Uint8Array;
  rate: number;
  channels: number;
  rootNote: number;
} {
  const rate = positive(settings.samplerate)!;
  const channels = positive(settings.channels)!;
  const format = typeof settings.format === 'string' ? settings.format : 's16';
  const s16 =
    format === 's16'
      ? pcm.subarray(0, pcm.length & ~1)
      : encodeS16(decodeDevicePcm(pcm, format, channels, rate));
  const rest = Object.fromEntries(Object.entries(settings).filter(([k]) => !NOT_CARRIED.has(k)));
  const root = typeof settings['sound.rootnote'] === 'number' ? settings['sound.rootnote'] : 60;
  if (Object.keys(rest).length === 0) {
    const samples = new Int16Array(s16.buffer.slice(s16.byteOffset, s16.byteOffset + s16.length));
    return { wav: encodeWav16(samples, rate, channels), rate, channels, rootNote: root };
  }
  const text = new TextEncoder().encode(JSON.stringify(rest));
  const record = new Uint8Array(text.length + 1 + ((text.length + 1) & 1));
  record.set(text);
  return {
    wav: buildTngeWav(s16, record, channels, rate, 16, root),
    rate,
    channels,
    rootNote: root,
  };
}

export async function saveSamplesAsPack(
  samples: readonly PackSample[],
  pack: { name: string; description: string },
  deps: SavePackDeps,
): Promise<SavePackOutcome> {
  const order = [...samples].sort((a, b) => a.slot - b.slot);
  let packId: string | null = null;
  const removePartial = async (): Promise<string | undefined> => {
    if (packId === null) return undefined;
    try {
      await deps.remove(packId);
      return undefined;
    } catch {
      return `The half-built pack “${pack.name}” is still on disk. You can manually delete it from the Sample Packs list.`;
    }
  };
  let count = 0;
  try {
    packId = await deps.create(pack.name, pack.description);
    for (let i = 0; i < order.length; i++) {
      if (deps.cancelled()) break;
      const s = order[i];
      const name = s.name?.trim() || `sample_${s.slot}`;
      deps.progress(`Reading sample ${i + 1} of ${order.length}: slot ${s.slot} — ${name}...`);
      const pcm = await deps.read(s);
      const settings = await deps.settings(s);
      if (!settings || !positive(settings.channels) || !positive(settings.samplerate))
        throw new Error(`Couldn't read slot ${s.slot}'s settings. Try again.`);
      const built = packWav(pcm, settings);
      if (deps.cancelled()) break;
      await deps.append(packId, {
        id: deps.uuid(),
        name,
        audioData: built.wav,
        sampleRate: built.rate,
        bitDepth: 16,
        channels: built.channels,
        rootNote: built.rootNote,
        sourceLabel: `slot ${s.slot}`,
        slot: s.slot,
      });
      count++;
    }
  } catch (e) {
    const leftover = await removePartial();
    return {
      kind: 'failed',
      title: leftover ? 'Couldn’t clean up partial pack' : 'Save as pack failed',
      message: leftover ?? (errorMessage(e) || 'Save as pack failed'),
      ...(leftover ? { leftover } : {}),
    };
  }
  if (deps.cancelled()) {
    const leftover = await removePartial();
    if (leftover)
      return {
        kind: 'failed',
        title: 'Couldn’t clean up partial pack',
        message: leftover,
        leftover,
      };
    deps.log('[FileManager] Save as pack cancelled; partial pack removed');
    return { kind: 'cancelled' };
  }
  if (count === 0) {
    await removePartial();
    return { kind: 'empty' };
  }
  return {
    kind: 'saved',
    packId: packId!,
    count,
    title: 'Pack saved',
    message: `${count} ${count === 1 ? 'sample' : 'samples'} saved to "${pack.name}".`,
  };
}
