// Where each backup sample goes on the device. Pure and deterministic: the review and the run plan
// from the same listing, so a plan that changed between the two is caught by comparing them.
// Nothing on the device is replaced unless the user approved that slot, and factory slots are
// never written.
import { readPadReferences } from '../../projects/padReferences';
import type { ModelId } from '../../sampler/models';
import { capabilitiesOf } from '../../sampler/models';

export const MAX_SLOT = 999;

export interface SlotLimits {
  /** Highest factory slot held in read-only memory (0 when the model has none). */
  romLockedMax: number;
  /** First slot of the user's samples: relocations look there first. */
  userSlotStart: number;
  maxSlot: number;
}

export function slotLimitsFor(model: ModelId | null | undefined): SlotLimits {
  if (!model) return { romLockedMax: 0, userSlotStart: 900, maxSlot: MAX_SLOT };
  const caps = capabilitiesOf(model);
  return {
    romLockedMax: caps.romLockedFactory ? (caps.factorySoundIdMax ?? 0) : 0,
    userSlotStart: caps.userSampleSlotStart,
    maxSlot: MAX_SLOT,
  };
}

export const isRomSlot = (limits: SlotLimits, slot: number) =>
  slot >= 1 && slot <= limits.romLockedMax;

export interface Encoding {
  channels?: number;
  samplerate?: number;
  format?: string;
}

export type Settings = Record<string, unknown>;

export interface DeviceSound {
  slot: number;
  size: number;
  digest?: number;
  name?: string;
  settings?: Settings;
  encoding: Encoding;
}

export interface BackupSample {
  slot: number;
  size: number;
  digest?: number;
  /** Absent when the sample's settings could not be adapted to the device. */
  settings?: Settings;
  encoding: Encoding;
  /** Refused for the device, but an identical sound is already on it. */
  noWrite: boolean;
}

export type PlacementKind = 'skip' | 'upload' | 'reuse' | 'overwrite' | 'relocate' | 'unplaceable';

export interface SlotPlacement {
  kind: PlacementKind;
  backupSlot: number;
  targetSlot?: number;
  /** The audio is there, but in another encoding: sent again into the same slot. */
  resend?: boolean;
  /** The audio is there, but its settings must be written back. */
  restoreSettings?: boolean;
}

export type CollisionReason = 'rom' | 'unidentified' | 'unverified' | 'different';

export interface Collision {
  slot: number;
  reason: CollisionReason;
  deviceName?: string;
}

export interface PlanInput {
  device: readonly DeviceSound[];
  backup: readonly BackupSample[];
  /** Slots the backup's projects use that no accepted backup sample fills. */
  reserved: ReadonlySet<number>;
  limits: SlotLimits;
  overwrite: boolean;
  /** When given, only these slots may be overwritten. */
  approved?: ReadonlySet<number>;
}

export interface RestorePlan {
  placements: SlotPlacement[];
  collisions: Collision[];
  bytesToUpload: number;
  bytesReplaced: number;
  bytesSaved: number;
}

export const sameAudio = (a: { size: number; digest?: number }, b: typeof a) =>
  a.size === b.size && a.digest !== undefined && b.digest !== undefined && a.digest === b.digest;

export function sameEncoding(a: Encoding, b: Encoding): boolean {
  const keys = ['channels', 'samplerate', 'format'] as const;
  return keys.every((k) => a[k] === undefined || b[k] === undefined || a[k] === b[k]);
}

const ENCODING_KEYS = new Set(['name', 'channels', 'samplerate', 'format']);

export function sameSettings(backup: Settings | undefined, device: Settings | undefined): boolean {
  if (!backup) return true;
  if (!device) return false;
  for (const [key, value] of Object.entries(backup)) {
    if (ENCODING_KEYS.has(key)) continue;
    const there = key === 'time.mode' && !(key in device) ? 'off' : device[key];
    if (JSON.stringify(value) !== JSON.stringify(there)) return false;
  }
  return true;
}

function collisionReason(limits: SlotLimits, sample: BackupSample, sound: DeviceSound) {
  if (isRomSlot(limits, sample.slot)) return 'rom';
  if (sound.digest === undefined && !sound.name) return 'unidentified';
  if (sample.size === sound.size && (sample.digest === undefined || sound.digest === undefined))
    return 'unverified';
  return 'different';
}

/** Slots in the order relocations try them: the user's slots first, then the non-factory rest. */
export function relocationOrder(limits: SlotLimits): number[] {
  const order: number[] = [];
  for (let s = limits.userSlotStart; s <= limits.maxSlot; s++) order.push(s);
  for (let s = limits.romLockedMax + 1; s < limits.userSlotStart; s++) order.push(s);
  return order;
}

