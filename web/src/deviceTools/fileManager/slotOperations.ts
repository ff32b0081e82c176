// The File Manager's operations on samples already on the EP: move or swap, move several,
// duplicate, rename, delete one, and undo. Each asks first, checks that what it was confirmed
// for still holds, runs in a device job bound to the confirmed EP, and reports in the words the
// user sees. One runs at a time; the page draws `store`. The shared state and steps are in
// slotOperationCore; each flow lives in its own file (slotMoveFlow, slotDuplicateFlow,
// slotRenameFlow, slotDeleteFlow, slotUndoFlow), their types in slotOperationModel and shared
// words in slotOperationTexts.
import { SlotOperationsCore } from './slotOperationCore';
import { moveOrSwap, moveSelection } from './slotMoveFlow';
import { duplicate } from './slotDuplicateFlow';
import { batchRename, rename } from './slotRenameFlow';
import { deleteOne } from './slotDeleteFlow';
import { undo } from './slotUndoFlow';

export type {
  OperationQuestion,
  SlotOperationsDeps,
  SlotOperationsState,
} from './slotOperationModel';
export { ROM_BANKS_HINT } from './slotOperationTexts';
export { binDeleteItem } from './slotDeleteFlow';

export class SlotOperations extends SlotOperationsCore {
  // ---- the flows, each in its own file ---------------------------------------------------------

  moveOrSwap(from: number, to: number): Promise<void> {
    return moveOrSwap(this, from, to);
  }

  moveSelection(selected: readonly number[], first: number): Promise<void> {
    return moveSelection(this, selected, first);
  }

  duplicate(slot: number): Promise<void> {
    return duplicate(this, slot);
  }

  rename(slot: number, text: string): Promise<void> {
    return rename(this, slot, text);
  }

  batchRename(slots: readonly number[], pattern: string, start: number): Promise<boolean> {
    return batchRename(this, slots, pattern, start);
  }

  deleteOne(slot: number): Promise<void> {
    return deleteOne(this, slot);
  }

  undo(): Promise<void> {
    return undo(this);
  }
}
