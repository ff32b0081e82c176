// The draft store: per project two slot files in `project-drafts`, written in turn so a stop
// part-way through a write always leaves the last good draft in the other slot. Outside the
// native shell one local-storage key per project. Every operation runs on the store's own queue.
import { createSerialQueue } from '../../library/binServices';
import { errorMessage } from '../../platform/errors';
import type { FolderStore } from '../../platform/files';
import { toHex } from '../../platform/hash';
import { readLocal, removeLocal, writeLocal } from '../../platform/localStore';
import {
  checkDraft,
  draftFolderName,
  DRAFT_FORMAT,
  encodeDraftBody,
  encodeSlot,
  MAX_SLOT_BYTES,
  NEEDS_PROJECT_ID,
  NEWER_FORMAT_ON_DEVICE,
  readSlotBytes,
  readSlotText,
  type DraftReadOutcome,
  type ProjectDraft,
  type SlotState,
} from './draftFormat';

export const PROJECT_DRAFTS_FOLDER = 'project-drafts';
export const LOCAL_DRAFT_PREFIX = 'kst-project-draft:';
export const SLOT_FILES = ['draft-a.json', 'draft-b.json'] as const;

export interface DraftStore {
  read(projectId: string, currentRevision: number): Promise<DraftReadOutcome>;
  write(draft: ProjectDraft): Promise<void>;
  remove(projectId: string): Promise<void>;
}

export interface LocalDraftStorage {
  get(key: string): string | null;
  /** The failure as a value, like `writeLocal`. */
  set(key: string, text: string): Error | undefined;
  remove(key: string): void;
}

const pageStorage: LocalDraftStorage = { get: readLocal, set: writeLocal, remove: removeLocal };

function checkedId(projectId: string): string {
  if (typeof projectId !== 'string' || projectId === '') throw new Error(NEEDS_PROJECT_ID);
  return projectId;
}

/** Both slots read: none, unreadable or ready, by the rules every reader shares. */
function outcomeOf(
  slots: SlotState[],
  projectId: string,
  currentRevision: number,
): DraftReadOutcome {
  if (slots.every((s) => s.kind === 'missing')) return { kind: 'none' };
  if (slots.some((s) => s.kind === 'newer')) return { kind: 'unreadable', reason: 'newer-format' };
  const best = bestGood(slots);
  if (best === null) return { kind: 'unreadable', reason: 'damaged' };
  const draft = checkDraft((slots[best] as { body: unknown }).body, projectId);
  if (!draft) return { kind: 'unreadable', reason: 'damaged' };
  if (draft.sourceRevision !== currentRevision)
    return { kind: 'unreadable', reason: 'other-revision' };
  return { kind: 'ready', draft };
}

/** The index of the good slot with the highest seq, or null. */
function bestGood(slots: SlotState[]): number | null {
  let best: number | null = null;
  slots.forEach((s, i) => {
    if (s.kind !== 'good') return;
    const b = best === null ? null : slots[best];
    if (b === null || (b.kind === 'good' && s.seq > b.seq)) best = i;
  });
  return best;
}

/** What a write needs of a slot, and the mark that tells whether the file is still that one. */
interface KnownSlot {
  state: SlotState;
  /** The file's size and first bytes; "missing" when there is none. */
  mark: string;
}

// A slot's head holds its format, seq and checksum, and the checksum covers the body: with the
// size it tells a file this store wrote from any other, without reading the rest.
const MARK_HEAD_BYTES = 128;
const MISSING_MARK = 'missing';
const markOf = (size: number, head: Uint8Array) =>
  `${size}:${toHex(head.subarray(0, MARK_HEAD_BYTES))}`;
// Projects whose slots are remembered; one open view needs one.
const KNOWN_DIRS = 16;

