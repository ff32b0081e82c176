// Saved copies of the mic's config (and of a sample a change removed), kept before each slot
// change so "Restore Config" can put the previous state back. Two copy files alternate per mic,
// so the copy being written never overwrites the current one; a marker names the current copy.
// Every file is read as hostile: a copy that does not hash to its own sum is never restored.
import { fromBase64, toBase64 } from '../platform/base64';
import { isNativeShell } from '../platform/bridge';
import { appDataStore } from '../platform/files';
import { sha256Hex } from '../platform/hash';
import type { Ep2350Commands } from './commands';
import { checkConfigText } from './config';
import type { Ep2350Volume } from './types';

export const COPY_FOLDER = 'ep2350-backups';

/** Where the copies live: the application data folder's `ep2350-backups`. */
export interface CopyStore {
  /** The file's bytes, or null when there is none; rejects when it cannot be read. */
  read(name: string): Promise<Uint8Array | null>;
  write(name: string, data: Uint8Array): Promise<void>;
}

export type CopyVolume = Pick<Ep2350Volume, 'path' | 'name' | 'identity'>;

export interface SavedCopy {
  v: 2;
  seq: number;
  pairingId: string | null;
  generationId: string | null;
  after: string | null;
  config: string;
  audio: { file: string; data: string } | null;
  sum: string;
}

export type CopyState =
  | { state: 'missing' }
  | { state: 'error'; message: string }
  | { state: 'bad' }
  | { state: 'ok'; copy: SavedCopy };

export interface Marker {
  seq: number;
  point: string;
}

export type CopySlot = 'a' | 'b';

export interface CurrentCopy {
  a: CopyState;
  b: CopyState;
  marker: Marker | null;
  current: CopySlot | null;
}

export interface CopyTaken {
  key: string;
  seq: number;
  sum: string;
}

export interface KeptSample {
  file: string;
  data: Uint8Array;
}

const utf8 = new TextEncoder();
const HEX64 = /^[0-9a-f]{64}$/;
const sha = (text: string) => sha256Hex(utf8.encode(text));
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const textOrNull = (v: unknown) => v === null || typeof v === 'string';
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The name the files of one mic start with. */
export async function micKey(volume: CopyVolume): Promise<string> {
  const pairing = volume.identity.pairingId;
  if (pairing) return `mic-${(await sha(`pairing:${pairing}`)).slice(0, 32)}`;
  const slug =
    volume.name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 32) || 'volume';
  return `${slug}-${(await sha(`path:${volume.path}`)).slice(0, 32)}`;
}

const copySum = (c: Omit<SavedCopy, 'sum'>) =>
  sha(
    JSON.stringify([
      c.v,
      c.seq,
      c.pairingId,
      c.generationId,
      c.after,
      c.config,
      c.audio ? [c.audio.file, c.audio.data] : null,
    ]),
  );

const markerSum = (m: Marker) => sha(`${m.seq}:${m.point}`);

