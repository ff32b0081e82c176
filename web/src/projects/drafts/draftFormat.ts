// How a draft is kept: a slot file of {format, seq, checksum, body}, the body a draft as JSON
// with byte arrays as {"__bytes": base64}. Slot files can be edited or cut off by anything on the
// machine, so a slot is sized before it is parsed, its base64 decoded strictly and its shape
// checked: a slot that fails any of these is damaged and never applied.
import { fromBase64, toBase64 } from '../../platform/base64';
import { parseBoundedJson } from '../../platform/boundedJson';
import { sha256Hex } from '../../platform/hash';
import { DEFAULT_TAR_LIMITS } from '../../platform/tar';
import type { PatternEvent, SamplerProject } from '../codec/types';
import type { SceneTrack } from '../model/editor';

export const DRAFT_FORMAT = 2;

export interface ProjectDraft {
  projectId: string;
  /** The library project's `modifiedAt` when editing began. */
  sourceRevision: number;
  savedAt: number;
  editCount: number;
  working: SamplerProject;
  sceneTracks: SceneTrack[];
}

export type DraftUnreadableReason = 'newer-format' | 'damaged' | 'other-revision';

export type DraftReadOutcome =
  | { kind: 'none' }
  | { kind: 'ready'; draft: ProjectDraft }
  | { kind: 'unreadable'; reason: DraftUnreadableReason };

/** A slot as read: good ones carry their seq and parsed body. */
export type SlotState =
  | { kind: 'missing' }
  | { kind: 'damaged'; why: string }
  | { kind: 'newer' }
  | { kind: 'good'; seq: number; body: unknown };

// A draft is the working archive's members (each kept with the bytes it was read from) in
// base64, a little over twice the archive at most; four times the largest archive the library
// reads leaves room and still stops a file grown by hand from being parsed.
export const MAX_SLOT_BYTES = 4 * DEFAULT_TAR_LIMITS.maxArchiveBytes;
const MAX_DEPTH = 32;

export const NEEDS_PROJECT_ID = 'A draft needs a Library project id';
export const NEWER_FORMAT_ON_DEVICE = 'A newer draft format is on this device';
export const ONLY_UINT8_BYTES = 'A draft holds only Uint8Array bytes';
export const NO_MAP_OR_SET = 'A draft holds no Map or Set';

/** The draft folder of a project: every character but A-Z, a-z, 0-9, "_" and "-" as "~xxxx". */
export function draftFolderName(projectId: string): string {
  if (projectId === '') throw new Error(NEEDS_PROJECT_ID);
  let out = '';
  for (let i = 0; i < projectId.length; i++) {
    const c = projectId[i];
    out += /[A-Za-z0-9_-]/.test(c)
      ? c
      : `~${projectId.charCodeAt(i).toString(16).padStart(4, '0')}`;
  }
  return out;
}

// ---- the body ------------------------------------------------------------------------------

