// Open in Batch Processor: the selected samples read off the EP as 16-bit WAVs, each with the
// slot, node and settings it came from, so the processed results can be written back over it.
import type { DeviceBatchFile } from '../../batch/deviceHandOff';
import { normaliseSoundSettings } from '../../audio/samplerWav';
import { encodeWav16 } from '../../audio/wav';
import { errorMessage } from '../../platform/errors';
import { safeFileName } from '../../platform/fileNames';
import type { SoundMetadata } from '../../sampler/metadata';
import { formatSlotList } from '../slotList';
import { isLoopedOrMulti, decodeDevicePcm, encodeS16 } from './optimise';
import type { Notice } from './sendFiles';

export interface BatchSource {
  slot: number;
  nodeId: number;
  name: string | null | undefined;
  /** The listing's settings, used when a fresh read fails. */
  metadata: SoundMetadata | null | undefined;
}

export interface BatchHandOffDeps {
  serial: string | null;
  getFileMetadata(nodeId: number): Promise<SoundMetadata | null>;
  read(source: BatchSource): Promise<Uint8Array>;
}

const FORMATS = ['s16', 's24', 's32', 'u8'];
const positive = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;

export const loadingNotice = (n: number): Notice => ({
  title: 'Loading samples',
  message: `Preparing ${n} ${n === 1 ? 'sample' : 'samples'} for the Batch Processor...`,
  color: 'blue',
});

export interface BatchHandOffResult {
  files: DeviceBatchFile[];
  notices: Notice[];
}

export async function prepareBatchHandOff(
  sources: readonly BatchSource[],
  deps: BatchHandOffDeps,
): Promise<BatchHandOffResult> {
  const files: DeviceBatchFile[] = [];
  const unread: number[] = [];
  let skipped = 0;
  for (const s of [...sources].sort((a, b) => a.slot - b.slot)) {
    let m = await deps.getFileMetadata(s.nodeId).catch(() => null);
    if (!m) {
      unread.push(s.slot);
      m = s.metadata ?? null;
    }
    const rate = positive(m?.samplerate);
    const channels = positive(m?.channels) ?? 1;
    const format = typeof m?.format === 'string' && FORMATS.includes(m.format) ? m.format : 's16';
    if (!m || rate === undefined) {
      skipped++;
      continue;
    }
    let wav: Uint8Array;
    try {
      const pcm = await deps.read(s);
      if (pcm.length === 0) throw new Error('no data');
      const audio = decodeDevicePcm(pcm, format, channels, rate);
      if (audio.frameCount === 0) throw new Error('no frames');
      // 16-bit audio goes as it is; other formats are converted once.
      const s16 = format === 's16' ? pcm.slice(0, pcm.length & ~1) : encodeS16(audio);
      wav = encodeWav16(new Int16Array(s16.buffer, 0, s16.length / 2), rate, channels);
    } catch {
      skipped++;
      continue;
    }
    const name = safeFileName((s.name ?? '').trim()) || `slot_${s.slot}`;
    files.push({
      name: `${name}.wav`,
      wav,
      origin: {
        slot: s.slot,
        nodeId: s.nodeId,
        ...(deps.serial ? { serial: deps.serial } : {}),
        channels,
        sampleRate: rate,
        format,
        slotSettings: normaliseSoundSettings(m) as SoundMetadata,
        looped: isLoopedOrMulti(m),
      },
    });
  }
  const notices: Notice[] = [];
  if (files.length === 0) {
    notices.push({
      title: 'Nothing loaded',
      message: 'Could not read the selected samples from the device.',
      color: 'red',
    });
    return { files, notices };
  }
  const stillUnread = unread.filter((slot) => files.some((f) => f.origin.slot === slot));
  if (stillUnread.length > 0)
    notices.push({
      title: "Couldn't Read Slot Settings",
      message: `I couldn't read the settings of ${formatSlotList(stillUnread)}. Writing back over ${stillUnread.length === 1 ? 'it' : 'them'} will try once more and skip the slot if that fails too.`,
      color: 'yellow',
    });
  const n = files.length;
  notices.push({
    title: 'Sent to Batch Processor',
    message: `${n} ${n === 1 ? 'sample' : 'samples'} loaded.${skipped > 0 ? ` ${skipped} skipped (no readable audio).` : ''}`,
    color: 'green',
  });
  return { files, notices };
}

export function handOffFailed(e: unknown): Notice {
  return {
    title: 'Could not load samples',
    message: errorMessage(e) || 'Unexpected error preparing the batch.',
    color: 'red',
  };
}
