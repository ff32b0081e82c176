// A device sound goes into the Recycle Bin before anything replaces or deletes it. The copy must
// be the sound the slot holds now: audio from the sample cache is used only when its CRC-32
// equals the crc the device reports, and a download is checked against a second metadata read,
// so a stale or changing copy is never what the user is left with.
import { libraryBackend } from '../library/backend';
import type { LibraryClient } from '../library/client';
import { crc32 } from '../platform/hash';
import type { SoundMetadata } from './metadata';
import { sightDevice } from './profiles';
import type { CacheExpectations, SampleRow } from './sampleCache';

export const BIN_NOT_AVAILABLE = 'The Recycle Bin is not available.';

export type BinLibrary = Pick<
  LibraryClient,
  'stageBytes' | 'recycleCapture' | 'recycleDelete' | 'deviceSighted'
>;

/** Where the bin is: the page's library client by default (none outside the native shell). */
export type BinProvider = () => Promise<BinLibrary | undefined>;

const defaultProvider: BinProvider = () => libraryBackend();

/** The name a capture is listed under: no control characters, no slashes, never blank. */
export function captureName(name: string | null | undefined, slot: number): string {
  // eslint-disable-next-line no-control-regex
  const clean = (name ?? '').replace(/[\u0000-\u001f\u007f]/g, '').replace(/[/\\]/g, '-');
  return clean.trim() === '' ? `Slot ${slot}` : clean;
}

export interface DeviceSoundCapture {
  serial: string;
  slot: number;
  nodeId: number;
  /** The sound's name as shown. */
  name: string;
  pcm: Uint8Array;
  /** The sound's metadata as read from the device, or nothing. */
  deviceMetadata: SoundMetadata | null | undefined;
}

/** Captures a device sound into the bin; the new entry's id. */
export async function captureDeviceSound(
  sound: DeviceSoundCapture,
  provider: BinProvider = defaultProvider,
): Promise<string> {
  const library = await provider();
  if (!library) throw new Error(BIN_NOT_AVAILABLE);
  const deviceInstanceId = await sightDevice(library, sound.serial);
  const staged = await library.stageBytes(sound.pcm);
  const entry = await library.recycleCapture({
    kind: 'ep:sample',
    name: captureName(sound.name, sound.slot),
    deviceInstanceId,
    restoreTarget: { slot: String(sound.slot) },
    members: [{ path: `${sound.slot}.pcm`, role: 'audio', source: { staged: staged.id } }],
    metadata: {
      serial: sound.serial,
      slot: sound.slot,
      nodeId: sound.nodeId,
      deviceName: sound.name,
      device: sound.deviceMetadata ?? null,
    },
  });
  return entry.id;
}

/** Takes a capture out of the bin again (an undone replacement). */
export async function deleteCapturedSound(
  entryId: string,
  provider: BinProvider = defaultProvider,
): Promise<void> {
  const library = await provider();
  if (!library) throw new Error(BIN_NOT_AVAILABLE);
  await library.recycleDelete(entryId);
}

// ---- reading the sound that is about to be replaced ---------------------------------------------

export type SoundReadFailure = 'settings' | 'changed' | 'no-audio' | 'corrupt';

/** A slot that could not be read as it is now; `reason` says why. */
export class DeviceSoundReadError extends Error {
  constructor(
    readonly reason: SoundReadFailure,
    message: string,
  ) {
    super(message);
    this.name = 'DeviceSoundReadError';
  }
}

export interface SoundReader {
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
}

export interface CachedSamples {
  get(serial: string, slot: number, expect?: CacheExpectations): Promise<SampleRow | undefined>;
}

export interface SlotToRead {
  slot: number;
  nodeId: number;
  /** The size the listing gave, when it gave one. */
  expectedSize?: number;
}

export interface ReadSound {
  data: Uint8Array;
  metadata: SoundMetadata | null | undefined;
  fromCache: boolean;
}

const crcOf = (m: SoundMetadata | null | undefined) =>
  typeof m?.crc === 'number' && Number.isFinite(m.crc) ? m.crc : undefined;

/**
 * The slot's sound as the device holds it now. A cached copy counts only when its own CRC-32
 * matches the device's crc: a cache row may carry no checksum at all, and audio of the same
 * size from an earlier sound must not be kept while the real one is overwritten. Every read
 * that becomes a copy (the bin's, a backup's, a pulled project's) goes through here.
 */
export async function readSoundForBin(
  reader: SoundReader,
  serial: string,
  item: SlotToRead,
  cache?: CachedSamples,
): Promise<ReadSound> {
  const metadata = await reader.getFileMetadata(item.nodeId);
  const cached = await cachedAudioMatching(serial, item, metadata, cache);
  if (cached) return { data: cached, metadata, fromCache: true };
  return downloadChecked(reader, item, metadata);
}

