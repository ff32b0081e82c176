// Values the page shows and the limits check, all computed from the document.
import {
  isListMode,
  isSingleMode,
  LIMITS,
  SLOT_KEY,
  type EditorDocument,
  type SampleEntry,
} from './document';

export const doubleSpeedOn = (doc: EditorDocument) => doc.outputSettings.pitchShiftOctaves > 0;

/** The current slot's entry, or the list. */
export function activeFiles(doc: EditorDocument): SampleEntry[] {
  if (isSingleMode(doc.mode)) {
    const entry = doc[SLOT_KEY[doc.mode]];
    return entry ? [entry] : [];
  }
  return doc.multisampleFiles;
}

export const assignedSamples = (doc: EditorDocument) =>
  doc.multisampleFiles.filter((e) => e.assigned === true);

/** The entries that are exported: the current slot's, or the assigned ones of the list. */
export const exportedEntries = (doc: EditorDocument): SampleEntry[] =>
  isListMode(doc.mode) ? assignedSamples(doc) : activeFiles(doc);

const entrySeconds = (e: SampleEntry) =>
  e.isLoaded && e.duration > 0 ? (e.outPoint || e.duration) - e.inPoint : 0;

export interface DurationAccount {
  totalDuration: number;
  effectiveDuration: number;
  maxDuration: number;
  durationRemaining: number;
  isOverDurationLimit: boolean;
}

export function durationAccount(doc: EditorDocument): DurationAccount {
  const counted = exportedEntries(doc);
  const totalDuration = counted.reduce((sum, e) => sum + entrySeconds(e), 0);
  const double = doubleSpeedOn(doc);
  let effectiveDuration = double ? totalDuration / 2 : totalDuration;
  const assigned = isListMode(doc.mode) ? counted.length : 0;
  if (assigned > 1) effectiveDuration += LIMITS.zoneGapSeconds * (assigned - 1);
  const maxDuration = double ? LIMITS.maxSecondsDoubleSpeed : LIMITS.maxSeconds;
  return {
    totalDuration,
    effectiveDuration,
    maxDuration,
    durationRemaining: Math.max(0, maxDuration - effectiveDuration),
    isOverDurationLimit: effectiveDuration > maxDuration,
  };
}

export function maxSamples(doc: EditorDocument): number {
  if (doc.mode === 'kit') return LIMITS.kitPads;
  return isSingleMode(doc.mode) ? 1 : LIMITS.multisampleFiles;
}

export function canAddSample(doc: EditorDocument): boolean {
  const { effectiveDuration, maxDuration } = durationAccount(doc);
  return activeFiles(doc).length < maxSamples(doc) && effectiveDuration < maxDuration;
}

/** Files in every slot, for the auto-save description. */
export const fileCount = (doc: EditorDocument): number =>
  doc.multisampleFiles.length +
  [doc.singleFile, doc.loopFile, doc.pitchedFile].filter((e) => e !== null).length;

/** "Duration: 12.3s / 20s", with the raw total under Double Speed. */
export function durationText(doc: EditorDocument): string {
  const d = durationAccount(doc);
  const base = `Duration: ${d.effectiveDuration.toFixed(1)}s / ${d.maxDuration}s`;
  return doubleSpeedOn(doc)
    ? `${base} (raw: ${d.totalDuration.toFixed(1)}s at double speed)`
    : base;
}
