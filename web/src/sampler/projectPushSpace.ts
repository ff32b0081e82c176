// A push's space: which of its sounds can reuse what is already on the device, what each write
// needs, and the stop when the booked bytes no longer fit.
import { parseWavFile, wavDataBytes, convertWavTo16Bit } from '../audio/wav';
import { crc32 } from '../platform/hash';
import type { ProjectSample } from '../projects/store/types';
import { sessionLog } from './log';
import type { SoundFormat, SoundMetadata } from './metadata';
import { peakSpace, type PlannedWrite } from './admission';
import type { CachedFileRow } from './listingCache';
import { sizeAfterConversion, targetSampleRate } from './soundTransfers';
import { applyWritePolicy } from './writePolicy';
import { LOG, type ProjectDevice, type SoundsIndex } from './projectSlots';
import { type PushConflict, PushSpaceChangedError } from './projectTransferWords';

export function pcmOfWav(wav: Uint8Array): Uint8Array | null {
  const header = parseWavFile(wav);
  if (!header) return null;
  const sixteen = header.bitsPerSample === 16 ? wav : convertWavTo16Bit(wav)?.wav;
  if (!sixteen) return null;
  return wavDataBytes(sixteen) ?? null;
}

export function dedupe(samples: readonly ProjectSample[]): ProjectSample[] {
  const seen = new Set<number>();
  return samples.filter((s) => (seen.has(s.soundId) ? false : (seen.add(s.soundId), true)));
}

/**
 * Another slot already holding the same audio: a row of the cached listing whose node is still
 * listed there and whose live crc still matches. The sound's own slot and slots the push itself
 * refers to never count, so a reused slot is not written over by the same push.
 */
export async function reusableSlot(
  id: number,
  crc: number,
  sounds: SoundsIndex,
  device: ProjectDevice,
  referred: ReadonlySet<number>,
  cachedListing: readonly CachedFileRow[] | undefined,
): Promise<number | null> {
  if (!cachedListing || !device.getFileMetadata) return null;
  for (const row of cachedListing) {
    const slot = row.slot;
    if (slot === null || slot === id || referred.has(slot) || row.metadata?.crc !== crc) continue;
    const live = sounds.sounds.get(slot);
    if (!live || live.nodeId !== row.nodeId) continue;
    const there = await device.getFileMetadata(live.nodeId).catch(() => null);
    if (there?.crc === crc) return slot;
  }
  return null;
}

export interface PushSpacePlan {
  conflicts: PushConflict[];
  writes: PlannedWrite[];
}

/**
 * The sound writes a push will make, in order, with what each replaces: sounds the device
 * already holds in their slot or elsewhere cost nothing.
 */
export async function planSoundWrites(
  samples: readonly ProjectSample[],
  sounds: SoundsIndex,
  device: ProjectDevice,
  options: {
    romLimit: number;
    model?: string | null;
    soundFormat?: SoundFormat;
    cachedListing?: readonly CachedFileRow[];
  },
): Promise<PushSpacePlan> {
  const writes: PlannedWrite[] = [];
  const conflicts: PushConflict[] = [];
  const referred = new Set(samples.map((x) => x.soundId));
  for (const sample of dedupe(samples)) {
    const id = sample.soundId;
    const header = parseWavFile(sample.wavData);
    const pcm = header ? pcmOfWav(sample.wavData) : null;
    if (!header || !pcm) continue;
    const own = (sample.metadata ?? {}) as SoundMetadata;
    const crc = typeof own.crc === 'number' ? own.crc : crc32(pcm);
    const listed = sounds.sounds.get(id);
    const there = listed
      ? ((await device.getFileMetadata?.(listed.nodeId).catch(() => null)) ?? null)
      : null;
    if (there && there.crc === crc) continue;
    if (await reusableSlot(id, crc, sounds, device, referred, options.cachedListing)) continue;
    if (options.model) {
      const own = { ...(sample.metadata as SoundMetadata | undefined) };
      if (applyWritePolicy(options.model, null, own).blockedReason !== undefined) continue;
    }
    const rate = header.sampleRate;
    const bytes = options.soundFormat
      ? sizeAfterConversion(
          pcm.length,
          header.channels,
          rate,
          targetSampleRate(rate, options.soundFormat),
        )
      : pcm.length;
    const inPlace = !!listed && id > options.romLimit;
    writes.push({ bytes, replacedBytes: inPlace ? listed.file.size : 0 });
    if (inPlace)
      conflicts.push({
        slot: id,
        nodeId: listed.nodeId,
        size: listed.file.size,
        deviceName: typeof there?.name === 'string' && there.name ? there.name : listed.name,
        metadata: there,
        projectName: sample.name || `sample_${id}`,
      });
  }
  return { conflicts, writes };
}

/** Stops a push whose sounds and archive no longer fit in the bytes booked for it. */
export function checkBookedSpace(
  writes: readonly PlannedWrite[],
  archiveBytes: number,
  folderBytes: number,
  booked: number,
): void {
  const needed = peakSpace([...writes, { bytes: archiveBytes, replacedBytes: folderBytes }], true);
  if (needed <= booked) return;
  sessionLog(
    'warn',
    `${LOG} Push needs ${needed} bytes, ${booked} booked; stopping before any write`,
  );
  throw new PushSpaceChangedError();
}