/** The draft as JSON text; anything JSON would silently lose is refused instead. */
export function encodeDraftBody(draft: ProjectDraft): string {
  return JSON.stringify(draft, (_key, value: unknown) => {
    if (value instanceof Uint8Array) {
      if (value.constructor !== Uint8Array) throw new Error(ONLY_UINT8_BYTES);
      return { __bytes: toBase64(value) };
    }
    if (value instanceof Map || value instanceof Set) throw new Error(NO_MAP_OR_SET);
    if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer)
      throw new Error(ONLY_UINT8_BYTES);
    return value;
  });
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Base64 in its one canonical form (no spaces, padding, no stray bits), else an error. */
export function strictBase64(text: unknown): Uint8Array {
  if (typeof text !== 'string' || !BASE64.test(text)) throw new Error('bad base64');
  const bytes = fromBase64(text);
  if (toBase64(bytes) !== text) throw new Error('bad base64');
  return bytes;
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Turns every {"__bytes": …} back into bytes; anything else named "__bytes" is damage. */
function reviveBytes(value: unknown, depth: number): unknown {
  if (depth > MAX_DEPTH) throw new Error('nested too deeply');
  if (Array.isArray(value)) return value.map((v) => reviveBytes(v, depth + 1));
  if (!isPlainObject(value)) return value;
  const keys = Object.keys(value);
  if (keys.includes('__bytes')) {
    if (keys.length !== 1) throw new Error('__bytes beside other keys');
    return strictBase64(value.__bytes);
  }
  // Keys come from the file: define them, so "__proto__" stays an ordinary key.
  const out: Record<string, unknown> = {};
  for (const k of keys)
    Object.defineProperty(out, k, {
      value: reviveBytes(value[k], depth + 1),
      writable: true,
      enumerable: true,
      configurable: true,
    });
  return out;
}

export function decodeDraftBody(text: string): unknown {
  return reviveBytes(parseBoundedJson(text, { maxChars: MAX_SLOT_BYTES, maxDepth: MAX_DEPTH }), 0);
}

// ---- slots ---------------------------------------------------------------------------------

export async function slotChecksum(seq: number, body: string): Promise<string> {
  return sha256Hex(new TextEncoder().encode(`${seq}\n${body}`));
}

export async function encodeSlot(seq: number, body: string): Promise<Uint8Array> {
  const checksum = await slotChecksum(seq, body);
  return new TextEncoder().encode(JSON.stringify({ format: DRAFT_FORMAT, seq, checksum, body }));
}

const damaged = (why: string): SlotState => ({ kind: 'damaged', why });

/** A slot's text, already known to be within the size cap. */
export async function readSlotText(
  text: string,
  options: { checksum: boolean },
): Promise<SlotState> {
  let slot: unknown;
  try {
    slot = parseBoundedJson(text, { maxChars: MAX_SLOT_BYTES, maxDepth: 4 });
  } catch {
    return damaged('not JSON');
  }
  if (!isPlainObject(slot)) return damaged('not an object');
  const { format, seq, checksum, body } = slot;
  if (typeof format !== 'number' || !Number.isFinite(format)) return damaged('no format');
  if (format > DRAFT_FORMAT) return { kind: 'newer' };
  if (format !== 1 && format !== 2) return damaged('unknown format');
  if (!Number.isSafeInteger(seq) || (seq as number) < 1) return damaged('bad seq');
  if (typeof body !== 'string') return damaged('no body');
  if (options.checksum && checksum !== (await slotChecksum(seq as number, body)))
    return damaged('checksum mismatch');
  let parsed: unknown;
  try {
    parsed = decodeDraftBody(body);
    if (format === 1) parsed = migrateFormat1(parsed);
  } catch (e) {
    return damaged(e instanceof Error ? e.message : 'body not parsable');
  }
  return { kind: 'good', seq: seq as number, body: parsed };
}

/** A slot file's bytes: must be UTF-8. */
export async function readSlotBytes(
  bytes: Uint8Array,
  options: { checksum: boolean },
): Promise<SlotState> {
  if (bytes.length > MAX_SLOT_BYTES) return damaged('too large');
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return damaged('not UTF-8');
  }
  return readSlotText(text, options);
}

// Format 1 kept a note's length in one byte and its high part in the low byte of the flags.
function migrateFormat1(body: unknown): unknown {
  const patterns = isPlainObject(body) && isPlainObject(body.working) && body.working.patterns;
  if (!isPlainObject(patterns)) return body;
  for (const name of Object.keys(patterns)) {
    const pattern = patterns[name];
    if (!isPlainObject(pattern) || !Array.isArray(pattern.events)) continue;
    for (const e of pattern.events as unknown[]) {
      if (!isPlainObject(e) || e.type !== 'note') continue;
      const { duration, flags } = e;
      if (!Number.isInteger(duration) || (duration as number) < 0 || (duration as number) > 255)
        throw new Error('format 1 note duration out of range');
      if (!Number.isInteger(flags) || (flags as number) < 0 || (flags as number) > 65535)
        throw new Error('format 1 note flags out of range');
      e.duration = (duration as number) + 256 * ((flags as number) & 0xff);
      e.flags = (flags as number) >> 8;
    }
  }
  return body;
}