export function createFolderDraftStore(folders: FolderStore): DraftStore {
  const queue = createSerialQueue();
  // The slots as this store last read or wrote them, per draft folder.
  const known = new Map<string, KnownSlot[]>();

  // Only what a write needs is kept: a good slot's seq, not its body.
  const remember = (dir: string, slots: KnownSlot[]) => {
    known.delete(dir);
    known.set(
      dir,
      slots.map((s) => (s.state.kind === 'good' ? { ...s, state: { ...s.state, body: null } } : s)),
    );
    if (known.size > KNOWN_DIRS) known.delete(known.keys().next().value!);
  };

  /** The slot as it is now, read whole; its mark is taken from the bytes read. */
  async function readSlot(path: string): Promise<KnownSlot> {
    try {
      if (!(await folders.exists(path))) return { state: { kind: 'missing' }, mark: MISSING_MARK };
      // A file grown by hand is refused before a byte more than its head is read.
      const size = await folders.size(path);
      if (size > MAX_SLOT_BYTES)
        return {
          state: { kind: 'damaged', why: 'too large' },
          mark: markOf(size, await folders.readStart(path, MARK_HEAD_BYTES)),
        };
      const bytes = await folders.readFile(path);
      return {
        state: await readSlotBytes(bytes, { checksum: true }),
        mark: markOf(bytes.length, bytes),
      };
    } catch (e) {
      return { state: { kind: 'damaged', why: errorMessage(e) }, mark: '' };
    }
  }

  /** The mark of the file now, or null when it cannot be taken. */
  async function markAt(path: string): Promise<string | null> {
    try {
      if (!(await folders.exists(path))) return MISSING_MARK;
      return markOf(await folders.size(path), await folders.readStart(path, MARK_HEAD_BYTES));
    } catch {
      return null;
    }
  }

  /** Both slots: a remembered one is kept while its file is unchanged, any other read whole. */
  async function slotsOf(dir: string): Promise<KnownSlot[]> {
    const was = known.get(dir);
    const slots = await Promise.all(
      SLOT_FILES.map(async (name, i) => {
        const path = `${dir}/${name}`;
        const before = was?.[i];
        if (before && before.mark !== '' && (await markAt(path)) === before.mark) return before;
        return readSlot(path);
      }),
    );
    remember(dir, slots);
    return slots;
  }

  return {
    read: (projectId, currentRevision) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(projectId));
        // Someone else may have written since: a read always reads both slots whole.
        known.delete(dir);
        const slots = await slotsOf(dir);
        return outcomeOf(
          slots.map((s) => s.state),
          projectId,
          currentRevision,
        );
      }),

    write: (draft) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(draft.projectId));
        const body = encodeDraftBody(draft);
        const slots = await slotsOf(dir);
        const states = slots.map((s) => s.state);
        if (states.some((s) => s.kind === 'newer')) throw new Error(NEWER_FORMAT_ON_DEVICE);
        const best = bestGood(states);
        const seq = best === null ? 1 : (states[best] as { seq: number }).seq + 1;
        const target = best === 0 ? 1 : 0;
        const bytes = await encodeSlot(seq, body);
        // A write that fails part-way leaves the slot unknown until it is read again.
        known.delete(dir);
        await folders.mkdir(dir);
        await folders.writeFile(`${dir}/${SLOT_FILES[target]}`, bytes);
        const next = [...slots];
        next[target] = {
          state: { kind: 'good', seq, body: null },
          mark: markOf(bytes.length, bytes),
        };
        remember(dir, next);
      }),

    remove: (projectId) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(projectId));
        known.delete(dir);
        if (await folders.exists(dir)) await folders.remove(dir, { recursive: true });
      }),
  };
}

/** Outside the shell: {format, seq 1, body} under one local-storage key, with no checksum. */
export function createLocalDraftStore(storage: LocalDraftStorage = pageStorage): DraftStore {
  const queue = createSerialQueue();
  const key = (projectId: string) => `${LOCAL_DRAFT_PREFIX}${checkedId(projectId)}`;
  // The text this store wrote last, and where.
  let written: { key: string; text: string } | null = null;
  const readState = async (projectId: string): Promise<SlotState> => {
    const text = storage.get(key(projectId));
    if (text === null) return { kind: 'missing' };
    if (text.length > MAX_SLOT_BYTES) return { kind: 'damaged', why: 'too large' };
    return readSlotText(text, { checksum: false });
  };
  return {
    read: (projectId, currentRevision) =>
      queue(async () => outcomeOf([await readState(projectId)], projectId, currentRevision)),
    write: (draft) =>
      queue(async () => {
        const body = encodeDraftBody(draft);
        const k = key(draft.projectId);
        // The text this store wrote last needs no parse; anything else may be another version's.
        const ours = written?.key === k ? written.text : null;
        if (
          (ours === null || storage.get(k) !== ours) &&
          (await readState(draft.projectId)).kind === 'newer'
        )
          throw new Error(NEWER_FORMAT_ON_DEVICE);
        const text = JSON.stringify({ format: DRAFT_FORMAT, seq: 1, body });
        written = null;
        const failed = storage.set(k, text);
        if (failed) throw failed;
        written = { key: k, text };
      }),
    remove: (projectId) =>
      queue(async () => {
        if (written?.key === key(projectId)) written = null;
        storage.remove(key(projectId));
      }),
  };
}