export function planRestore(input: PlanInput): RestorePlan {
  const { limits } = input;
  const samples = [...input.backup].sort((a, b) => a.slot - b.slot);
  const bySlot = new Map(input.device.map((d) => [d.slot, d]));
  const placed = new Map<number, SlotPlacement>();
  const collisions: Collision[] = [];
  const place = (p: SlotPlacement) => placed.set(p.backupSlot, p);

  for (const sample of samples) {
    const sound = bySlot.get(sample.slot);
    if (!sound) continue;
    const slot = sample.slot;
    if (sameAudio(sample, sound)) {
      if (isRomSlot(limits, slot) || sample.noWrite)
        place({ kind: 'skip', backupSlot: slot, targetSlot: slot });
      else if (!sameEncoding(sample.encoding, sound.encoding))
        place({ kind: 'upload', backupSlot: slot, targetSlot: slot, resend: true });
      else
        place({
          kind: 'skip',
          backupSlot: slot,
          targetSlot: slot,
          ...(sameSettings(sample.settings, sound.settings) ? {} : { restoreSettings: true }),
        });
    } else if (!sample.noWrite) {
      collisions.push({
        slot,
        reason: collisionReason(limits, sample, sound),
        ...(sound.name ? { deviceName: sound.name } : {}),
      });
    }
  }

  const reuseTargets = new Set<number>();
  for (const sample of samples) {
    if (!sample.noWrite || placed.has(sample.slot)) continue;
    const match = input.device.find((d) => sameAudio(sample, d));
    if (match) {
      place({ kind: 'reuse', backupSlot: sample.slot, targetSlot: match.slot });
      reuseTargets.add(match.slot);
    } else place({ kind: 'skip', backupSlot: sample.slot, targetSlot: sample.slot });
  }

  const overwritten = new Set<number>();
  if (input.overwrite) {
    for (const c of collisions) {
      if (c.reason === 'rom' || c.reason === 'unidentified') continue;
      if (placed.has(c.slot) || reuseTargets.has(c.slot)) continue;
      if (input.approved && !input.approved.has(c.slot)) continue;
      place({ kind: 'overwrite', backupSlot: c.slot, targetSlot: c.slot });
      overwritten.add(c.slot);
    }
  }

  for (const sample of samples) {
    if (placed.has(sample.slot) || sample.digest === undefined) continue;
    const match = input.device.find(
      (d) =>
        d.slot !== sample.slot &&
        !overwritten.has(d.slot) &&
        sameAudio(sample, d) &&
        sameEncoding(sample.encoding, d.encoding) &&
        sameSettings(sample.settings, d.settings),
    );
    if (match) place({ kind: 'reuse', backupSlot: sample.slot, targetSlot: match.slot });
  }

  for (const sample of samples) {
    if (placed.has(sample.slot) || bySlot.has(sample.slot) || isRomSlot(limits, sample.slot))
      continue;
    place({ kind: 'upload', backupSlot: sample.slot, targetSlot: sample.slot });
  }

  const backupSlots = new Set(samples.map((s) => s.slot));
  const occupied = new Set<number>(bySlot.keys());
  for (const r of input.reserved) if (!backupSlots.has(r)) occupied.add(r);
  for (const p of placed.values()) if (p.targetSlot !== undefined) occupied.add(p.targetSlot);
  const order = relocationOrder(limits);
  for (const sample of samples) {
    if (placed.has(sample.slot)) continue;
    const free = order.find((s) => !occupied.has(s));
    if (free === undefined) {
      place({ kind: 'unplaceable', backupSlot: sample.slot });
      continue;
    }
    occupied.add(free);
    place({ kind: 'relocate', backupSlot: sample.slot, targetSlot: free });
  }

  const placements = samples.map((s) => placed.get(s.slot)!);
  let bytesToUpload = 0;
  let bytesReplaced = 0;
  let bytesSaved = 0;
  const sizeOf = new Map(samples.map((s) => [s.slot, s.size]));
  for (const p of placements) {
    const size = sizeOf.get(p.backupSlot) ?? 0;
    if (p.kind === 'skip' || p.kind === 'reuse') bytesSaved += size;
    if (p.kind === 'upload' || p.kind === 'relocate' || p.kind === 'overwrite')
      bytesToUpload += size;
    if ((p.kind === 'overwrite' || p.resend) && p.targetSlot !== undefined)
      bytesReplaced += bySlot.get(p.targetSlot)?.size ?? 0;
  }
  return { placements, collisions, bytesToUpload, bytesReplaced, bytesSaved };
}

/** Pad-referenced slots of the backup's projects that no accepted backup sample fills. */
export function reservedSlots(
  projects: Iterable<Uint8Array>,
  acceptedSlots: ReadonlySet<number>,
): Set<number> {
  const reserved = new Set<number>();
  for (const archive of projects)
    for (const ref of readPadReferences(archive).references)
      if (!acceptedSlots.has(ref.slot)) reserved.add(ref.slot);
  return reserved;
}