// ---- the draft's shape ---------------------------------------------------------------------

const isInt = (v: unknown): v is number => Number.isSafeInteger(v);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function isSceneTrack(t: unknown): boolean {
  if (!isPlainObject(t) || typeof t.edited !== 'boolean') return false;
  return isInt(t.origin) || (isPlainObject(t.origin) && isInt(t.origin.copyOf));
}

function isEvent(e: unknown): e is PatternEvent {
  if (!isPlainObject(e) || !isInt(e.tick)) return false;
  if (e.type === 'note')
    return ['padAddress', 'midiNote', 'velocity', 'duration', 'flags'].every((k) => isInt(e[k]));
  return e.type === 'automation' && isInt(e.target) && isInt(e.value);
}

const isByte = (v: unknown) => isInt(v) && v >= 0 && v <= 255;

function isSourceEntry(e: unknown): boolean {
  return (
    isPlainObject(e) &&
    typeof e.name === 'string' &&
    typeof e.typeflag === 'string' &&
    e.header instanceof Uint8Array
  );
}

function isPad(p: unknown): boolean {
  if (!isPlainObject(p) || !isInt(p.padNumber) || p.padNumber < 1 || p.padNumber > 12) return false;
  return ['soundId', 'volume', 'playMode', 'midiNote', 'timeMode', 'chokeGroup'].every((k) =>
    isNum(p[k]),
  );
}

function isScene(s: unknown): boolean {
  return (
    isPlainObject(s) &&
    isInt(s.sceneIndex) &&
    ['groupA', 'groupB', 'groupC', 'groupD'].every((k) => isByte(s[k]))
  );
}

function isWorkingCopy(w: unknown): w is SamplerProject {
  if (!isPlainObject(w) || typeof w.name !== 'string') return false;
  if (!Array.isArray(w.scenes) || !isPlainObject(w.patterns) || !isPlainObject(w.settings))
    return false;
  const groups = w.groups;
  if (!isPlainObject(groups) || !['a', 'b', 'c', 'd'].every((g) => Array.isArray(groups[g])))
    return false;
  if (!Array.isArray(w.sourceEntries) || !isPlainObject(w.unknownEntries)) return false;
  if (!w.sourceEntries.every(isSourceEntry)) return false;
  if (!['a', 'b', 'c', 'd'].every((g) => (groups[g] as unknown[]).every(isPad))) return false;
  if (!w.scenes.every(isScene)) return false;
  const { settings } = w;
  if (!isNum(settings.bpm) || !Array.isArray(settings.params) || !settings.params.every(isNum))
    return false;
  const patterns = w.patterns;
  return Object.keys(patterns).every((k) => {
    const p = patterns[k];
    return (
      isPlainObject(p) &&
      (p.headerSize === 4 || p.headerSize === 6) &&
      isInt(p.version) &&
      Array.isArray(p.events) &&
      p.events.every(isEvent) &&
      p.trailingBytes instanceof Uint8Array
    );
  });
}

/** The draft the body holds for this project, or null when it is not one. */
export function checkDraft(body: unknown, projectId: string): ProjectDraft | null {
  if (!isPlainObject(body) || body.projectId !== projectId) return null;
  if (!isNum(body.sourceRevision) || !isNum(body.savedAt)) return null;
  if (!isInt(body.editCount) || body.editCount < 1) return null;
  if (!isWorkingCopy(body.working)) return null;
  const tracks = body.sceneTracks;
  if (!Array.isArray(tracks) || tracks.length !== body.working.scenes.length) return null;
  if (!tracks.every(isSceneTrack)) return null;
  return body as unknown as ProjectDraft;
}
