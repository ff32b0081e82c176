// The draft store: per project two slot files in `project-drafts`, written in turn so a stop
// part-way through a write always leaves the last good draft in the other slot. Outside the
// native shell one local-storage key per project. Every operation runs on the store's own queue.
import { createSerialQueue } from '../../library/binServices';
import type { FolderStore } from '../../platform/files';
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

export function createFolderDraftStore(folders: FolderStore): DraftStore {
  const queue = createSerialQueue();

  async function readSlot(path: string): Promise<SlotState> {
    try {
      if (!(await folders.exists(path))) return { kind: 'missing' };
      // A file grown by hand is refused before a byte of it is read.
      if ((await folders.size(path)) > MAX_SLOT_BYTES) return { kind: 'damaged', why: 'too large' };
      return await readSlotBytes(await folders.readFile(path), { checksum: true });
    } catch (e) {
      return { kind: 'damaged', why: e instanceof Error ? e.message : 'unreadable' };
    }
  }

  const readSlots = (dir: string) =>
    Promise.all(SLOT_FILES.map((name) => readSlot(`${dir}/${name}`)));

  return {
    read: (projectId, currentRevision) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(projectId));
        return outcomeOf(await readSlots(dir), projectId, currentRevision);
      }),

    write: (draft) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(draft.projectId));
        const body = encodeDraftBody(draft);
        const slots = await readSlots(dir);
        if (slots.some((s) => s.kind === 'newer')) throw new Error(NEWER_FORMAT_ON_DEVICE);
        const best = bestGood(slots);
        const seq = best === null ? 1 : (slots[best] as { seq: number }).seq + 1;
        const target = best === 0 ? 1 : 0;
        await folders.mkdir(dir);
        await folders.writeFile(`${dir}/${SLOT_FILES[target]}`, await encodeSlot(seq, body));
      }),

    remove: (projectId) =>
      queue(async () => {
        const dir = draftFolderName(checkedId(projectId));
        if (await folders.exists(dir)) await folders.remove(dir, { recursive: true });
      }),
  };
}

/** Outside the shell: {format, seq 1, body} under one local-storage key, with no checksum. */
export function createLocalDraftStore(storage: LocalDraftStorage = pageStorage): DraftStore {
  const queue = createSerialQueue();
  const key = (projectId: string) => `${LOCAL_DRAFT_PREFIX}${checkedId(projectId)}`;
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
        if ((await readState(draft.projectId)).kind === 'newer')
          throw new Error(NEWER_FORMAT_ON_DEVICE);
        const failed = storage.set(
          key(draft.projectId),
          JSON.stringify({ format: DRAFT_FORMAT, seq: 1, body }),
        );
        if (failed) throw failed;
      }),
    remove: (projectId) =>
      queue(async () => {
        storage.remove(key(projectId));
      }),
  };
}
