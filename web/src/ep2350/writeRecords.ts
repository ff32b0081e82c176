// The records the page keeps of preset writes to a mic: every write is an experiment until the
// user says whether the mic started, so a record only moves along the allowed transitions, open
// records are never pruned, and the kept-note wording is split off native errors.
import { sha256Hex } from '../platform/hash';
import { isObject } from './presetDoc';

export type RecordState =
  | 'written'
  | 'ejected'
  | 'awaiting-check-in'
  | 'started'
  | 'not-started'
  | 'unchanged'
  | 'not-tested'
  | 'superseded-by-reformat';

export interface WriteRecord {
  operationId: string;
  transactionId: string;
  kind: 'write';
  outputHash: string;
  assetFingerprint: string;
  firmwareBuild: string | null;
  diskGeneration: string;
  recoveryPointId: string;
  state: RecordState;
  updatedAt: string;
}

export interface WriteIntent {
  outputHash: string;
  assetFingerprint: string;
  firmwareBuild: string | null;
  diskGeneration: string;
  startedAt: string;
}

export interface Observation {
  outputHash: string;
  assetFingerprint: string;
  firmwareBuild: string;
  generationId: string;
  operationId: string;
}

const OPEN: readonly RecordState[] = ['written', 'ejected', 'awaiting-check-in'];
const NEXT: Partial<Record<RecordState, readonly RecordState[]>> = {
  written: ['ejected', 'not-tested', 'superseded-by-reformat'],
  ejected: ['awaiting-check-in', 'not-tested', 'superseded-by-reformat'],
  'awaiting-check-in': [
    'started',
    'not-started',
    'unchanged',
    'not-tested',
    'superseded-by-reformat',
  ],
};
const STATES: readonly RecordState[] = [
  ...OPEN,
  'started',
  'not-started',
  'unchanged',
  'not-tested',
  'superseded-by-reformat',
];
export const RECORD_LIMIT = 50;

export const isOpen = (r: WriteRecord) => OPEN.includes(r.state);

export function moveRecord(r: WriteRecord, target: RecordState, now: string): WriteRecord {
  if (!(NEXT[r.state] ?? []).includes(target))
    throw new Error(`An operation cannot go from ${r.state} to ${target}`);
  return { ...r, state: target, updatedAt: now };
}

export const pendingRecord = (records: readonly WriteRecord[]) => records.find(isOpen);

/** Every open record, then the most recently updated others, at most 50 in all, in order. */
export function pruneRecords(records: readonly WriteRecord[]): WriteRecord[] {
  const open = records.filter(isOpen);
  const room = Math.max(0, RECORD_LIMIT - open.length);
  const kept = new Set(
    records
      .filter((r) => !isOpen(r))
      .map((r, i) => ({ r, i }))
      .sort((a, b) => b.r.updatedAt.localeCompare(a.r.updatedAt) || b.i - a.i)
      .slice(0, room)
      .map((x) => x.r),
  );
  return records
    .filter((r) => isOpen(r) || kept.has(r))
    .slice(0, Math.max(RECORD_LIMIT, open.length));
}

const isRecord = (v: unknown): v is WriteRecord =>
  isObject(v) &&
  typeof v.operationId === 'string' &&
  typeof v.state === 'string' &&
  typeof v.outputHash === 'string' &&
  typeof v.updatedAt === 'string' &&
  STATES.includes(v.state as RecordState);

/** Saved records as read back; entries of the wrong shape are dropped, not trusted. */
export const readRecords = (v: unknown): WriteRecord[] =>
  Array.isArray(v) ? v.filter(isRecord) : [];

export const readIntent = (v: unknown): WriteIntent | undefined =>
  isObject(v) && typeof v.outputHash === 'string' ? (v as unknown as WriteIntent) : undefined;

export const readObservations = (v: unknown): Observation[] =>
  Array.isArray(v)
    ? (v.filter(
        (o) =>
          isObject(o) && typeof o.outputHash === 'string' && typeof o.firmwareBuild === 'string',
      ) as Observation[])
    : [];

/** SHA-256 over the sorted "name:hash" lines of the files a config plays. */
export async function assetFingerprint(
  names: readonly string[],
  read: (name: string) => Promise<Uint8Array>,
): Promise<string> {
  const lines: string[] = [];
  for (const name of names) {
    let hash = 'unreadable';
    try {
      hash = await sha256Hex(await read(name));
    } catch {
      // A file that cannot be read still counts, so the fingerprint changes when it comes back.
    }
    lines.push(`${name.toLowerCase()}:${hash}`);
  }
  lines.sort();
  return sha256Hex(new TextEncoder().encode(lines.join('\n')));
}

export const textHash = (text: string) => sha256Hex(new TextEncoder().encode(text));

const KEPT_START = 'I found an edited copy of your config';

export function keptNoteText(names: readonly string[]): string | undefined {
  if (names.length === 0) return undefined;
  const it = names.length > 1 ? 'them' : 'it';
  return `I found an edited copy of your config left on the mic and set it aside as ${names.join(' and ')}. Keep ${it} if you want those edits, or delete ${it}.`;
}

/** A native error split into the error proper and the kept note, with the names it sets aside. */
export function splitKeptNote(message: string): { error: string; note?: string; names: string[] } {
  const at = message.indexOf(KEPT_START);
  if (at < 0) return { error: message, names: [] };
  const note = message.slice(at);
  return {
    error: message.slice(0, at).trim(),
    note,
    names: note.match(/kssold\d+\.tmp/g) ?? [],
  };
}

export interface BlockInputs {
  pairingId: string | null | undefined;
  loaded: boolean;
  storeFailed: boolean;
  unfinished: 'unknown' | readonly unknown[];
  intent: WriteIntent | undefined;
  pending: WriteRecord | undefined;
}

/** Whether the intent left over is only an unsaved note of a write that went through. */
export const hasUnsavedNote = (s: BlockInputs) =>
  s.intent !== undefined &&
  s.pending !== undefined &&
  s.unfinished !== 'unknown' &&
  s.unfinished.length === 0;

export function writeBlockedReason(s: BlockInputs): string | undefined {
  if (!s.pairingId)
    return 'This mic is not recognised yet, so writing is off. Reconnect it and try again.';
  if (!s.loaded) return 'Loading what was saved about this mic. Try again in a moment.';
  if (s.storeFailed)
    return "I couldn't read what was saved about this mic, so writing is off. Restart the app and try again.";
  if (s.unfinished === 'unknown')
    return "I couldn't check whether an earlier write finished, so writing is off. Check again above.";
  if ((s.intent || s.unfinished.length > 0) && !hasUnsavedNote(s))
    return 'A write to this mic may not have finished. Settle it above before writing anything else.';
  if (s.pending) return 'Say how the last change went first.';
  return undefined;
}

export function findObservation(
  observations: readonly Observation[],
  want: {
    firmwareBuild: string | null;
    firmwareStated: boolean;
    outputHash: string;
    assetFingerprint: string;
    generationId: string | null;
  },
): Observation | undefined {
  if (!want.firmwareStated || !want.firmwareBuild) return undefined;
  return observations.find(
    (o) =>
      o.firmwareBuild === want.firmwareBuild &&
      o.outputHash === want.outputHash &&
      o.assetFingerprint === want.assetFingerprint &&
      o.generationId === want.generationId,
  );
}