/** The cached audio of a slot, only when it is the audio the device's crc (read now) names. */
export async function cachedAudioMatching(
  serial: string,
  item: SlotToRead,
  metadata: SoundMetadata | null | undefined,
  cache: CachedSamples | undefined,
): Promise<Uint8Array | undefined> {
  const crc = crcOf(metadata);
  if (!cache || crc === undefined || item.expectedSize === undefined) return undefined;
  const row = await cache.get(serial, item.slot, {
    expectedSize: item.expectedSize,
    expectedCrc: crc,
  });
  return row &&
    row.nodeId === item.nodeId &&
    row.data.length === item.expectedSize &&
    crc32(row.data) === crc
    ? row.data
    : undefined;
}

/**
 * Downloads a slot's audio and checks it against the crc read just before: the crc must still
 * be the same afterwards (the sound did not change meanwhile), and the bytes must match it (a
 * read damaged on the way is never kept).
 */
export async function downloadChecked(
  reader: SoundReader,
  item: Pick<SlotToRead, 'nodeId'>,
  metadata: SoundMetadata | null | undefined,
): Promise<ReadSound> {
  const crc = crcOf(metadata);
  if (crc === undefined)
    throw new DeviceSoundReadError(
      'settings',
      "The sample's settings couldn't be read, so its audio couldn't be checked.",
    );
  const { data } = await reader.downloadFile(item.nodeId);
  if (!data || data.length === 0)
    throw new DeviceSoundReadError('no-audio', 'The device returned no audio for this slot.');
  const again = await reader.getFileMetadata(item.nodeId);
  const after = crcOf(again);
  if (after === undefined)
    throw new DeviceSoundReadError(
      'settings',
      "The sample's settings couldn't be read after the download.",
    );
  if (after !== crc)
    throw new DeviceSoundReadError('changed', 'The sample changed while it was being read.');
  if (crc32(data) !== crc)
    throw new DeviceSoundReadError(
      'corrupt',
      "The sample read from the device doesn't match its checksum, so it wasn't kept.",
    );
  return { data, metadata, fromCache: false };
}

export interface KeptSound extends ReadSound {
  slot: number;
  entryId: string;
}

/** Reads a slot as it is now and captures it into the bin. */
export async function keepSoundInBin(
  reader: SoundReader,
  serial: string,
  item: SlotToRead & { name?: string | null },
  options: { cache?: CachedSamples; provider?: BinProvider } = {},
): Promise<KeptSound> {
  const sound = await readSoundForBin(reader, serial, item, options.cache);
  const metaName = typeof sound.metadata?.name === 'string' ? sound.metadata.name : '';
  const entryId = await captureDeviceSound(
    {
      serial,
      slot: item.slot,
      nodeId: item.nodeId,
      name: item.name || metaName || `Slot ${item.slot}`,
      pcm: sound.data,
      deviceMetadata: sound.metadata,
    },
    options.provider,
  );
  return { ...sound, slot: item.slot, entryId };
}

/**
 * Keeps every slot a write is about to replace, in order; when one cannot be kept, the copies
 * already made are taken out again and the failure goes up, so the caller writes nothing.
 */
export async function keepSlotsBeforeReplace(
  reader: SoundReader,
  serial: string,
  items: readonly (SlotToRead & { name?: string | null })[],
  options: { cache?: CachedSamples; provider?: BinProvider } = {},
): Promise<KeptSound[]> {
  const kept: KeptSound[] = [];
  try {
    for (const item of items) kept.push(await keepSoundInBin(reader, serial, item, options));
    return kept;
  } catch (e) {
    for (const k of kept) await deleteCapturedSound(k.entryId, options.provider).catch(() => {});
    throw e;
  }
}

/** Replaces a device sound only once the one in the slot is safe in the bin. */
export async function replaceDeviceSound<T>(
  reader: SoundReader,
  serial: string,
  occupant: SlotToRead & { name?: string | null },
  write: (kept: KeptSound) => Promise<T>,
  options: { cache?: CachedSamples; provider?: BinProvider } = {},
): Promise<T> {
  const kept = await keepSoundInBin(reader, serial, occupant, options);
  return write(kept);
}

/** A sound slot a project push would write over, as the push plans it. */
export interface ReplacedSlot {
  slot: number;
  nodeId: number;
  size: number;
  deviceName?: string | null;
}

/**
 * The slots a push was allowed to write over go into the bin before the push writes anything,
 * like every other replaced sound.
 */
export function keepApprovedConflicts(
  reader: SoundReader,
  serial: string,
  conflicts: readonly ReplacedSlot[],
  approvedSlots: Iterable<number>,
  options: { cache?: CachedSamples; provider?: BinProvider } = {},
): Promise<KeptSound[]> {
  const approved = new Set(approvedSlots);
  return keepSlotsBeforeReplace(
    reader,
    serial,
    conflicts
      .filter((c) => approved.has(c.slot))
      .map((c) => ({ slot: c.slot, nodeId: c.nodeId, expectedSize: c.size, name: c.deviceName })),
    options,
  );
}
