// Samples captured into the Recycle Bin go back into a slot of the EP they came from, one
// journaled "device-restore" op each: the slot's occupant is kept in the bin first, the audio and
// settings are written, read back and compared, and only a confirmed restore takes the capture
// out of the bin. An interruption leaves the op for "Check the EP" or "Leave in Bin".
import type { CheckResult, SampleRestoreService } from '../library/binServices';
import { deviceText, restoreQueue } from '../library/binServices';
import type { LibraryClient } from '../library/client';
import type { CaptureEntry, Member, Op, RecycleEntry } from '../library/types';
import { errorMessage } from '../platform/errors';
import { keepSoundInBin } from './binCapture';
import { isWriteCheckFailedError } from './errors';
import type { DeviceConnectionController } from './deviceConnectionController';
import type { FileEntry } from './fileProtocol';
import type { SampleWriteOptions } from './fileSystem';
import { sessionLog } from './log';
import { slotFileName, type SoundMetadata } from './metadata';
import { isRomLockedSlot, modelFromName } from './models';
import { READ_BACK_TEXTS, settingsThatDiffer } from './soundTransfers';

export type RefusalReason =
  'not-a-sample' | 'other-device' | 'device-changed' | 'no-target' | 'no-audio' | 'no-free-slot';

export const REFUSAL_TEXTS: Record<RefusalReason, string> = {
  'not-a-sample': 'This item cannot go back to a device.',
  'other-device': 'This sample came from another EP. Connect that EP to restore it.',
  'device-changed': 'The EP changed during the restore, so the rest were left in the bin.',
  'no-target': 'The bin doesn’t know which slot this sample came from.',
  'no-audio': 'The audio for this sample is missing, so nothing was sent.',
  'no-free-slot': 'Every user slot on this EP is full. Free a slot and try again.',
};

interface SlotGroup {
  name: string;
  first: number;
  last: number;
  rom?: boolean;
}

const STANDARD_GROUPS: SlotGroup[] = [
  { name: 'KICK', first: 1, last: 99 },
  { name: 'SNARE', first: 100, last: 199 },
  { name: 'CYMB', first: 200, last: 299 },
  { name: 'PERC', first: 300, last: 399 },
  { name: 'BASS', first: 400, last: 499 },
  { name: 'MELOD', first: 500, last: 599 },
  { name: 'LOOP', first: 600, last: 699 },
  { name: 'USER 1', first: 700, last: 799 },
  { name: 'USER 2', first: 800, last: 899 },
  { name: 'SFX', first: 900, last: 999 },
];

const EP1320_GROUPS: SlotGroup[] = [
  { name: 'PERX', first: 1, last: 69, rom: true },
  { name: 'PHRASI', first: 70, last: 114, rom: true },
  { name: 'INSTRUM', first: 115, last: 127, rom: true },
  { name: 'SOLUS', first: 128, last: 155, rom: true },
  { name: 'SONUM', first: 156, last: 220, rom: true },
  { name: 'APERTO 1', first: 221, last: 399 },
  { name: 'APERTO 2', first: 400, last: 549 },
  { name: 'APERTO 3', first: 550, last: 649 },
  { name: 'APERTO 4', first: 650, last: 749 },
  { name: 'APERTO 5', first: 750, last: 999 },
];

export function slotGroups(product: string | null | undefined): SlotGroup[] {
  return modelFromName(product) === 'EP-1320' ? EP1320_GROUPS : STANDARD_GROUPS;
}

