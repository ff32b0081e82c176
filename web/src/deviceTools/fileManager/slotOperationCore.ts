// The shared state and steps of the File Manager's slot operations: the one-at-a-time device job,
// per-slot steps and upload bars, the undo history, and the refusals every flow shares. The flows
// (slotMoveFlow, slotDuplicateFlow, slotRenameFlow, slotDeleteFlow, slotUndoFlow) take this core.
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { isRomLockedSlot } from '../../sampler/models';
import { isOccupied, type SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { type MovingSample, type SlotOpsDeps } from './slotMoves';
import { UndoStack, type UndoEntry } from './undoStack';
import type { SlotOperationsDeps, SlotOperationsState } from './slotOperationModel';
import { ROM_BANKS_HINT } from './slotOperationTexts';

export class SlotOperationsCore {
  readonly store: ValueStore<SlotOperationsState> = valueStore<SlotOperationsState>({
    busy: false,
    steps: new Map(),
    progress: new Map(),
    undoCount: 0,
  });
  readonly undoStack = new UndoStack();

  constructor(readonly deps: SlotOperationsDeps) {}

  get busy(): boolean {
    return this.store.get().busy;
  }

  set(p: Partial<SlotOperationsState>): void {
    this.store.set({ ...this.store.get(), ...p, undoCount: this.undoStack.size });
  }

  step = (slot: number, text: string | null) => {
    const steps = new Map(this.store.get().steps);
    if (text === null) steps.delete(slot);
    else steps.set(slot, text);
    // A new step starts without the last one's upload bar.
    const progress = new Map(this.store.get().progress);
    progress.delete(slot);
    this.set({ steps, progress });
  };

  uploaded = (slot: number, fraction: number) => {
    const progress = new Map(this.store.get().progress);
    progress.set(slot, Math.max(0, Math.min(1, fraction)));
    this.set({ progress });
  };

  /** The EP went away: its history goes with it. */
  clearUndo(): void {
    this.undoStack.clear();
    this.set({});
  }

  get undoSize(): number {
    return this.undoStack.size;
  }

  record(entry: UndoEntry): void {
    this.undoStack.push(entry);
    this.set({});
  }

  /** Runs one operation at a time, in a device job for the confirmed EP. */
  async exclusive<T>(target: ConfirmTarget, fn: () => Promise<T>): Promise<T | undefined> {
    if (this.busy) return undefined;
    this.set({ busy: true });
    const endJob = this.deps.beginJobFor(target);
    try {
      return await fn();
    } finally {
      endJob();
      this.set({ busy: false, steps: new Map(), progress: new Map() });
    }
  }

  opsWithSteps(): SlotOpsDeps {
    return { ...this.deps.operations(), step: this.step, progress: this.uploaded };
  }

  sample(slot: number): (MovingSample & { entry: SlotEntry }) | undefined {
    const e = this.deps.slots().get(slot);
    if (!isOccupied(e)) return undefined;
    return { slot, nodeId: e.nodeId, size: e.size, name: e.sampleName, entry: e };
  }

  romRefusal(slots: number[]): Notice | undefined {
    const rom = slots.filter((s) => isRomLockedSlot(this.deps.product(), s));
    if (rom.length === 0) return undefined;
    return {
      title: 'Factory ROM Slot',
      message:
        rom.length === 1
          ? `Slot ${rom[0]} holds factory ROM content on this device and cannot be written. ${ROM_BANKS_HINT}`
          : `Slots ${rom.join(', ')} hold factory ROM content on this device and cannot be written. ${ROM_BANKS_HINT}`,
      color: 'yellow',
    };
  }

  refuse(n: Omit<Notice, 'color'>, color: Notice['color'] = 'yellow'): false {
    this.deps.notify({ ...n, color });
    return false;
  }
}
