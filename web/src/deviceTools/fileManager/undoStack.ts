// The File Manager's undo history: the newest operation first, at most ten, each bound to the
// serial of the EP it was made on so that it is never reversed on another one.
import type { SlotMove } from './slotPlans';

export interface RenamedSlot {
  slot: number;
  oldName: string;
  nodeId: number;
}

export type UndoEntry = { serial: string } & (
  | { type: 'move'; sourceSlot: number; targetSlot: number; affectedProjects: number[] }
  | { type: 'swap'; slotA: number; slotB: number; affectedProjects: number[] }
  | { type: 'duplicate'; sourceSlot: number; targetSlot: number }
  | ({ type: 'rename' } & RenamedSlot)
  | { type: 'batchRename'; entries: RenamedSlot[] }
  | { type: 'batchMove'; moves: SlotMove[] }
);

export const UNDO_LIMIT = 10;

export class UndoStack {
  private entries: UndoEntry[] = [];

  push(entry: UndoEntry): void {
    let same = 0;
    this.entries = [entry, ...this.entries].filter(
      (e) => e.serial !== entry.serial || ++same <= UNDO_LIMIT,
    );
  }

  peek(): UndoEntry | undefined {
    return this.entries[0];
  }

  /** Takes the newest entry; `rest` (what was not undone) goes back in its place. */
  settle(rest?: UndoEntry): void {
    this.entries = rest ? [rest, ...this.entries.slice(1)] : this.entries.slice(1);
  }

  get size(): number {
    return this.entries.length;
  }

  clear(): void {
    this.entries = [];
  }
}

/** The Undo button's help. */
export function undoHelp(size: number): string {
  const lead =
    size > 1
      ? `${size} operations in undo history.`
      : 'Only the most recent operation can be undone.';
  return `${lead} Undo is cleared when the device disconnects. Deletions use the recycle bin, not undo.`;
}
