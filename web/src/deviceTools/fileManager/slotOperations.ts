// The File Manager's operations on samples already on the EP: move or swap, move several,
// duplicate, rename, delete one, and undo. Each asks first, checks that what it was confirmed
// for still holds, runs in a device job bound to the confirmed EP, and reports in the words the
// user sees. One runs at a time; the page draws `store`.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { isConnectionError } from '../../sampler/errors';
import { isPartialMetadata, type SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot } from '../../sampler/models';
import {
  asSingleSample,
  copyToSlotWithoutZonesText,
  firmwarePhrase,
} from '../../sampler/zoneTexts';
import { isMultisample } from '../../sampler/metadata';
import { usableZones } from '../../sampler/zoneMemory';
import { cannotKeepText } from '../overwriteGuard';
import { formatSlotList } from '../slotList';
import { isOccupied, type SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import { protectionRefusal, type ProtectionFacts } from './sending';
import {
  PACING_MS,
  moveSample,
  swapSamples,
  type ListedSlot,
  type MoveResult,
  type MovingSample,
  type SlotOpsDeps,
} from './slotMoves';
import {
  batchMoveQuestion,
  keptSettings,
  orderMoves,
  planBatchMove,
  planBatchRename,
  renamedName,
  duplicateSlot,
  type SlotMove,
} from './slotPlans';
import { UndoStack, type RenamedSlot, type UndoEntry } from './undoStack';
import { countWord, plural } from '../../platform/plural';

export interface OperationQuestion {
  title: string;
  lines: string[];
  /** Further sections: a title and its text. */
  sections?: { title: string; text: string }[];
  table?: { from: number; to: number; name: string }[];
  confirmLabel: string;
  destructive?: boolean;
  /** What the question says when it closes because the EP changed while it was open. */
  staleText?: string;
}

export interface SlotOperationsDeps {
  serial(): string | null;
  product(): string | null;
  slots(): ReadonlyMap<number, SlotEntry>;
  /** The current selection, sorted. */
  selection(): number[];
  uploading(): boolean;
  protection(): ProtectionFacts;
  captureTarget(): ConfirmTarget;
  targetCurrent(target: ConfirmTarget): boolean;
  /** Asks; `close` aborting closes the question unanswered (null). */
  confirm(q: OperationQuestion, close?: AbortSignal): Promise<ConfirmTarget | null>;
  /** Listens to changes of the slots, the selection or the EP. */
  onChange?(listener: () => void): () => void;
  beginJobFor(target: ConfirmTarget): () => void;
  /** The device operations for the confirmed EP. */
  operations(): SlotOpsDeps;
  /** A sample's audio, from the sample cache when it holds this node, else from the device. */
  readAudio(entry: SlotEntry): Promise<Uint8Array>;
  notify(n: Notice): void;
  track(event: string, properties?: Record<string, unknown>): void;
  trackError(name: string, error: string): void;
  select(slot: number): void;
  /** Slots written: shown as recently operated, the list re-read soon and the usage reloaded. */
  changed(slots: number[], names?: ReadonlyMap<number, string>): void;
}

export interface SlotOperationsState {
  busy: boolean;
  steps: ReadonlyMap<number, string>;
  /** How much of its upload a row's step has sent, 0 to 1. */
  progress: ReadonlyMap<number, number>;
  undoCount: number;
}

const quoted = (name: string | null | undefined) => `“${name ?? ''}”`;
const projectsUsing = (slots: ReadonlyMap<number, number[]> | null, list: number[]) => {
  const used = new Set<number>();
  for (const s of list) for (const p of slots?.get(s) ?? []) used.add(p);
  return [...used].sort((a, b) => a - b);
};

const nothingMovedText = (why: string) =>
  `Nothing moved because ${why} after you chose the move. Choose the samples again.`;

/** What a move's confirmation was shown for. */
interface MovePlan {
  serial: string | null;
  selection: string;
  slots: Map<number, number | null>;
}

export const ROM_BANKS_HINT = 'Use the user banks (221+).';

export class SlotOperations {
  readonly store: ValueStore<SlotOperationsState> = valueStore<SlotOperationsState>({
    busy: false,
    steps: new Map(),
    progress: new Map(),
    undoCount: 0,
  });
  private readonly undoStack = new UndoStack();

  constructor(private readonly deps: SlotOperationsDeps) {}

  get busy(): boolean {
    return this.store.get().busy;
  }

  private set(p: Partial<SlotOperationsState>): void {
    this.store.set({ ...this.store.get(), ...p, undoCount: this.undoStack.size });
  }

  private step = (slot: number, text: string | null) => {
    const steps = new Map(this.store.get().steps);
    if (text === null) steps.delete(slot);
    else steps.set(slot, text);
    // A new step starts without the last one's upload bar.
    const progress = new Map(this.store.get().progress);
    progress.delete(slot);
    this.set({ steps, progress });
  };

  private uploaded = (slot: number, fraction: number) => {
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

  private record(entry: UndoEntry): void {
    this.undoStack.push(entry);
    this.set({});
  }

  /** Runs one operation at a time, in a device job for the confirmed EP. */
  private async exclusive<T>(target: ConfirmTarget, fn: () => Promise<T>): Promise<T | undefined> {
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

  private opsWithSteps(): SlotOpsDeps {
    return { ...this.deps.operations(), step: this.step, progress: this.uploaded };
  }

  private sample(slot: number): (MovingSample & { entry: SlotEntry }) | undefined {
    const e = this.deps.slots().get(slot);
    if (!isOccupied(e)) return undefined;
    return { slot, nodeId: e.nodeId, size: e.size, name: e.sampleName, entry: e };
  }

  private romRefusal(slots: number[]): Notice | undefined {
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

  private usageSection(
    slots: number[],
    kind: 'move' | 'swap' | 'batch',
  ): { title: string; text: string }[] {
    const facts = this.deps.protection();
    const projects = projectsUsing(facts.usage, slots);
    const sections: { title: string; text: string }[] = [];
    if (projects.length > 0) {
      const names = projects.map((p) => `P${String(p).padStart(2, '0')}`).join(', ');
      const verb = projects.length === 1 ? 'references' : 'reference';
      const where = kind === 'swap' ? `slot ${slots[0]} or ${slots[1]}` : formatSlotList(slots);
      const after =
        kind === 'swap'
          ? 'After the swap those projects will play the swapped samples.'
          : 'After the move those projects will point at an empty slot.';
      sections.push({
        title: slots.length === 1 ? 'Projects Use This Slot' : 'Projects Use These Slots',
        text: `${names} ${verb} ${where}. ${after} Project files on the device are not modified.`,
      });
    }
    const note = facts.note?.(slots.length === 1 ? 'this slot' : 'these slots');
    if (note) sections.push({ title: '', text: note });
    return sections;
  }

  private refuse(n: Omit<Notice, 'color'>, color: Notice['color'] = 'yellow'): false {
    this.deps.notify({ ...n, color });
    return false;
  }

  /** Why the plan a confirmation was shown for no longer holds, if it does not. */
  private planBreak(plan: MovePlan, target: ConfirmTarget): string | undefined {
    if (!this.deps.targetCurrent(target) || this.deps.serial() !== plan.serial)
      return 'the device changed';
    if (this.deps.selection().join(',') !== plan.selection) return 'the selection changed';
    const now = this.deps.slots();
    for (const [slot, node] of plan.slots) {
      const e = now.get(slot);
      if ((isOccupied(e) ? e.nodeId : null) !== node) return `slot ${slot} changed`;
    }
    return undefined;
  }

  private nothingMoved(why: string): false {
    return this.refuse({ title: 'Nothing Moved', message: nothingMovedText(why) });
  }

  /**
   * The plan a confirmation was shown for still holds: the same EP, the same selection and each
   * slot holding the same node.
   */
  private planHolds(plan: MovePlan, target: ConfirmTarget): boolean {
    const why = this.planBreak(plan, target);
    return why === undefined || this.nothingMoved(why);
  }

  /**
   * Asks a move's question, closing it when its plan breaks while it is open. The EP going
   * away is the dialog's own to notice.
   */
  private async askMove(q: OperationQuestion, plan: MovePlan): Promise<ConfirmTarget | null> {
    const asked = this.deps.captureTarget();
    const closer = new AbortController();
    let broken: string | undefined;
    const stop = this.deps.onChange?.(() => {
      if (broken !== undefined || !this.deps.targetCurrent(asked)) return;
      broken = this.planBreak(plan, asked);
      if (broken !== undefined) closer.abort();
    });
    try {
      const target = await this.deps.confirm(
        { ...q, staleText: nothingMovedText('the device changed') },
        closer.signal,
      );
      if (broken === undefined) return target;
      this.nothingMoved(broken);
      return null;
    } finally {
      stop?.();
    }
  }

  private planOf(slots: number[]): MovePlan {
    const now = this.deps.slots();
    return {
      serial: this.deps.serial(),
      selection: this.deps.selection().join(','),
      slots: new Map(slots.map((s) => [s, isOccupied(now.get(s)) ? now.get(s)!.nodeId : null])),
    };
  }

  // ---- moving one sample ------------------------------------------------------------------------

  /** A sample dropped on another slot: moved when that slot is empty, else swapped. */
  async moveOrSwap(from: number, to: number): Promise<void> {
    if (from === to || this.busy) return;
    const source = this.sample(from);
    if (!source) return;
    if (this.deps.uploading())
      return void this.refuse({
        title: 'Upload in Progress',
        message: 'Wait for the upload to finish, then move the sample.',
      });
    const other = this.sample(to);
    const swap = !!other;
    const rom = this.romRefusal(swap ? [from, to] : [to]);
    if (rom) return void this.deps.notify(rom);
    const protectedRefusal = protectionRefusal(
      swap ? [source.entry, other.entry] : [source.entry],
      this.deps.protection(),
    );
    if (protectedRefusal) return void this.refuse(protectedRefusal);
    const plan = this.planOf([from, to]);
    const target = await this.askMove(
      {
        title: swap ? 'Swap Samples?' : 'Move Sample?',
        lines: [
          swap
            ? `Swap ${quoted(source.name)} (slot ${from}) with ${quoted(other.name)} (slot ${to})?`
            : `Move ${quoted(source.name)} from slot ${from} to slot ${to}?`,
        ],
        sections: this.usageSection(swap ? [from, to] : [from], swap ? 'swap' : 'move'),
        confirmLabel: swap ? 'Swap' : 'Move',
      },
      plan,
    );
    if (!target || !this.planHolds(plan, target)) return;
    const affected = projectsUsing(this.deps.protection().usage, [from, to]);
    await this.exclusive(target, async () => {
      const ops = this.opsWithSteps();
      const result = swap
        ? await swapSamples(ops, source, other)
        : await moveSample(ops, source, to);
      this.report(result, swap);
      if (result.ok && this.deps.targetCurrent(target) && (swap || result.sourceDeleted)) {
        const serial = target.serial ?? '';
        this.record(
          swap
            ? { type: 'swap', slotA: from, slotB: to, affectedProjects: affected, serial }
            : {
                type: 'move',
                sourceSlot: from,
                targetSlot: to,
                affectedProjects: affected,
                serial,
              },
        );
      }
      this.deps.changed([from, to]);
    });
  }

  private report(result: MoveResult, swap: boolean): void {
    if (result.ok) {
      this.deps.notify({
        title: swap ? 'Samples Swapped' : 'Sample Moved',
        message: result.message,
        color: result.sourceDeleted || swap ? 'green' : 'yellow',
      });
      return;
    }
    this.deps.notify({
      title: swap ? 'Swap Failed' : 'Move Failed',
      message: result.message,
      color: 'red',
      sticky: !!result.warning,
    });
    if (result.warning)
      this.deps.notify({
        title: 'Check Both Slots',
        message: result.warning,
        color: 'red',
        sticky: true,
      });
  }

  // ---- moving several ---------------------------------------------------------------------------

  /** Moves the selected samples, in slot order, to consecutive slots from `first`. */
  async moveSelection(selected: readonly number[], first: number): Promise<void> {
    if (this.busy) return;
    if (this.deps.uploading())
      return void this.refuse({
        title: 'Upload in Progress',
        message: 'Wait for the upload to finish, then move the sample.',
      });
    const slots = this.deps.slots();
    const plan = planBatchMove(selected, first, slots);
    if (plan.kind === 'out-of-range') return void this.refuse(plan);
    const skippedNotice = plan.skipped.length > 0;
    if (plan.moves.length === 0) {
      if (skippedNotice)
        this.refuse({
          title: 'Occupied Slots',
          message: batchMoveQuestion({ ...plan, moves: plan.skipped }, slots).occupied!.message,
        });
      return;
    }
    const rom = this.romRefusal(plan.moves.map((m) => m.to));
    if (rom) return void this.deps.notify(rom);
    const sources = plan.moves.map((m) => m.from);
    const protectedRefusal = protectionRefusal(
      sources.map((s) => slots.get(s)!).filter(isOccupied),
      this.deps.protection(),
    );
    if (protectedRefusal) return void this.refuse(protectedRefusal);
    const q = batchMoveQuestion(plan, slots);
    // Every slot a move reads or writes: a target filled meanwhile breaks the plan too.
    const check = this.planOf([...sources, ...plan.moves.map((m) => m.to)]);
    const target = await this.askMove(
      {
        title: q.title,
        lines: q.lines,
        sections: [
          ...(q.occupied ? [{ title: q.occupied.title, text: q.occupied.message }] : []),
          ...this.usageSection(sources, 'batch'),
          ...(q.more ? [{ title: '', text: q.more }] : []),
        ],
        table: q.table,
        confirmLabel: q.confirmLabel,
      },
      check,
    );
    if (!target || !this.planHolds(check, target)) return;
    await this.exclusive(target, () => this.runMoves(plan.moves, target));
  }

  private async runMoves(moves: SlotMove[], target: ConfirmTarget): Promise<void> {
    const ops = this.opsWithSteps();
    const done: SlotMove[] = [];
    const failedSources = new Set<number>();
    let firstFailure: string | undefined;
    for (const m of orderMoves(moves)) {
      const fail = (text: string) => {
        failedSources.add(m.from);
        firstFailure ??= text;
      };
      if (!this.deps.targetCurrent(target)) {
        fail(`Slot ${m.from} wasn't moved because the device changed.`);
        continue;
      }
      if (failedSources.has(m.to)) {
        fail(`Slot ${m.from} wasn't moved because slot ${m.to} still holds a sample.`);
        continue;
      }
      const source = this.sample(m.from);
      if (!source) {
        fail(`Slot ${m.from} wasn't moved because slot ${m.from} changed.`);
        continue;
      }
      const result = await moveSample(ops, source, m.to);
      if (result.ok && result.sourceDeleted) done.push(m);
      else fail(result.message);
      if (result.ok) this.deps.changed([m.from, m.to]);
    }
    const n = moves.length;
    this.deps.notify({
      title: 'Batch Move Complete',
      message: `Moved ${done.length} of ${n} samples.${firstFailure ? ` ${firstFailure}` : ''}`,
      color: done.length === n ? 'green' : 'yellow',
    });
    if (done.length > 0 && this.deps.targetCurrent(target))
      this.record({ type: 'batchMove', moves: done, serial: target.serial ?? '' });
    this.deps.changed(moves.flatMap((m) => [m.from, m.to]));
  }

  // ---- duplicate --------------------------------------------------------------------------------

  async duplicate(slot: number): Promise<void> {
    if (this.busy) return;
    const source = this.sample(slot);
    if (!source) return;
    const product = this.deps.product();
    const to = duplicateSlot(slot, this.deps.slots(), product);
    if (to === null)
      return void this.refuse({
        title: 'No Empty Slot',
        message: 'No empty slot available in this category for the duplicate.',
      });
    const target = this.deps.captureTarget();
    const ops = this.opsWithSteps();
    const unreadable = `Slot ${slot} wasn't duplicated because I couldn't read its settings from the device, so a copy could lose them. Try again.`;
    let metadata: SoundMetadata | null;
    let pcm: Uint8Array;
    try {
      metadata = await ops.device.getFileMetadata(source.nodeId);
      if (!metadata || isPartialMetadata(metadata))
        return void this.refuse({ title: 'Duplicate Failed', message: unreadable }, 'red');
      pcm = await this.deps.readAudio(source.entry);
      metadata = await ops.restoreZones(metadata, pcm);
    } catch (e) {
      return void this.refuse(
        { title: 'Duplicate Failed', message: `Duplicate failed: ${errorMessage(e)}` },
        'red',
      );
    }
    let settings = keptSettings(metadata);
    if (isMultisample(metadata) && !usableZones(metadata.regions)) {
      const ok = await this.deps.confirm({
        title: 'Duplicate as One Sample?',
        lines: [copyToSlotWithoutZonesText(firmwarePhrase(product), slot, to)],
        confirmLabel: 'Duplicate Anyway',
      });
      if (!ok) return;
      settings = keptSettings(asSingleSample(metadata));
    }
    await this.exclusive(target, async () => {
      try {
        this.step(to, 'Uploading...');
        const listed = await ops.device.listSlots();
        if (listed.has(to)) throw new Error(`Slot ${to} now holds a sample.`);
        const written = await ops.device.upload(pcm, to, settings, (f) => ops.progress?.(to, f));
        ops.wrote?.(to, {
          nodeId: written.nodeId,
          size: written.size,
          metadata: written.metadata,
        });
      } catch (e) {
        this.refuse(
          { title: 'Duplicate Failed', message: `Duplicate failed: ${errorMessage(e)}` },
          'red',
        );
        return;
      }
      this.deps.notify({
        title: 'Sample Duplicated',
        message: `Duplicated to slot ${to}.`,
        color: 'green',
      });
      this.record({
        type: 'duplicate',
        sourceSlot: slot,
        targetSlot: to,
        serial: target.serial ?? '',
      });
      this.deps.changed([to]);
      this.deps.select(to);
    });
  }

  // ---- renaming ---------------------------------------------------------------------------------

  /** The settings to write a new name with, re-read when the listing's are incomplete. */
  private async settingsFor(entry: SlotEntry, ops: SlotOpsDeps): Promise<SoundMetadata | null> {
    const m = entry.metadata;
    const complete =
      !!m &&
      !isPartialMetadata(m) &&
      typeof m.channels === 'number' &&
      typeof m.samplerate === 'number';
    if (complete) return m;
    return ops.device.getFileMetadata(entry.nodeId).catch(() => null);
  }

  /**
   * Writes a new name through the device's rename, which reads the slot and writes only the name
   * and format fields: settings changed on the device since the list was read stay as they are.
   */
  private async writeName(
    ops: SlotOpsDeps,
    slot: number,
    nodeId: number,
    name: string,
  ): Promise<void> {
    await ops.device.rename(nodeId, slot, name);
  }

  async rename(slot: number, text: string): Promise<void> {
    if (this.busy) return;
    if (isRomLockedSlot(this.deps.product(), slot))
      return void this.refuse({
        title: 'Rename Failed',
        message: `Slot ${slot} holds a factory sound on this device, so it can't be renamed.`,
      });
    const source = this.sample(slot);
    if (!source) return;
    const name = renamedName(text, slot);
    const oldName = source.name ?? '';
    if (name === null || name === oldName) return;
    const target = this.deps.captureTarget();
    await this.exclusive(target, async () => {
      const ops = this.opsWithSteps();
      const settings = await this.settingsFor(source.entry, ops);
      if (!settings)
        return void this.refuse(
          {
            title: 'Rename Failed',
            message: `I couldn't read the settings for slot ${slot}, so I didn't rename it. Reconnect the device and try again.`,
          },
          'red',
        );
      try {
        await this.writeName(ops, slot, source.nodeId, name);
      } catch (e) {
        return void this.refuse({ title: 'Rename Failed', message: errorMessage(e) }, 'red');
      }
      this.record({
        type: 'rename',
        slot,
        oldName,
        nodeId: source.nodeId,
        serial: target.serial ?? '',
      });
      this.deps.track('file_renamed');
      this.deps.changed([slot], new Map([[slot, name]]));
    });
  }

  /** Renames the selected samples by a pattern, 150 ms apart; the renamed ones undo together. */
  async batchRename(slots: readonly number[], pattern: string, start: number): Promise<boolean> {
    if (this.busy) return false;
    const samples = slots.flatMap((s) => {
      const x = this.sample(s);
      return x ? [{ slot: s, name: x.name ?? '', x }] : [];
    });
    const plan = planBatchRename(pattern, start, samples);
    if (!plan.ok)
      return this.refuse({ title: plan.title ?? 'Rename Failed', message: plan.message });
    const target = this.deps.captureTarget();
    await this.exclusive(target, async () => {
      const ops = this.opsWithSteps();
      const renamed: RenamedSlot[] = [];
      const names = new Map<number, string>();
      const errors: string[] = [];
      let changedDevice = false;
      for (const [i, r] of plan.names.entries()) {
        if (!this.deps.targetCurrent(target)) {
          changedDevice = true;
          break;
        }
        if (i > 0) await ops.wait(PACING_MS);
        const x = samples.find((s) => s.slot === r.slot)!.x;
        this.step(r.slot, 'Renaming...');
        const settings = await this.settingsFor(x.entry, ops);
        try {
          if (!settings)
            throw new Error(
              `I couldn't read the settings for slot ${r.slot}, so I didn't rename it. Reconnect the device and try again.`,
            );
          await this.writeName(ops, r.slot, x.nodeId, r.name);
          renamed.push({ slot: r.slot, oldName: r.oldName, nodeId: x.nodeId });
          names.set(r.slot, r.name);
          this.deps.track('file_renamed');
        } catch (e) {
          errors.push(errorMessage(e));
        }
        this.step(r.slot, 'Done');
      }
      const n = plan.names.length;
      if (changedDevice)
        this.refuse({
          title: 'Rename Stopped',
          message: `Your EP changed partway through, so only ${renamed.length} of ${n} samples were renamed: ${formatSlotList(renamed.map((r) => r.slot))}.`,
        });
      else if (errors.length > 0)
        this.refuse({
          title: 'Rename Incomplete',
          message: `${plural(errors.length, 'sample')} ${countWord(errors.length, "wasn't", "weren't")} renamed. ${errors[0]}`,
        });
      else
        this.deps.notify({
          title: 'Samples Renamed',
          message: `Renamed ${plural(n, 'sample')}.`,
          color: 'green',
        });
      if (renamed.length > 0)
        this.record({ type: 'batchRename', entries: renamed, serial: target.serial ?? '' });
      this.deps.changed(
        renamed.map((r) => r.slot),
        names,
      );
    });
    return true;
  }

  // ---- deleting one -----------------------------------------------------------------------------

  async deleteOne(slot: number): Promise<void> {
    if (this.busy) return;
    const source = this.sample(slot);
    if (!source) return;
    const name = source.name ?? '';
    if (isRomLockedSlot(this.deps.product(), slot))
      return void this.refuse({
        title: 'Factory ROM Sample',
        message: `“${name}” is factory content in ROM on this device and cannot be deleted.`,
      });
    const facts = this.deps.protection();
    const protectedRefusal = protectionRefusal([source.entry], facts, 'delete');
    if (protectedRefusal) return void this.refuse(protectedRefusal);
    const projects = facts.usage?.get(slot) ?? [];
    const sections: { title: string; text: string }[] = [];
    if (projects.length > 0)
      sections.push({
        title: 'Sample In Use',
        text: `This sample is used in ${plural(projects.length, 'project')}: ${projects.map((p) => `P${String(p).padStart(2, '0')}`).join(', ')}. Deleting it will affect ${countWord(projects.length, 'this project', 'these projects')}.`,
      });
    const note = facts.note?.('this slot');
    if (note) sections.push({ title: '', text: note });
    const target = await this.deps.confirm({
      title: 'Delete Sample',
      lines: [
        `Are you sure you want to delete ${quoted(name)}? You can restore it from the Recycle Bin.`,
      ],
      sections,
      confirmLabel: 'Delete',
      destructive: true,
    });
    if (!target) return;
    await this.exclusive(target, async () => {
      const ops = this.opsWithSteps();
      const kept = await ops.keep({
        slot,
        nodeId: source.nodeId,
        name,
        expectedSize: source.size,
        metadata: source.entry.metadata,
      });
      if (!kept.ok)
        return void this.refuse(
          {
            title: 'Sample Not Deleted',
            message: `Slot ${slot} wasn't deleted because I couldn't save a recovery copy. ${cannotKeepText(kept, { touch: ops.touch })}`,
          },
          'red',
        );
      try {
        await ops.device.deleteFile(source.nodeId);
      } catch (e) {
        this.deps.trackError('delete_failed', errorMessage(e));
        return void this.refuse({ title: 'Delete Failed', message: errorMessage(e) }, 'red');
      }
      ops.wrote?.(slot, null);
      this.deps.notify({
        title: 'Sample Deleted',
        message: `Deleted ${name ? `'${name}'` : 'the sample'} from slot ${slot}. A copy is in the Recycle Bin.`,
        color: 'green',
      });
      this.deps.track('file_deleted', { fileCount: 1 });
      this.deps.changed([slot]);
    });
  }

  // ---- undo -------------------------------------------------------------------------------------

  async undo(): Promise<void> {
    const entry = this.undoStack.peek();
    if (!entry || this.busy) return;
    if (entry.serial !== this.deps.serial()) {
      this.undoStack.settle();
      this.set({});
      return void this.refuse({
        title: 'Nothing Undone',
        message: 'That change was made on another device, so I left this one as it is.',
      });
    }
    const target = this.deps.captureTarget();
    await this.exclusive(target, async () => {
      const ops = this.opsWithSteps();
      let outcome: UndoOutcome;
      try {
        outcome = await this.reverse(entry, ops, target);
      } catch (e) {
        outcome = { ok: false, message: errorMessage(e), rest: entry };
      }
      this.undoStack.settle(outcome.rest);
      this.set({});
      this.deps.notify({
        title: outcome.title ?? (outcome.ok ? 'Undo Successful' : 'Undo Failed'),
        message: outcome.message,
        color: outcome.ok ? 'green' : 'red',
      });
      if (outcome.slots) this.deps.changed(outcome.slots, outcome.names);
    });
  }

  private async listOrFail(ops: SlotOpsDeps): Promise<ReadonlyMap<number, ListedSlot> | null> {
    return ops.device.listSlots().catch(() => null);
  }

  private async reverse(
    entry: UndoEntry,
    ops: SlotOpsDeps,
    target: ConfirmTarget,
  ): Promise<UndoOutcome> {
    const stays = (message: string, title?: string): UndoOutcome => ({
      ok: false,
      message,
      rest: entry,
      title,
    });
    const notRead =
      "I couldn't read the device's slots, so nothing was moved back. Check the connection, then undo again.";
    const unavailable = 'Cannot undo: slot data not available. Try refreshing.';
    const movingOf = (listed: ReadonlyMap<number, ListedSlot>, slot: number): MovingSample => ({
      slot,
      nodeId: listed.get(slot)!.nodeId,
      size: listed.get(slot)!.size,
      name: this.deps.slots().get(slot)?.sampleName,
    });
    switch (entry.type) {
      case 'move': {
        const listed = await this.listOrFail(ops);
        if (!listed) return stays(notRead);
        const { sourceSlot: a, targetSlot: b } = entry;
        if (!listed.has(b)) return stays(unavailable);
        if (listed.has(a))
          return stays(
            `Slot ${b} wasn't moved back because slot ${a} has a sample in it now. Move or delete that sample, then undo again.`,
          );
        ops.step(b, 'Undoing...');
        const r = await moveSample(ops, movingOf(listed, b), a);
        return r.ok && r.sourceDeleted
          ? { ok: true, message: r.message, slots: [a, b] }
          : { ...stays(r.message), slots: [a, b] };
      }
      case 'swap': {
        const listed = await this.listOrFail(ops);
        if (!listed) return stays(notRead);
        const { slotA: a, slotB: b } = entry;
        if (!listed.has(a) || !listed.has(b)) return stays(unavailable);
        ops.step(a, 'Undoing...');
        const r = await swapSamples(ops, movingOf(listed, a), movingOf(listed, b));
        return r.ok
          ? { ok: true, message: r.message, slots: [a, b] }
          : { ...stays(r.message), slots: [a, b] };
      }
      case 'duplicate': {
        const listed = await this.listOrFail(ops);
        if (!listed) return stays(notRead);
        const b = entry.targetSlot;
        const copy = listed.get(b);
        if (!copy) return { ok: false, message: 'Target slot no longer exists.' };
        ops.step(b, 'Removing duplicate...');
        const kept = await ops.keep({
          slot: b,
          nodeId: copy.nodeId,
          expectedSize: copy.size,
          name: this.deps.slots().get(b)?.sampleName,
        });
        if (!kept.ok)
          return stays(
            `Slot ${b} wasn't deleted because I couldn't save a recovery copy. ${cannotKeepText(kept, { touch: ops.touch })}`,
          );
        await ops.device.deleteFile(copy.nodeId);
        ops.wrote?.(b, null);
        return {
          ok: true,
          message: `Removed duplicate from slot ${b}. It's in the Recycle Bin if you need it back.`,
          slots: [b],
        };
      }
      case 'rename': {
        ops.step(entry.slot, 'Restoring name...');
        const r = await this.restoreName(ops, entry);
        if (!r.ok) return stays(r.message);
        return {
          ok: true,
          message: `Restored name to "${entry.oldName}".`,
          slots: [entry.slot],
          names: new Map([[entry.slot, entry.oldName]]),
        };
      }
      case 'batchRename': {
        const left: RenamedSlot[] = [];
        const reasons: string[] = [];
        const names = new Map<number, string>();
        const n = entry.entries.length;
        for (const [i, e] of entry.entries.entries()) {
          if (i > 0) await ops.wait(PACING_MS);
          if (!this.deps.targetCurrent(target)) {
            left.push(e);
            reasons.push('Your EP changed.');
            continue;
          }
          ops.step(e.slot, `Restoring name ${i + 1}/${n}...`);
          const r = await this.restoreName(ops, e);
          if (r.ok) names.set(e.slot, e.oldName);
          else {
            left.push(e);
            reasons.push(r.message);
          }
        }
        const restored = n - left.length;
        const slots = entry.entries.map((e) => e.slot);
        if (left.length === 0)
          return {
            ok: true,
            message: `Restored ${plural(restored, 'sample name')}.`,
            slots,
            names,
          };
        return {
          ok: false,
          title: "Some Names Weren't Restored",
          message: `${left.length} of ${n} names weren't restored. ${reasons[0]} You can undo ${left.length === 1 ? 'it' : 'them'} again from the same place.`,
          rest: { ...entry, entries: left },
          slots,
          names,
        };
      }
      case 'batchMove': {
        const listed = await this.listOrFail(ops);
        if (!listed) return stays(notRead);
        const occupied = new Set(listed.keys());
        const left: SlotMove[] = [];
        const reasons: string[] = [];
        let reversed = 0;
        const n = entry.moves.length;
        const backwards = [...entry.moves].reverse();
        for (const [i, m] of backwards.entries()) {
          if (!occupied.has(m.to)) continue;
          if (occupied.has(m.from)) {
            left.unshift(m);
            reasons.push(`Slot ${m.from} has a sample in it now.`);
            continue;
          }
          if (i > 0) await ops.wait(PACING_MS);
          ops.step(m.to, `Reversing move ${i + 1}/${n}...`);
          const node = listed.get(m.to)!;
          const r = await moveSample(
            ops,
            {
              slot: m.to,
              nodeId: node.nodeId,
              size: node.size,
              name: this.deps.slots().get(m.to)?.sampleName,
            },
            m.from,
          );
          if (r.ok && r.sourceDeleted) {
            reversed++;
            occupied.delete(m.to);
            occupied.add(m.from);
          } else {
            left.unshift(m);
            reasons.push(r.message);
          }
        }
        const slots = entry.moves.flatMap((m) => [m.from, m.to]);
        if (left.length === 0)
          return { ok: true, message: `Reversed ${reversed} of ${n} moves.`, slots };
        return {
          ok: false,
          title: "Some Moves Weren't Reversed",
          message: `${left.length} of ${n} moves weren't reversed. ${reasons[0]} You can undo ${left.length === n ? 'it' : 'the rest'} again from the same place.`,
          rest: { ...entry, moves: left },
          slots,
        };
      }
    }
  }

  private async restoreName(
    ops: SlotOpsDeps,
    e: RenamedSlot,
  ): Promise<{ ok: true } | { ok: false; message: string }> {
    const listed = await ops.device.listSlots();
    const node = listed.get(e.slot);
    if (!node) return { ok: false, message: 'File no longer exists in slot.' };
    const entry = this.deps.slots().get(e.slot);
    const fromList = entry && entry.nodeId === node.nodeId ? entry : undefined;
    let settings = fromList ? await this.settingsFor(fromList, ops) : null;
    settings ??= await ops.device.getFileMetadata(node.nodeId).catch(() => null);
    if (!settings)
      return {
        ok: false,
        message: `I couldn't read the settings for slot ${e.slot}, so I didn't rename it. Reconnect the device and try again. You can undo it again from the same place.`,
      };
    try {
      await this.writeName(ops, e.slot, node.nodeId, e.oldName);
    } catch (err) {
      return {
        ok: false,
        message: `${errorMessage(err)} You can undo it again from the same place.`,
      };
    }
    return { ok: true };
  }
}

interface UndoOutcome {
  ok: boolean;
  message: string;
  title?: string;
  /** What was not undone, kept as the newest entry. */
  rest?: UndoEntry;
  slots?: number[];
  names?: ReadonlyMap<number, string>;
}

/** A sample for the bulk delete run: kept in the Recycle Bin, then deleted. */
export function binDeleteItem(ops: SlotOpsDeps) {
  return async (
    item: { slot: number; nodeId: number; size: number; name: string },
    setPhase: (phase: 'copying' | 'deleting') => void,
  ): Promise<'deleted' | 'no-copy' | 'refused'> => {
    setPhase('copying');
    const kept = await ops.keep({
      slot: item.slot,
      nodeId: item.nodeId,
      name: item.name,
      expectedSize: item.size,
    });
    if (!kept.ok) {
      if (kept.cause === 'disconnected') throw new Error(kept.reason);
      return 'no-copy';
    }
    setPhase('deleting');
    try {
      await ops.device.deleteFile(item.nodeId);
      ops.wrote?.(item.slot, null);
      return 'deleted';
    } catch (e) {
      log('warn', `[FileManager] Slot ${item.slot} was not deleted: ${errorMessage(e)}`);
      if (isConnectionError(e)) throw e;
      return 'refused';
    }
  };
}