/** The connected EP as a restore sees it. */
export interface RestoreDevice {
  /** The connected real EP's serial and product, or null (nothing or only the demo). */
  connected(): { serial: string; product: string | null } | null;
  withJob<T>(fn: () => Promise<T>): Promise<T>;
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
  uploadRawFile(
    data: Uint8Array,
    name: string,
    parentNode: number,
    targetFileId?: number,
    onProgress?: undefined,
    isProject?: boolean,
    metadata?: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<number>;
  /** Tells the page when the connected EP changed. */
  onChange(listener: () => void): () => void;
}

export type SlotAnswer = 'cancel' | 'next-empty' | 'overwrite';

export interface RestoreUi {
  askOccupied(q: { slot: number; occupant: string; nextFree: number | null }): Promise<SlotAnswer>;
  /** The old sample could not be kept (`reason` says why): overwrite it anyway? */
  askOverwriteAnyway(slot: number, reason: string): Promise<boolean>;
  notify(n: { title: string; message: string; color: string; autoClose?: number | false }): void;
  track?(event: string, properties: Record<string, unknown>): void;
}

interface SlotFile {
  nodeId: number;
  name: string;
  sampleName: string;
  size: number;
}

interface Run {
  serial: string;
  product: string | null;
  slotMap: Map<number, SlotFile>;
  soundsFolderId: number;
  reserved: Set<number>;
  stillConnected(): boolean;
}

type Outcome =
  | { kind: 'restored'; slot: number; fromRom: boolean }
  | { kind: 'refused'; reason: RefusalReason }
  | { kind: 'cancelled' };

const SLOT_FILE = /^(\d{1,3})\.[^.]+$/;

export function isSampleCapture(entry: RecycleEntry): entry is CaptureEntry {
  return entry.type === 'device-capture' && entry.kind === 'ep:sample';
}

interface CaptureFields {
  serial: string | null;
  device: SoundMetadata | null;
  deviceName: string | null;
}

function captureFields(entry: CaptureEntry): CaptureFields {
  const m = entry.capture.metadata as Record<string, unknown> | null;
  const device = m?.device;
  return {
    serial: typeof m?.serial === 'string' ? m.serial : null,
    device:
      typeof device === 'object' && device !== null && !Array.isArray(device)
        ? (device as SoundMetadata)
        : null,
    deviceName: typeof m?.deviceName === 'string' ? m.deviceName : null,
  };
}

const audioMember = (entry: CaptureEntry): Member | undefined =>
  entry.capture.members.find((m) => m.role === 'audio');

/** The metadata written back: the captured settings without what the device computes itself. */
export function restoredMetadata(entry: CaptureEntry): SoundMetadata {
  const f = captureFields(entry);
  const out: SoundMetadata = { ...(f.device ?? {}) };
  for (const key of ['crc', 'type', 'duration', 'sound.loopstart', 'sound.loopend'])
    delete out[key];
  out.name = Array.from(f.deviceName || entry.name)
    .slice(0, 16)
    .join('');
  if (typeof out.channels !== 'number') out.channels = 1;
  if (typeof out.samplerate !== 'number') out.samplerate = 44_100;
  if (typeof out.format !== 'string') out.format = 's16';
  return out;
}

/** What differs between the capture and what its slot holds now, or null. */
function compareReadBack(
  entry: CaptureEntry,
  stored: Uint8Array,
  back: Uint8Array,
  metadata: SoundMetadata | null | undefined,
): string | null {
  if (back.length !== stored.length) return READ_BACK_TEXTS.length;
  for (let i = 0; i < stored.length; i++) if (back[i] !== stored[i]) return READ_BACK_TEXTS.audio;
  if (!metadata) return READ_BACK_TEXTS.unreadable;
  const changed = settingsThatDiffer(restoredMetadata(entry), metadata);
  return changed.length > 0 ? READ_BACK_TEXTS.settings(changed) : null;
}

export interface BinRestoreDeps {
  client: () => Promise<LibraryClient | undefined>;
  device: RestoreDevice;
  ui: RestoreUi;
}

export function createDeviceSampleRestore(deps: BinRestoreDeps): SampleRestoreService {
  const { device, ui } = deps;

  async function library(): Promise<LibraryClient> {
    const c = await deps.client();
    if (!c) throw new Error('The Recycle Bin is not available.');
    return c;
  }

  async function listDevice(): Promise<{ slotMap: Map<number, SlotFile>; soundsFolderId: number }> {
    const root = await device.listFiles(0);
    const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
    if (!folder) throw new Error('Could not find the sounds folder on the device.');
    const slotMap = new Map<number, SlotFile>();
    for (const e of await device.listFiles(folder.nodeId)) {
      const m = SLOT_FILE.exec(e.name);
      if (!m || e.isDirectory) continue;
      const named = e as FileEntry & { sampleName?: string };
      slotMap.set(Number(m[1]), {
        nodeId: e.nodeId,
        name: e.name,
        sampleName: named.sampleName ?? '',
        size: e.size,
      });
    }
    return { slotMap, soundsFolderId: folder.nodeId };
  }

  // A listing names files by slot only: the sound's own name is in its settings.
  async function occupantName(file: SlotFile): Promise<string> {
    try {
      const name = (await device.getFileMetadata(file.nodeId))?.name;
      return typeof name === 'string' && name ? name : file.name;
    } catch {
      return file.name;
    }
  }

  const isFree = (run: Run, slot: number) => !run.slotMap.has(slot) && !run.reserved.has(slot);

  function firstFreeUserSlot(run: Run): number | null {
    for (const g of slotGroups(run.product)) {
      if (g.rom) continue;
      for (let s = g.first; s <= g.last; s++)
        if (!isRomLockedSlot(run.product, s) && isFree(run, s)) return s;
    }
    return null;
  }

  function nextFreeInGroup(run: Run, target: number): number | null {
    const g = slotGroups(run.product).find((x) => target >= x.first && target <= x.last);
    if (!g || g.rom) return null;
    for (let s = g.first; s <= g.last; s++) if (isFree(run, s)) return s;
    return null;
  }

  async function restoreOne(
    client: LibraryClient,
    run: Run,
    entry: RecycleEntry,
    batch: boolean,
  ): Promise<Outcome> {
    if (!isSampleCapture(entry)) return { kind: 'refused', reason: 'not-a-sample' };
    const fields = captureFields(entry);
    if (fields.serial !== run.serial) return { kind: 'refused', reason: 'other-device' };
    if (!run.stillConnected()) return { kind: 'refused', reason: 'device-changed' };
    const target = Number(entry.capture.restoreTarget.slot);
    if (!Number.isInteger(target) || target < 1) return { kind: 'refused', reason: 'no-target' };
    const member = audioMember(entry);
    if (!member) return { kind: 'refused', reason: 'no-audio' };
    let audio: Uint8Array;
    try {
      audio = await client.readObject(member.hash, member.bytes);
    } catch {
      return { kind: 'refused', reason: 'no-audio' };
    }

    let slot = target;
    let fromRom = false;
    let recovery: string | null = null;
    if (isRomLockedSlot(run.product, target)) {
      const free = firstFreeUserSlot(run);
      if (free === null) return { kind: 'refused', reason: 'no-free-slot' };
      slot = free;
      fromRom = true;
    } else if (run.reserved.has(target)) {
      const free = nextFreeInGroup(run, target);
      if (free === null) return { kind: 'refused', reason: 'no-free-slot' };
      slot = free;
    } else if (run.slotMap.has(target)) {
      const occupant = run.slotMap.get(target)!;
      const answer: SlotAnswer = batch
        ? 'overwrite'
        : await ui.askOccupied({
            slot: target,
            occupant: occupant.sampleName || (await occupantName(occupant)),
            nextFree: nextFreeInGroup(run, target),
          });
      if (answer === 'cancel') return { kind: 'cancelled' };
      if (answer === 'next-empty') {
        const free = nextFreeInGroup(run, target);
        if (free === null) return { kind: 'refused', reason: 'no-free-slot' };
        slot = free;
      } else {
        try {
          const kept = await keepSoundInBin(
            device,
            run.serial,
            {
              slot: target,
              nodeId: occupant.nodeId,
              expectedSize: occupant.size,
              name: occupant.sampleName || null,
            },
            { provider: async () => client },
          );
          recovery = kept.entryId;
        } catch (e) {
          sessionLog(
            'warn',
            `[RecycleBin] Could not keep slot ${target} before the restore: ${errorMessage(e)}`,
          );
          if (!(await ui.askOverwriteAnyway(target, errorMessage(e)))) return { kind: 'cancelled' };
        }
      }
    }
    if (!run.stillConnected()) return { kind: 'refused', reason: 'device-changed' };

    const capturedSlot = target;
    let op = await client.journalBegin({
      kind: 'device-restore',
      destructive: recovery !== null,
      entryId: entry.id,
      deviceInstanceId: entry.capture.deviceInstanceId,
      target: { slot: String(slot) },
      detail: {
        from: capturedSlot,
        fromRom,
        replacing: slot === capturedSlot && run.slotMap.has(slot),
      },
    });
    if (recovery) op = await client.journalAttachRecovery(op.id, recovery);
    await client.journalAdvance(op.id, 'writing');
    run.reserved.add(slot);

    // The audio goes with its settings ({channels, samplerate} with the audio itself), and the
    // write reads the slot back: its size, the device's crc of the audio and the settings.
    try {
      await device.uploadRawFile(
        audio,
        slotFileName(slot),
        run.soundsFolderId,
        slot,
        undefined,
        false,
        restoredMetadata(entry),
        { slot, intent: 'same-device' },
      );
    } catch (e) {
      const problem = isWriteCheckFailedError(e) ? e.problem : null;
      await client.journalFail(op.id, problem ?? errorMessage(e), false).catch(() => undefined);
      if (problem === null) throw e;
      throw new Error(`The EP didn’t confirm the restore (${problem}), so it stays in the bin.`, {
        cause: e,
      });
    }
    await client.journalAdvance(op.id, 'verifying');
    await client.journalAdvance(op.id, 'committed');
    await client.recycleFinishCaptureRestore(entry.id, op.id);
    return { kind: 'restored', slot, fromRom };
  }

  async function runRestore(entries: CaptureEntry[]): Promise<void> {
    const start = device.connected();
    if (!start) return;
    await restoreQueue(() =>
      device.withJob(async () => {
        const client = await library();
        const ids = new Set(entries.map((e) => e.id));
        const inBin = (await client.recycleList()).filter((e) => ids.has(e.id));
        if (inBin.length === 0) return;
        const listed = await listDevice();
        const run: Run = {
          serial: start.serial,
          product: start.product,
          ...listed,
          reserved: new Set(),
          stillConnected: () => device.connected()?.serial === start.serial,
        };
        const batch = inBin.length > 1;
        const restored: { slot: number; fromRom: boolean }[] = [];
        const texts: string[] = [];
        for (const entry of inBin) {
          let outcome: Outcome;
          try {
            outcome = await restoreOne(client, run, entry, batch);
          } catch (e) {
            sessionLog('error', `[RecycleBin] Restore of ${entry.id} failed: ${errorMessage(e)}`);
            texts.push(errorMessage(e));
            continue;
          }
          if (outcome.kind === 'restored') restored.push(outcome);
          else if (outcome.kind === 'refused') {
            texts.push(REFUSAL_TEXTS[outcome.reason]);
            if (outcome.reason === 'device-changed') break;
          } else if (!batch) return;
        }
        if (restored.length > 0) {
          ui.track?.('recycle_bin_restored', { fileCount: restored.length });
          const where =
            restored.length === 1 ? `slot ${restored[0].slot}` : `${restored.length} slots`;
          const rom = restored.some((r) => r.fromRom)
            ? ' Factory ROM slots went to the first empty user slot.'
            : '';
          ui.notify({
            title: restored.length === 1 ? 'Sample Restored' : 'Samples Restored',
            message: `Restored to ${where}.${rom}`,
            color: 'green',
          });
        }
        if (texts.length > 0)
          ui.notify({
            title: texts.length === 1 ? 'Not Restored' : `${texts.length} Not Restored`,
            message: [...new Set(texts)].join(' '),
            color: 'orange',
            autoClose: 8_000,
          });
      }),
    );
  }

  async function checkInterrupted(op: Op): Promise<CheckResult> {
    const client = await library();
    const entry = (await client.recycleList()).find((e) => e.id === op.entryId);
    if (!entry || !isSampleCapture(entry)) return 'not-there';
    const serial = captureFields(entry).serial;
    const start = device.connected();
    if (!start || serial === null || start.serial !== serial) return 'not-connected';
    return restoreQueue(() =>
      device.withJob(async (): Promise<CheckResult> => {
        const same = () => device.connected()?.serial === serial;
        if (!same()) return 'not-connected';
        const { slotMap } = await listDevice();
        const slot = Number(op.target?.slot);
        const member = audioMember(entry);
        if (!Number.isInteger(slot) || slot < 1 || !member) return 'not-there';
        const state = (await client.journalList(false)).find((o) => o.id === op.id)?.state;
        if (state !== 'recovery-required') return 'settled';
        const stored = await client.readObject(member.hash, member.bytes);
        const file = slotMap.get(slot);
        if (!file) return 'not-there';
        const back = await device.downloadFile(file.nodeId);
        const metadata = await device.getFileMetadata(file.nodeId);
        if (compareReadBack(entry, stored, back.data, metadata) !== null) return 'not-there';
        if (!same()) return 'not-connected';
        const now = (await client.journalList(false)).find((o) => o.id === op.id)?.state;
        if (now !== 'recovery-required') return 'settled';
        await client.journalResolve(op.id, 'committed');
        await client.recycleFinishCaptureRestore(entry.id, op.id);
        return 'finished';
      }),
    );
  }

  return {
    restoreOffReason(entry, deviceNames) {
      if (!isSampleCapture(entry)) return undefined;
      const text = deviceText(entry.capture.deviceInstanceId, deviceNames);
      const connected = device.connected();
      if (!connected) return `Connect your ${text} to restore.`;
      if (captureFields(entry).serial !== connected.serial)
        return `This came from a different ${text}. Connect it to restore.`;
      return undefined;
    },
    restoreSamples: runRestore,
    checkInterrupted,
    leaveInterrupted: (op) =>
      restoreQueue(async () => {
        const client = await library();
        const now = (await client.journalList(false)).find((o) => o.id === op.id);
        if (now?.state === 'recovery-required') await client.journalResolve(op.id, 'interrupted');
      }),
    subscribe: (listener) => device.onChange(listener),
  };
}

/** The connection controller as a restore uses it: only a real EP with a serial counts. */
export function restoreDeviceOf(controller: DeviceConnectionController): RestoreDevice {
  const connected = () => {
    const s = controller.state;
    const d = s.currentDevice;
    return s.isConnected && !s.isMockMode && d?.serial
      ? { serial: d.serial, product: d.product ?? d.name }
      : null;
  };
  return {
    connected,
    withJob: (fn) => controller.withDeviceJob(fn),
    listFiles: (n) => controller.listFiles(n),
    downloadFile: (n) => controller.downloadFile(n),
    getFileMetadata: (n) => controller.getFileMetadata(n),
    uploadRawFile: (...a) => controller.uploadRawFile(...a),
    onChange(listener) {
      // Told only when the EP in use changes, not at every busy flicker.
      let last = connected()?.serial ?? null;
      return controller.store.subscribe(() => {
        const now = connected()?.serial ?? null;
        if (now === last) return;
        last = now;
        listener();
      });
    },
  };
}
