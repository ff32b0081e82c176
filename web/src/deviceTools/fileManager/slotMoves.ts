// Moving and swapping samples between slots on the EP. Nothing is written before the checks pass,
// every sample that is replaced or removed is kept in the Recycle Bin first, a source is deleted
// only when it is still the sample that was copied, and a failed swap puts both slots back.
import { errorMessage } from '../../platform/errors';
import { crc32 } from '../../platform/hash';
import type { RawUploadArgs } from '../../sampler/connection';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { ReadBackSound, SampleWriteOptions } from '../../sampler/fileSystem';
import { isWriteCheckFailedError } from '../../sampler/errors';
import {
  isMultisample,
  slotFileName,
  slotFromFileName,
  type SoundMetadata,
} from '../../sampler/metadata';
import { applyWritePolicy } from '../../sampler/writePolicy';
import { usableZones } from '../../sampler/zoneMemory';
import { copyWithoutZonesText, firmwarePhrase } from '../../sampler/zoneTexts';
import { cannotKeepText, type GuardedItem, type KeepResult } from '../overwriteGuard';
import { keptSettings } from './slotPlans';

export const PACING_MS = 150;

export interface ListedSlot {
  nodeId: number;
  size: number;
}

/** The device operations a slot operation needs, bound to the EP the user confirmed. */
export interface SlotDevice {
  listSlots(): Promise<ReadonlyMap<number, ListedSlot>>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  /**
   * Writes "<NNN>.pcm" with these settings (intent "same-device"); answers what the slot read
   * back once it held what was sent.
   */
  upload(
    pcm: Uint8Array,
    slot: number,
    metadata: SoundMetadata,
    onProgress?: (fraction: number) => void,
  ): Promise<ReadBackSound>;
  deleteFile(node: number): Promise<void>;
  /** Renames a sample in place, writing only its name and format fields. */
  rename(node: number, slot: number, name: string): Promise<void>;
}

/** What a slot device is made from: the connection's file operations. */
export interface SlotConnection {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  uploadRawFile(...args: RawUploadArgs): Promise<number>;
  deleteFile(node: number): Promise<void>;
  renameSlot(node: number, name: string, options?: SampleWriteOptions): Promise<void>;
}

/** The slot operations' device over a connection and the sounds folder it found. */
export function slotDevice(c: SlotConnection, soundsFolder: number): SlotDevice {
  return {
    listSlots: async () => {
      const slots = new Map<number, ListedSlot>();
      for (const f of await c.listFiles(soundsFolder)) {
        const slot = f.isDirectory ? null : slotFromFileName(f.name);
        if (slot !== null) slots.set(slot, { nodeId: f.nodeId, size: f.size });
      }
      return slots;
    },
    getFileMetadata: async (node) => (await c.getFileMetadata(node)) ?? null,
    downloadFile: (node) => c.downloadFile(node),
    upload: async (pcm, slot, metadata, onProgress) => {
      const options: SampleWriteOptions = { slot, intent: 'same-device' };
      await c.uploadRawFile(
        pcm,
        slotFileName(slot),
        soundsFolder,
        slot,
        onProgress && ((done, total) => onProgress(total > 0 ? done / total : 0)),
        false,
        metadata,
        options,
      );
      if (!options.written) throw new Error(`Slot ${slot} couldn't be read back.`);
      return options.written;
    },
    deleteFile: (node) => c.deleteFile(node),
    rename: (node, slot, name) => c.renameSlot(node, name, { slot, intent: 'same-device' }),
  };
}

export interface SlotOpsDeps {
  device: SlotDevice;
  product: string | null;
  /** Keeps one sample in the Recycle Bin; never rejects. */
  keep(item: GuardedItem): Promise<KeepResult>;
  /** The zone map's zones for a multisample whose settings came back without them. */
  restoreZones(metadata: SoundMetadata, pcm: Uint8Array): Promise<SoundMetadata>;
  wait(ms: number): Promise<void>;
  /** The step a row shows while the operation runs; null clears it. */
  step(slot: number, text: string | null): void;
  /** How much of an upload the row showing it has sent, 0 to 1. */
  progress?(slot: number, fraction: number): void;
  /** What a slot holds now that the operation wrote it (null: emptied), shown before a re-read. */
  wrote?(slot: number, written: WrittenSample | null): void;
  touch?: boolean;
}

export interface WrittenSample {
  nodeId: number;
  size: number;
  metadata: SoundMetadata;
}

export interface MovingSample {
  slot: number;
  nodeId: number;
  size: number;
  name?: string | null;
}

export type MoveResult =
  | { ok: true; message: string; sourceDeleted: boolean }
  | {
      ok: false;
      message: string;
      /** The target held a sample when the move looked: a batch says so in its own words. */
      targetTaken?: boolean;
      warning?: string;
    };

const nameOf = (m: SoundMetadata | null | undefined) =>
  typeof m?.name === 'string' ? m.name : undefined;