function decodeText(bytes: Uint8Array): string | undefined {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

function parseJson(bytes: Uint8Array): unknown {
  const text = decodeText(bytes);
  if (text === undefined) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

async function copyFrom(bytes: Uint8Array): Promise<SavedCopy | undefined> {
  const c = parseJson(bytes);
  if (!isObject(c)) return undefined;
  const audio = c.audio;
  const shapeOk =
    c.v === 2 &&
    Number.isSafeInteger(c.seq) &&
    (c.seq as number) >= 0 &&
    typeof c.config === 'string' &&
    textOrNull(c.pairingId) &&
    textOrNull(c.generationId) &&
    (c.after === null || (typeof c.after === 'string' && HEX64.test(c.after))) &&
    typeof c.sum === 'string' &&
    (audio === null ||
      (isObject(audio) && typeof audio.file === 'string' && typeof audio.data === 'string'));
  if (!shapeOk) return undefined;
  const copy: SavedCopy = {
    v: 2,
    seq: c.seq as number,
    pairingId: c.pairingId as string | null,
    generationId: c.generationId as string | null,
    after: c.after as string | null,
    config: c.config as string,
    audio: audio === null ? null : { file: audio.file as string, data: audio.data as string },
    sum: c.sum as string,
  };
  if ((await copySum(copy)) !== copy.sum) return undefined;
  if (copy.audio) {
    try {
      fromBase64(copy.audio.data);
    } catch {
      return undefined;
    }
  }
  return copy;
}

async function readCopy(store: CopyStore, name: string): Promise<CopyState> {
  let bytes: Uint8Array | null;
  try {
    bytes = await store.read(name);
  } catch (e) {
    return { state: 'error', message: messageOf(e) };
  }
  if (bytes === null) return { state: 'missing' };
  const copy = await copyFrom(bytes);
  return copy ? { state: 'ok', copy } : { state: 'bad' };
}

async function readMarker(store: CopyStore, name: string): Promise<Marker | null> {
  try {
    const bytes = await store.read(name);
    const m = bytes && parseJson(bytes);
    if (!isObject(m) || m.v !== 2 || !Number.isSafeInteger(m.seq)) return null;
    if (typeof m.point !== 'string' || typeof m.sum !== 'string') return null;
    const marker = { seq: m.seq as number, point: m.point };
    return (await markerSum(marker)) === m.sum ? marker : null;
  } catch {
    return null;
  }
}

const seqOf = (s: CopyState) => (s.state === 'ok' ? s.copy.seq : -1);

export interface SavedCopiesDeps {
  /** Null outside the native shell: there is nowhere to keep copies. */
  store: CopyStore | null;
  /** The mic's live config.json, for matching a copy by the text written after it. */
  readLiveConfig(volume: CopyVolume): Promise<Uint8Array>;
}

export class SavedCopies {
  constructor(private readonly deps: SavedCopiesDeps) {}

  get available(): boolean {
    return this.deps.store !== null;
  }

  /** The two copies, the marker, and which copy (if any) is current for this mic. */
  async findCurrentCopy(volume: CopyVolume, liveText?: string): Promise<CurrentCopy> {
    const store = this.deps.store;
    if (!store)
      return { a: { state: 'missing' }, b: { state: 'missing' }, marker: null, current: null };
    const key = await micKey(volume);
    const [a, b, marker] = await Promise.all([
      readCopy(store, `${key}-a.json`),
      readCopy(store, `${key}-b.json`),
      readMarker(store, `${key}-kept.json`),
    ]);
    let liveHash: Promise<string | null> | undefined;
    const live = () =>
      (liveHash ??=
        liveText !== undefined
          ? sha(liveText)
          : this.deps.readLiveConfig(volume).then(
              (bytes) => sha256Hex(bytes),
              () => null,
            ));
    const pairingId = volume.identity.pairingId ?? null;
    const generationId = volume.identity.generationId ?? null;
    let current: CopySlot | null = null;
    let chosenSeq = -1;
    for (const [slot, state] of [
      ['a', a],
      ['b', b],
    ] as const) {
      if (state.state !== 'ok') continue;
      const copy = state.copy;
      if (copy.pairingId !== pairingId || copy.generationId !== generationId) continue;
      if (current !== null && copy.seq <= chosenSeq) continue;
      const marked = marker !== null && marker.seq === copy.seq && marker.point === copy.sum;
      if (marked || (copy.after !== null && copy.after === (await live()))) {
        current = slot;
        chosenSeq = copy.seq;
      }
    }
    return { a, b, marker, current };
  }

  /** Keeps the config (and a sample) before a change; null when no copy is taken. */
  async saveCopyBeforeChange(
    volume: CopyVolume,
    keep: { config: string; audio?: KeptSample },
    currentText: string,
    afterText: string | null,
  ): Promise<CopyTaken | null> {
    const after = afterText !== null && afterText !== currentText ? afterText : null;
    return this.take(volume, keep, currentText, after);
  }

  /** Keeps the config a restore replaced and marks it current; whether it did. */
  async keepReplacedConfig(
    volume: CopyVolume,
    keep: { config: string; audio?: KeptSample },
    restoredText: string,
  ): Promise<boolean> {
    const taken = await this.take(volume, keep, restoredText, restoredText);
    if (!taken) return false;
    await this.markCopyCurrent(taken).catch(() => {});
    return true;
  }

  async markCopyCurrent(copy: CopyTaken): Promise<void> {
    const store = this.deps.store;
    if (!store) return;
    const marker = { seq: copy.seq, point: copy.sum };
    const text = JSON.stringify({ v: 2, ...marker, sum: await markerSum(marker) });
    await store.write(`${copy.key}-kept.json`, utf8.encode(text));
  }

  /** The current copy's config and sample, or null. */
  async currentSavedCopy(
    volume: CopyVolume,
  ): Promise<{ config: string; audio: { name: string; bytes: Uint8Array } | null } | null> {
    const found = await this.findCurrentCopy(volume);
    if (!found.current) return null;
    const state = found[found.current];
    if (state.state !== 'ok') return null;
    const { config, audio } = state.copy;
    return {
      config,
      audio: audio ? { name: audio.file, bytes: fromBase64(audio.data) } : null,
    };
  }

  private async take(
    volume: CopyVolume,
    keep: { config: string; audio?: KeptSample },
    liveText: string,
    afterText: string | null,
  ): Promise<CopyTaken | null> {
    const store = this.deps.store;
    if (!store) return null;
    if (!checkConfigText(keep.config).valid) return null;
    const found = await this.findCurrentCopy(volume, liveText);
    if (found.a.state === 'error' || found.b.state === 'error')
      throw new Error("an earlier saved copy couldn't be read, so it was left alone");
    const slot: CopySlot =
      found.current === 'a'
        ? 'b'
        : found.current === 'b'
          ? 'a'
          : seqOf(found.a) <= seqOf(found.b)
            ? 'a'
            : 'b';
    const seq = Math.max(seqOf(found.a), seqOf(found.b)) + 1;
    if (!Number.isSafeInteger(seq)) throw new Error('the saved copies are numbered too high');
    const body: Omit<SavedCopy, 'sum'> = {
      v: 2,
      seq,
      pairingId: volume.identity.pairingId ?? null,
      generationId: volume.identity.generationId ?? null,
      after: afterText === null ? null : await sha(afterText),
      config: keep.config,
      audio: keep.audio ? { file: keep.audio.file, data: toBase64(keep.audio.data) } : null,
    };
    const copy: SavedCopy = { ...body, sum: await copySum(body) };
    const key = await micKey(volume);
    const name = `${key}-${slot}.json`;
    const bytes = utf8.encode(JSON.stringify(copy));
    await store.write(name, bytes);
    // The native write may leave a file cut short; only a copy that reads back whole counts.
    const back = await store.read(name).catch(() => null);
    const same =
      back !== null && back.length === bytes.length && back.every((b, i) => b === bytes[i]);
    if (!same || (await readCopy(store, name)).state !== 'ok')
      throw new Error('the saved copy did not read back as it was written');
    return { key, seq, sum: copy.sum };
  }
}

/** The copies in the application data folder: read through the file access, written natively. */
export function nativeCopyStore(
  commands: Pick<Ep2350Commands, 'writeRestoreFile'>,
): CopyStore | null {
  if (!isNativeShell()) return null;
  const folder = appDataStore(COPY_FOLDER);
  return {
    async read(name) {
      if (!(await folder.exists(name))) return null;
      return folder.readFile(name);
    },
    write: (name, data) => commands.writeRestoreFile(name, data),
  };
}
