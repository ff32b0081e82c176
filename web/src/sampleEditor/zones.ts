// Key zones of a list of samples: each sample reaches two semitones above its root (or up to
// the split the user set) and everything below down to the previous zone, so all 128 keys play.
import { isSingleMode, SLOT_KEY, type EditorDocument, type SampleEntry } from './document';

export interface ZoneRange {
  fileIndex: number;
  rootNote: number;
  lokey: number;
  hikey: number;
  isOverridden: boolean;
}

export interface KeyTarget {
  fileIndex: number;
  rootNote: number;
  pitchOffset: number;
}

const clampKey = (v: number) => Math.max(0, Math.min(127, Math.round(v)));

/** Zones of the loaded, assigned samples that have a root note. */
export function zoneRanges(files: readonly SampleEntry[]): ZoneRange[] {
  const zoned = files
    .map((e, fileIndex) => ({ e, fileIndex }))
    .filter(({ e }) => e.isLoaded && e.assigned === true && e.rootNote >= 0)
    .sort((a, b) => a.e.rootNote - b.e.rootNote || a.fileIndex - b.fileIndex);
  const out: ZoneRange[] = [];
  let lokey = 0;
  zoned.forEach(({ e, fileIndex }, i) => {
    const next = zoned[i + 1];
    let hikey = 127;
    let isOverridden = false;
    if (next) {
      const a = e.rootNote;
      const b = next.e.rootNote;
      if (a < b) {
        if (e.hikeyOverride !== undefined) {
          hikey = Math.max(a, Math.min(b - 1, Math.round(e.hikeyOverride)));
          isOverridden = true;
        } else hikey = Math.min(a + 2, b - 1);
      } else hikey = a - 1;
    }
    out.push({ fileIndex, rootNote: e.rootNote, lokey, hikey, isOverridden });
    lokey = hikey + 1;
  });
  return out;
}

/** The sample each key 0-127 plays, with its offset from the root. */
export function zoneMap(doc: EditorDocument): (KeyTarget | null)[] {
  const map: (KeyTarget | null)[] = Array.from({ length: 128 }, () => null);
  if (doc.mode === 'single' || doc.mode === 'loop') {
    const entry = doc[SLOT_KEY[doc.mode]];
    if (!entry?.isLoaded) return map;
    const root = entry.rootNote >= 0 ? entry.rootNote : doc.globalParams.rootNote;
    for (let k = 0; k < 128; k++) map[k] = { fileIndex: 0, rootNote: root, pitchOffset: k - root };
    return map;
  }
  if (isSingleMode(doc.mode)) {
    const entry = doc.pitchedFile;
    if (!entry?.isLoaded) return map;
    const root = doc.globalParams.rootNote;
    for (let k = 0; k < 128; k++) map[k] = { fileIndex: 0, rootNote: root, pitchOffset: k - root };
    return map;
  }
  for (const z of zoneRanges(doc.multisampleFiles))
    for (let k = Math.max(0, z.lokey); k <= Math.min(127, z.hikey); k++)
      map[k] = { fileIndex: z.fileIndex, rootNote: z.rootNote, pitchOffset: k - z.rootNote };
  return map;
}

/** The keys each sample plays. */
export function fileToNotesMap(doc: EditorDocument): Map<number, Set<number>> {
  const out = new Map<number, Set<number>>();
  zoneMap(doc).forEach((t, key) => {
    if (!t) return;
    if (!out.has(t.fileIndex)) out.set(t.fileIndex, new Set());
    out.get(t.fileIndex)!.add(key);
  });
  return out;
}

/** A split the user set, rounded and clamped to a key. */
export const boundaryValue = (v: number) => clampKey(v);

/** Where a split between a sample and the next may go: lower root to upper root - 1. */
export function splitRange(zones: readonly ZoneRange[], i: number): [number, number] | null {
  const a = zones[i];
  const b = zones[i + 1];
  if (!a || !b || a.rootNote >= b.rootNote) return null;
  return [a.rootNote, b.rootNote - 1];
}

export interface ImportedRegion {
  rootNote: number;
  lokey: number;
  hikey: number;
}

export const ZONES_ADJUSTED_NOTICE = {
  title: 'Zone ranges adjusted',
  message:
    'Some zone ranges in this file were adjusted on import so every zone keeps its root note and key coverage stays gap-free. Check the Range column before re-exporting.',
  autoClose: 8000,
};

/**
 * The overrides that reproduce a file's zones under our rules (one per region, in the file's
 * order), and whether the result still differs from what the file said.
 */
export function reconcileImportedZones(regions: readonly ImportedRegion[]): {
  hikeyOverrides: (number | undefined)[];
  adjusted: boolean;
} {
  const order = regions
    .map((r, i) => ({ r: { ...r }, i }))
    .sort((a, b) => a.r.rootNote - b.r.rootNote || a.i - b.i);
  for (let k = 0; k + 1 < order.length; k++)
    if (order[k].r.hikey === order[k + 1].r.lokey) order[k].r.hikey -= 1;
  const hikeyOverrides: (number | undefined)[] = regions.map(() => undefined);
  order.forEach(({ r, i }, k) => {
    const next = order[k + 1];
    if (!next) return;
    const a = r.rootNote;
    const b = next.r.rootNote;
    const fallback = a < b ? Math.min(a + 2, b - 1) : a - 1;
    if (r.hikey !== fallback) hikeyOverrides[i] = clampKey(r.hikey);
  });
  const applied = zoneRanges(
    regions.map((r, i) => ({
      id: String(i),
      file: null,
      audioBuffer: null,
      name: '',
      isLoaded: true,
      assigned: true,
      rootNote: r.rootNote,
      note: '',
      inPoint: 0,
      outPoint: 0,
      loopStart: -1,
      loopEnd: -1,
      originalBitDepth: 16,
      originalSampleRate: 44100,
      originalChannels: 1,
      fileSize: 0,
      duration: 0,
      ...(hikeyOverrides[i] !== undefined ? { hikeyOverride: hikeyOverrides[i] } : {}),
    })),
  );
  const adjusted = applied.some((z) => {
    const r = regions[z.fileIndex];
    return r.lokey !== z.lokey || r.hikey !== z.hikey;
  });
  return { hikeyOverrides, adjusted };
}
