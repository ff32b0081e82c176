// Which sound slots a project archive's pads point at, read straight from the tar blocks so a
// restore can check an archive it did not write and move its pads to other slots in place.
import { walkTar, type TarLimits, DEFAULT_TAR_LIMITS } from '../platform/tar';
import type { GroupId } from './codec/types';

const PAD_ENTRY = /^pads\/([a-d])\/p(\d\d)$/;
const MIN_PAD_BYTES = 26;
const HIGHEST_SLOT = 999;

export interface PadReference {
  /** The entry name as the archive holds it. */
  path: string;
  group: GroupId;
  padNumber: number;
  /** The sound slot, 1-999. */
  slot: number;
  /** Where the slot's two little-endian bytes lie in the archive. */
  slotOffset: number;
}

export interface PadReferenceScan {
  references: PadReference[];
  /**
   * Every header read, every pad entry is a usable pad, all content lies within the bytes, and
   * the archive ends with its two zero blocks after at least one pad: only then does the list
   * of references say everything the project uses.
   */
  complete: boolean;
}

interface UsablePad {
  path: string;
  group: GroupId;
  padNumber: number;
  slotOffset: number;
}

function scan(bytes: Uint8Array, limits: TarLimits) {
  const walk = walkTar(bytes, limits);
  const pads: UsablePad[] = [];
  let allUsable = true;
  for (const entry of walk.entries) {
    const m = PAD_ENTRY.exec(entry.name.replace(/^\.?\//, ''));
    if (!m) continue;
    const padNumber = Number(m[2]);
    const usable =
      (entry.typeflag === '0' || entry.typeflag === '\0') &&
      padNumber >= 1 &&
      padNumber <= 12 &&
      entry.size >= MIN_PAD_BYTES;
    if (!usable) {
      allUsable = false;
      continue;
    }
    pads.push({
      path: entry.name,
      group: m[1] as GroupId,
      padNumber,
      slotOffset: entry.dataOffset + 1,
    });
  }
  return { pads, complete: walk.ending === 'end-marker' && allUsable && pads.length > 0 };
}

function slotAt(bytes: Uint8Array, offset: number): number {
  return bytes[offset] | (bytes[offset + 1] << 8);
}

export function readPadReferences(
  bytes: Uint8Array,
  limits: TarLimits = DEFAULT_TAR_LIMITS,
): PadReferenceScan {
  const { pads, complete } = scan(bytes, limits);
  const references: PadReference[] = [];
  for (const pad of pads) {
    const slot = slotAt(bytes, pad.slotOffset);
    if (slot >= 1 && slot <= HIGHEST_SLOT) references.push({ ...pad, slot });
  }
  return { references, complete };
}

export interface PadRewrite {
  path: string;
  from: number;
  to: number;
}

/**
 * A copy of the archive with every usable pad whose slot the remap names pointed at the new
 * slot. A target that is not a slot refuses the whole rewrite, so no pad is left pointing at
 * nothing.
 */
export function rewritePadReferences(
  bytes: Uint8Array,
  remap: ReadonlyMap<number, number>,
  limits: TarLimits = DEFAULT_TAR_LIMITS,
): { bytes: Uint8Array; rewritten: PadRewrite[] } {
  const { pads } = scan(bytes, limits);
  const out = bytes.slice();
  const rewritten: PadRewrite[] = [];
  for (const pad of pads) {
    const from = slotAt(bytes, pad.slotOffset);
    const to = remap.get(from);
    if (to === undefined) continue;
    if (!Number.isInteger(to) || to < 1 || to > HIGHEST_SLOT)
      throw new Error(`Invalid remap target ${to} for slot ${from}`);
    out[pad.slotOffset] = to & 0xff;
    out[pad.slotOffset + 1] = to >> 8;
    rewritten.push({ path: pad.path, from, to });
  }
  return { bytes: out, rewritten };
}