const crcOf = (m: SoundMetadata | null | undefined) =>
  typeof m?.crc === 'number' ? m.crc : undefined;

const zonesUnknown = (m: SoundMetadata) => isMultisample(m) && !usableZones(m.regions);

/** Why the model cannot take this sample in that slot, if it cannot. */
function refusal(deps: SlotOpsDeps, metadata: SoundMetadata, slot: number): string | undefined {
  if (zonesUnknown(metadata)) return copyWithoutZonesText(firmwarePhrase(deps.product));
  return applyWritePolicy(deps.product, slot, keptSettings(metadata), 'same-device').blockedReason;
}

interface Prepared {
  metadata: SoundMetadata;
  data: Uint8Array;
}

/** Reads, checks and keeps one sample before it is written elsewhere. */
async function prepare(
  deps: SlotOpsDeps,
  sample: MovingSample,
  to: number,
  fail: (why: 'model' | 'keep', text: string) => MoveResult,
): Promise<Prepared | MoveResult> {
  const metadata = await deps.device.getFileMetadata(sample.nodeId);
  if (!metadata) return fail('model', "Its settings couldn't be read from the device.");
  // A multisample whose zones only the zone map knows is checked after they are restored.
  const first = zonesUnknown(metadata) ? undefined : refusal(deps, metadata, to);
  if (first) return fail('model', first);
  const kept = await deps.keep({
    slot: sample.slot,
    nodeId: sample.nodeId,
    name: sample.name ?? nameOf(metadata),
    expectedSize: sample.size,
    metadata,
  });
  if (!kept.ok) return fail('keep', cannotKeepText(kept, { touch: deps.touch }));
  const restored = await deps.restoreZones(metadata, kept.data);
  const again = refusal(deps, restored, to);
  if (again) return fail('model', again);
  return { metadata: restored, data: kept.data };
}

const isPrepared = (p: Prepared | MoveResult): p is Prepared => 'data' in p;

async function write(deps: SlotOpsDeps, p: Prepared, slot: number, from?: number): Promise<number> {
  const settings = keptSettings(p.metadata);
  const row = from ?? slot;
  const written = await deps.device.upload(p.data, slot, settings, (f) => deps.progress?.(row, f));
  deps.wrote?.(slot, { nodeId: written.nodeId, size: written.size, metadata: written.metadata });
  if (from !== undefined) deps.step(from, 'Setting metadata...');
  return written.nodeId;
}

/** Why a write to a slot failed, as a clause: the read-back's words, else the error's. */
const writeProblem = (e: unknown): string =>
  isWriteCheckFailedError(e) ? e.problem : errorMessage(e);

/**
 * Moves one sample into an empty slot (the single-move step; a batch runs it for each move).
 * The source is deleted only when its crc is unchanged after the copy landed.
 */
export async function moveSample(
  deps: SlotOpsDeps,
  source: MovingSample,
  to: number,
): Promise<MoveResult> {
  const a = source.slot;
  const b = to;
  if (a === b) return { ok: false, message: 'Source and target are the same slot.' };
  deps.step(a, 'Downloading...');
  deps.step(b, 'Waiting...');
  try {
    const prepared = await prepare(deps, source, b, (why, text) => ({
      ok: false,
      message:
        why === 'model'
          ? `Slot ${a} wasn't moved. ${text} It's still in slot ${a}.`
          : `Slot ${a} wasn't moved because I couldn't save a recovery copy. It's still in slot ${a}. ${text}`,
    }));
    if (!isPrepared(prepared)) return prepared;
    await deps.wait(PACING_MS);
    let listed: ReadonlyMap<number, ListedSlot>;
    try {
      listed = await deps.device.listSlots();
    } catch {
      return {
        ok: false,
        message: `Slot ${a} wasn't moved because I couldn't check that slot ${b} is still empty. It's still in slot ${a}.`,
      };
    }
    if (listed.has(b))
      return {
        ok: false,
        targetTaken: true,
        message: `Slot ${a} wasn't moved because slot ${b} now holds a sample. It's still in slot ${a}.`,
      };
    deps.step(a, `Uploading to slot ${b}...`);
    try {
      await write(deps, prepared, b, a);
    } catch (e) {
      return {
        ok: false,
        message: `Slot ${a} wasn't moved because slot ${b} didn't take it (${writeProblem(e)}). It's still in slot ${a}, and a copy is in the Recycle Bin.`,
      };
    }
    await deps.wait(PACING_MS);
    deps.step(a, 'Cleaning up...');
    deps.step(b, 'Done');
    const now = await deps.device.getFileMetadata(source.nodeId).catch(() => null);
    const before = crcOf(prepared.metadata);
    if (now && before !== undefined && crcOf(now) !== before)
      return {
        ok: true,
        sourceDeleted: false,
        message: `Slot ${a} changed on the device during the move, so I kept it. Slot ${b} has the sample as it was when the move started.`,
      };
    const bothSlots = {
      ok: true as const,
      sourceDeleted: false,
      message: `Failed to delete source slot ${a} after successful upload to slot ${b}. The sample now exists in both slots. You can manually delete slot ${a}.`,
    };
    // Without its crc the source cannot be shown to be the copied sample, so it stays.
    if (!now || before === undefined) return bothSlots;
    try {
      await deps.device.deleteFile(source.nodeId);
    } catch {
      return bothSlots;
    }
    deps.wrote?.(a, null);
    return { ok: true, sourceDeleted: true, message: `Moved sample from slot ${a} to slot ${b}.` };
  } catch (e) {
    return { ok: false, message: `Move failed: ${errorMessage(e)}` };
  } finally {
    deps.step(a, 'Done');
    deps.step(b, 'Done');
  }
}

