// The check after a restore's uploads: every written sample must be found in the device's own
// listing, in a slot that did not hold a sound before (unless it was replaced), and where two
// uploads of one size could be confused, the device's checksum decides.
import type { FileEntry } from '../../sampler/fileProtocol';
import { log } from '../../platform/log';
import { formatSlotList } from '../slotList';
import type { DeviceTarget } from './analyse';
import type { RestoreDevice } from './device';

export interface Written {
  backupSlot: number;
  requested: number;
  landed: number;
  name: string;
  size: number;
  digest: number;
  overwrite: boolean;
}

/**
 * Finds each written sample in the listing: its landed slot, its requested one, or a unique file
 * of its size and name. Sounds that were there before the restore are never taken for it (unless
 * replaced), and where two uploads of one size could be confused the device's checksum decides.
 * Answers the failure sentence, or null.
 */
export async function verifyWritten(
  device: RestoreDevice,
  target: DeviceTarget,
  written: Written[],
  before: ReadonlySet<number>,
  remap: Map<number, number>,
): Promise<string | null> {
  let entries: FileEntry[];
  try {
    entries = await device.listFiles(target.soundsFolderId);
  } catch {
    return 'Could not read the device sound list to check the uploads.';
  }
  const files = new Map<number, FileEntry>();
  for (const e of entries) {
    const m = /^(\d{1,3})(?:\.|\s)/.exec(e.name);
    if (!e.isDirectory && m) files.set(Number(m[1]), e);
  }
  const overwritten = new Set(written.filter((w) => w.overwrite).map((w) => w.requested));
  const candidate = (slot: number, w: Written) =>
    files.get(slot)?.size === w.size && (!before.has(slot) || overwritten.has(slot));
  const missing: number[] = [];
  const matched = new Map<Written, number>();
  for (const w of written) {
    let at = [w.landed, w.requested].find((s) => candidate(s, w));
    if (at === undefined) {
      const named = [...files].filter(
        ([s, e]) =>
          candidate(s, w) && e.name.toLowerCase().includes(w.name.toLowerCase()) && !!w.name,
      );
      if (named.length === 1) at = named[0][0];
    }
    if (at === undefined) {
      missing.push(w.backupSlot);
      continue;
    }
    matched.set(w, at);
    if (at !== w.landed) {
      log(
        'warn',
        `[SmartRestore] Backup slot ${w.backupSlot} is actually at slot ${at}; corrected from the live listing`,
      );
      if (at === w.backupSlot) remap.delete(w.backupSlot);
      else remap.set(w.backupSlot, at);
    }
  }
  if (missing.length)
    return `${missing.length} of ${written.length} uploaded ${written.length === 1 ? 'sample' : 'samples'} could not be found on the device afterwards (backup ${formatSlotList(missing)}).`;

  const unconfirmed: number[] = [];
  const notReplaced: number[] = [];
  for (const [w, at] of matched) {
    const shared = written.some((o) => o !== w && o.size === w.size);
    if (!shared && !w.overwrite) continue;
    const m = await device.getFileMetadata(files.get(at)!.nodeId).catch(() => null);
    const crc = typeof m?.crc === 'number' ? m.crc : undefined;
    if (w.overwrite) {
      if (crc !== undefined ? crc !== w.digest : !listedNameMatches(files.get(at)!, w.name))
        notReplaced.push(at);
    } else if (crc !== w.digest) unconfirmed.push(at);
  }
  if (unconfirmed.length)
    return `The device did not confirm which sample is in ${formatSlotList(unconfirmed)}: the listing has no names and several uploads are the same size.`;
  if (notReplaced.length)
    return `The device did not confirm that the sound in ${formatSlotList(notReplaced)} was replaced, so the old sound may still be there.`;
  return null;
}

const listedNameMatches = (e: FileEntry, name: string) =>
  !!name && e.name.toLowerCase().includes(name.toLowerCase());