/** Whether a slot holds, by its crc, the sample kept from it. */
async function holds(deps: SlotOpsDeps, slot: number, data: Uint8Array): Promise<boolean> {
  try {
    const listed = (await deps.device.listSlots()).get(slot);
    if (!listed) return false;
    const m = await deps.device.getFileMetadata(listed.nodeId);
    return listed.size === data.length && crcOf(m) === crc32(data);
  } catch {
    return false;
  }
}

/**
 * Swaps two samples. When the second write fails, B goes back into its slot; A is read too,
 * since the failed write may have part-written it, and written back from its kept copy if it
 * no longer holds its sample. "No data was lost" is said only when both read back as before.
 */
export async function swapSamples(
  deps: SlotOpsDeps,
  first: MovingSample,
  second: MovingSample,
): Promise<MoveResult> {
  const a = first.slot;
  const b = second.slot;
  if (a === b) return { ok: false, message: 'Source and target are the same slot.' };
  deps.step(a, 'Downloading...');
  deps.step(b, 'Waiting...');
  const fail =
    (slot: number) =>
    (why: 'model' | 'keep', text: string): MoveResult => ({
      ok: false,
      message:
        why === 'model'
          ? `Slot ${slot} wasn't moved. ${text} It's still in slot ${slot}.`
          : `Slots ${a} and ${b} weren't swapped because I couldn't save a recovery copy of slot ${slot}. Both samples are where they were. ${text}`,
    });
  try {
    const pa = await prepare(deps, first, b, fail(a));
    if (!isPrepared(pa)) return pa;
    deps.step(b, 'Downloading...');
    const pb = await prepare(deps, second, a, fail(b));
    if (!isPrepared(pb)) return pb;
    await deps.wait(PACING_MS);
    deps.step(a, `Uploading to slot ${b}...`);
    try {
      await write(deps, pa, b, a);
    } catch (e) {
      return {
        ok: false,
        message: `Slots ${a} and ${b} weren't swapped: slot ${b} didn't take slot ${a}'s sample (${writeProblem(e)}). Slot ${a} is as it was, and a copy of slot ${b}'s sample is in the Recycle Bin.`,
      };
    }
    await deps.wait(PACING_MS);
    deps.step(b, `Uploading to slot ${a}...`);
    try {
      await write(deps, pb, a, b);
    } catch {
      return await rollBack(deps, a, b, pa, pb);
    }
    deps.step(a, 'Cleaning up...');
    return { ok: true, sourceDeleted: true, message: `Swapped slot ${a} with slot ${b}.` };
  } catch (e) {
    return { ok: false, message: `Move failed: ${errorMessage(e)}` };
  } finally {
    deps.step(a, 'Done');
    deps.step(b, 'Done');
  }
}

async function rollBack(
  deps: SlotOpsDeps,
  a: number,
  b: number,
  pa: Prepared,
  pb: Prepared,
): Promise<MoveResult> {
  try {
    await write(deps, pb, b);
  } catch {
    return {
      ok: false,
      message: `Swap failed: second upload and rollback both failed.  Slot ${b} now contains data from slot ${a}.  Original data for slot ${b} may be lost.`,
      warning: `Slot ${b} was overwritten but slot ${a} was not updated.  Please check both slots and restore from backup if needed. A copy of slot ${b}'s sample is in the Recycle Bin.`,
    };
  }
  if (!(await holds(deps, a, pa.data))) {
    try {
      await write(deps, pa, a);
    } catch {
      // Read back below: the message names what is not as it was.
    }
  }
  const lost = [];
  if (!(await holds(deps, a, pa.data))) lost.push(a);
  if (!(await holds(deps, b, pb.data))) lost.push(b);
  if (lost.length === 0)
    return {
      ok: false,
      message: 'Swap failed on second upload. Rollback succeeded - no data was lost.',
    };
  const which = lost.map((s) => `slot ${s}`).join(' and ');
  return {
    ok: false,
    message: `Swap failed on second upload, and ${which} ${lost.length === 1 ? "doesn't" : "don't"} hold ${lost.length === 1 ? 'its sample' : 'their samples'} as before. ${lost.length === 1 ? 'Its copy is' : 'Their copies are'} in the Recycle Bin.`,
  };
}
