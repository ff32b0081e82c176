// Writing presets to the mic as runs, and everything that keeps such a write safe: the intent
// noted before writing, the record after it, unfinished runs settled before anything else is
// written, kept notes, eject and the user's check-in (which may put the recovery point back).
// One operation at a time; every failure ends as `error`, nothing is retried on its own.
import { valueStore, type ValueStore } from '../platform/valueStore';
import type { PageStore } from './pageStore';
import type { Ep2350RunCommands, PairingRecord, RunRecord, RunResult } from './runCommands';
import {
  assetFingerprint,
  hasUnsavedNote,
  keptNoteText,
  moveRecord,
  pendingRecord,
  pruneRecords,
  readIntent,
  readObservations,
  readRecords,
  splitKeptNote,
  textHash,
  findObservation,
  writeBlockedReason,
  type BlockInputs,
  type Observation,
  type RecordState,
  type WriteIntent,
  type WriteRecord,
} from './writeRecords';

export type CheckInAnswer = 'started' | 'not-started' | 'unchanged' | 'not-tested';

export interface WritesContext {
  path: string | undefined;
  pairingId: string | null | undefined;
  generation: string | null | undefined;
}

export interface WritesState {
  loaded: boolean;
  records: WriteRecord[];
  observations: Observation[];
  intent: WriteIntent | undefined;
  unfinished: RunRecord[] | 'unknown';
  pairing: PairingRecord | undefined;
  busy: boolean;
  error: string | undefined;
  keptNote: string | undefined;
  stopped: string | undefined;
  /** Set after a write went through, until the next operation. */
  written: boolean;
}

export interface InterruptedView {
  text: string;
  main: 'Check Again' | 'Resume Write' | 'Keep Current';
  putBack: boolean;
  keepCurrent: boolean;
}

export interface WritesDeps {
  commands: Ep2350RunCommands;
  store: PageStore;
  readFile(path: string, name: string): Promise<Uint8Array>;
  rescan(): Promise<void>;
  now?: () => string;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

const STOPPED_PART_WAY =
  'The write stopped part way. Resume it or keep the mic as it is before writing again.';
const CHANGED_WHILE_STARTING = "The mic's config changed while this was starting";

export const opsKey = (id: string) => `ops:${id}`;
export const intentKey = (id: string) => `intent:${id}`;
export const obsKey = (id: string) => `obs:${id}`;

function initial(): WritesState {
  return {
    loaded: false,
    records: [],
    observations: [],
    intent: undefined,
    unfinished: [],
    pairing: undefined,
    busy: false,
    error: undefined,
    keptNote: undefined,
    stopped: undefined,
    written: false,
  };
}

export class PresetWrites {
  readonly state: ValueStore<WritesState> = valueStore(initial());
  private ctx: WritesContext = { path: undefined, pairingId: undefined, generation: undefined };
  private keptOps = new Set<string>();
  private keptNames = new Set<string>();
  private loading = 0;
  private readonly now: () => string;

  constructor(private readonly deps: WritesDeps) {
    this.now = deps.now ?? (() => new Date().toISOString());
  }

  private patch(p: Partial<WritesState>) {
    this.state.set({ ...this.state.get(), ...p });
  }

  private blockInputs(): BlockInputs {
    const s = this.state.get();
    return {
      pairingId: this.ctx.pairingId,
      loaded: s.loaded,
      storeFailed: this.deps.store.failed,
      unfinished: s.unfinished,
      intent: s.intent,
      pending: pendingRecord(s.records),
    };
  }

  get pending() {
    return pendingRecord(this.state.get().records);
  }
  get unsavedNote() {
    return hasUnsavedNote(this.blockInputs());
  }
  get writeBlockedReason() {
    return writeBlockedReason(this.blockInputs());
  }

  /** The unfinished-run alert, or undefined when nothing is unsettled. */
  get interrupted(): InterruptedView | undefined {
    const s = this.state.get();
    const inputs = this.blockInputs();
    if (!inputs.pairingId || !s.loaded) return undefined;
    if (s.unfinished === 'unknown')
      return {
        text: "I couldn't check whether the last write finished. Make sure the mic is connected, then Check Again. Nothing else is written until the check works.",
        main: 'Check Again',
        putBack: false,
        keepCurrent: false,
      };
    if (hasUnsavedNote(inputs) || (!s.intent && s.unfinished.length === 0)) return undefined;
    const putBack = s.unfinished.some(
      (r) => r.journal.recoveryPointId !== null && r.journal.kind !== 'restore',
    );
    if (s.unfinished.length === 0)
      return {
        text: 'I stopped before I could note how the last write ended. Check the mic, then choose Keep Current. Nothing else is written until you do.',
        main: 'Keep Current',
        putBack: false,
        keepCurrent: false,
      };
    if (s.unfinished[0].journal.kind === 'restore')
      return {
        text: 'Restoring the earlier copy stopped part way. Resume finishes it. Nothing else is written until you choose.',
        main: 'Resume Write',
        putBack,
        keepCurrent: true,
      };
    return {
      text: 'The last write to the mic stopped part way, most likely because the cable came out. Resume finishes it and Put It Back restores the copy kept before it. Nothing else is written until you choose.',
      main: 'Resume Write',
      putBack,
      keepCurrent: true,
    };
  }

  /** Follows the page's mic; a new pairing loads what was saved about it. */
  async setContext(ctx: WritesContext): Promise<void> {
    const changed = ctx.pairingId !== this.ctx.pairingId;
    const pathChanged = ctx.path !== this.ctx.path;
    // A mic that went away (ejected) keeps its pairing, so the check-in stays on the page.
    if (!ctx.pairingId && this.ctx.pairingId) {
      this.ctx = { ...this.ctx, path: ctx.path };
      return;
    }
    this.ctx = ctx;
    if (changed) await this.load();
    else if (pathChanged && ctx.path) await Promise.all([this.loadPairing(), this.loadKeptNotes()]);
  }

  private async load() {
    const id = this.ctx.pairingId;
    const ticket = ++this.loading;
    this.keptOps.clear();
    this.keptNames.clear();
    this.state.set(initial());
    if (!id) return;
    const store = this.deps.store;
    const unfinished = await this.listUnfinished();
    if (ticket !== this.loading) return;
    this.patch({
      loaded: true,
      records: readRecords(store.get(opsKey(id))),
      observations: readObservations(store.get(obsKey(id))),
      intent: readIntent(store.get(intentKey(id))),
      unfinished,
    });
    await Promise.all([this.loadPairing(), this.loadKeptNotes()]);
  }

  private async loadPairing() {
    const id = this.ctx.pairingId;
    if (!id) return;
    try {
      const scan = await this.deps.commands.devices();
      const pairing =
        scan.devices.find((d) => d.path === this.ctx.path)?.pairing ??
        scan.pairings.find((p) => p.pairingId === id);
      if (id !== this.ctx.pairingId) return;
      this.patch({ pairing: pairing ?? undefined });
      const current = pairing?.currentGeneration;
      if (!current) return;
      const s = this.state.get();
      let moved = false;
      const records = s.records.map((r) => {
        if (
          r.diskGeneration === current ||
          !['written', 'ejected', 'awaiting-check-in'].includes(r.state)
        )
          return r;
        moved = true;
        return moveRecord(r, 'superseded-by-reformat', this.now());
      });
      if (moved) {
        this.patch({ records });
        this.deps.store.set(opsKey(id), pruneRecords(records));
      }
    } catch {
      // Without the pairing record the profile stays "not stated"; nothing is written on it.
    }
  }

  private async loadKeptNotes() {
    const { pairingId, path } = this.ctx;
    if (!pairingId || !path) return;
    try {
      const notes = await this.deps.commands.keptNotes(pairingId, path);
      const names = notes.flatMap((n) => n.names);
      if (names.length === 0) return;
      for (const n of notes) this.keptOps.add(n.operationId);
      for (const n of names) this.keptNames.add(n);
      this.patch({ keptNote: keptNoteText([...this.keptNames]) });
    } catch {
      // Kept notes are a courtesy; the files stay on the mic either way.
    }
  }

  private async listUnfinished(): Promise<RunRecord[] | 'unknown'> {
    try {
      const runs = await this.deps.commands.unfinishedRuns();
      return runs.filter((r) => r.journal.pairingId === this.ctx.pairingId);
    } catch {
      return 'unknown';
    }
  }

  /** Shows the kept note of a native error, answering the error proper. */
  private splitError(e: unknown): string {
    const { error, note, names } = splitKeptNote(messageOf(e));
    if (note) {
      for (const n of names) this.keptNames.add(n);
      this.patch({ keptNote: note });
    }
    return error;
  }

  /** The kept note was shown: acknowledge it natively so it is not shown again. */
  async keptShown(): Promise<void> {
    const ops = [...this.keptOps];
    const names = [...this.keptNames];
    this.keptOps.clear();
    this.keptNames.clear();
    for (const op of ops) await this.deps.commands.ackKeptNotes(op).catch(() => undefined);
    if (names.length > 0 && this.ctx.pairingId)
      await this.deps.commands.ackKeptNames(this.ctx.pairingId, names).catch(() => undefined);
  }

  dismissKeptNote() {
    this.patch({ keptNote: undefined });
  }
  dismissStopped() {
    this.patch({ stopped: undefined });
  }

  private async guarded(run: () => Promise<void>): Promise<void> {
    if (this.state.get().busy) return;
    this.patch({ busy: true, error: undefined, written: false });
    try {
      await run();
    } catch (e) {
      this.patch({ error: this.splitError(e) });
    } finally {
      this.patch({ busy: false });
    }
  }

  private async saveRecords(records: WriteRecord[]): Promise<boolean> {
    const kept = pruneRecords(records);
    this.patch({ records: kept });
    return this.deps.store.setWaiting(opsKey(this.ctx.pairingId!), kept);
  }

  private async deleteIntentWhenSettled(): Promise<void> {
    const unfinished = await this.listUnfinished();
    this.patch({ unfinished });
    if (unfinished !== 'unknown' && unfinished.length === 0) this.deleteIntent();
  }

  private deleteIntent() {
    this.patch({ intent: undefined });
    this.deps.store.set(intentKey(this.ctx.pairingId!), null);
  }

  /** Records a write that went through, then deletes the intent once the record is saved. */
  private async record(result: RunResult, intent: WriteIntent) {
    const moved = typeof result.outcome === 'object' ? result.outcome.finished.movedAside : [];
    if (moved.length > 0) {
      this.keptOps.add(result.operationId);
      for (const n of moved) this.keptNames.add(n);
      this.patch({ keptNote: keptNoteText(moved) });
    }
    const record: WriteRecord = {
      operationId: result.operationId,
      transactionId: result.operationId,
      kind: 'write',
      outputHash: intent.outputHash,
      assetFingerprint: intent.assetFingerprint,
      firmwareBuild: intent.firmwareBuild,
      diskGeneration: intent.diskGeneration,
      recoveryPointId: result.recoveryPointId!,
      state: 'written',
      updatedAt: this.now(),
    };
    if (await this.saveRecords([...this.state.get().records, record])) this.deleteIntent();
  }

  fingerprint(assetFiles: readonly string[]): Promise<string> {
    const path = this.ctx.path;
    return assetFingerprint(assetFiles, (name) =>
      path ? this.deps.readFile(path, name) : Promise.reject(new Error('no mic')),
    );
  }

  findObservation(outputHash: string, fingerprint: string): Observation | undefined {
    const p = this.state.get().pairing;
    return findObservation(this.state.get().observations, {
      firmwareBuild: p?.firmwareBuild ?? null,
      firmwareStated: p?.firmwareStatus === 'stated',
      outputHash,
      assetFingerprint: fingerprint,
      generationId: this.ctx.generation ?? null,
    });
  }

  /** Writes the proposed config; answers whether it was written and recorded. */
  async write(
    proposedText: string,
    baselineSha256: string,
    assetFiles: string[],
  ): Promise<boolean> {
    let ok = false;
    await this.guarded(async () => {
      const { path, pairingId, generation } = this.ctx;
      const blocked = this.writeBlockedReason;
      if (blocked || !path || !pairingId || !generation) {
        this.patch({
          error:
            blocked ??
            'This mic is not recognised yet, so writing is off. Reconnect it and try again.',
        });
        return;
      }
      const p = this.state.get().pairing;
      const intent: WriteIntent = {
        outputHash: await textHash(proposedText),
        assetFingerprint: await this.fingerprint(assetFiles),
        firmwareBuild: p?.firmwareStatus === 'stated' ? p.firmwareBuild : null,
        diskGeneration: generation,
        startedAt: this.now(),
      };
      if (!(await this.deps.store.setWaiting(intentKey(pairingId), intent))) {
        this.patch({ error: "Nothing was written. I couldn't save my notes about the change." });
        return;
      }
      this.patch({ intent });
      let result: RunResult;
      try {
        result = await this.deps.commands.writeConfig(path, proposedText, baselineSha256);
      } catch (e) {
        const unfinished = await this.listUnfinished();
        this.patch({ unfinished });
        if (unfinished !== 'unknown' && unfinished.length === 0) this.deleteIntent();
        throw e;
      }
      if (result.outcome === 'paused' || !result.recoveryPointId) {
        this.patch({ unfinished: await this.listUnfinished(), error: STOPPED_PART_WAY });
        return;
      }
      await this.record(result, intent);
      await this.deps.rescan();
      this.patch({ written: true });
      ok = true;
    });
    return ok;
  }

  async eject(): Promise<void> {
    await this.guarded(async () => {
      const path = this.ctx.path;
      if (!path) return;
      await this.deps.commands.eject(path);
      const pending = this.pending;
      if (pending?.state === 'written')
        await this.replacePending(moveRecord(pending, 'ejected', this.now()));
      await this.deps.rescan();
    });
  }

  private async replacePending(next: WriteRecord): Promise<boolean> {
    const records = this.state
      .get()
      .records.map((r) => (r.operationId === next.operationId ? next : r));
    return this.saveRecords(records);
  }

  async answer(answer: CheckInAnswer, build?: string): Promise<void> {
    await this.guarded(async () => {
      const id = this.ctx.pairingId;
      let r = this.pending;
      if (!id || !r) return;
      const now = this.now();
      try {
        if (r.state === 'written') r = moveRecord(r, 'ejected', now);
        if (r.state === 'ejected') r = moveRecord(r, 'awaiting-check-in', now);
        const given = build?.trim();
        if (answer === 'started' && !r.firmwareBuild && given) {
          await this.deps.commands.stateFirmware(id, given);
          r = { ...r, firmwareBuild: given };
          await this.loadPairing();
        }
        r = moveRecord(r, answer as RecordState, now);
        if (answer === 'not-started') {
          const path = this.ctx.path;
          if (!path) throw new Error('Connect the mic to put the earlier copy back.');
          await this.deps.commands.restoreBackup(path, r.recoveryPointId);
          await this.deps.rescan();
        }
        await this.replacePending(r);
        await this.deleteIntentWhenSettled();
        if (answer === 'started' && r.firmwareBuild) {
          const observations = [
            ...this.state.get().observations,
            {
              outputHash: r.outputHash,
              assetFingerprint: r.assetFingerprint,
              firmwareBuild: r.firmwareBuild,
              generationId: r.diskGeneration,
              operationId: r.operationId,
            },
          ];
          this.patch({ observations });
          await this.deps.store.setWaiting(obsKey(id), observations);
        }
      } catch (e) {
        this.patch({ unfinished: await this.listUnfinished() });
        throw e;
      }
    });
  }

  async recheckInterrupted(): Promise<void> {
    await this.guarded(async () => {
      const unfinished = await this.listUnfinished();
      this.patch({ unfinished });
      if (unfinished === 'unknown')
        this.patch({
          error:
            "I still couldn't check for an unfinished write. Try again, or restart the app. If it keeps happening, the support page has a fix.",
        });
    });
  }

  /** Lists again after settling; true when nothing is left unfinished. */
  private async clearingCheck(): Promise<boolean> {
    const unfinished = await this.listUnfinished();
    this.patch({ unfinished });
    if (unfinished === 'unknown') {
      this.patch({ error: "I couldn't check that the earlier write was cleared. Check again." });
      return false;
    }
    if (unfinished.length > 0) {
      this.patch({ error: 'The earlier write is still recorded as unfinished.' });
      return false;
    }
    this.deleteIntent();
    return true;
  }

  private firstUnfinished(): RunRecord | undefined {
    const u = this.state.get().unfinished;
    return u === 'unknown' ? undefined : u[0];
  }

  async resumeInterrupted(): Promise<void> {
    await this.guarded(async () => {
      const run = this.firstUnfinished();
      const path = this.ctx.path;
      if (!run || !path) return;
      try {
        const result = await this.deps.commands.resumeRun(path, run.journal.operationId);
        if (result.outcome === 'paused' || !result.recoveryPointId) {
          this.patch({
            unfinished: await this.listUnfinished(),
            error: "The write still didn't finish. Reconnect the mic and try again.",
          });
          return;
        }
        if (run.journal.kind === 'restore') await this.clearingCheck();
        else {
          const intent = this.state.get().intent;
          if (intent) await this.record(result, intent);
          this.patch({ unfinished: await this.listUnfinished() });
        }
      } catch (e) {
        const text = this.splitError(e);
        if (!text.startsWith(CHANGED_WHILE_STARTING)) {
          this.patch({ error: text });
          return;
        }
        const noConfig = text.includes('has no config.json now');
        if (await this.clearingCheck())
          this.patch({
            error: undefined,
            stopped: noConfig
              ? "The mic's config changed after the write began, and it now has no config.json. Nothing is half done. Write again if you still want the change."
              : "The mic's config changed after the write began. Nothing is half done and the mic is running its current config. Write again if you still want the change.",
          });
        else
          this.patch({
            error: noConfig
              ? "Resume stopped: the mic's config changed after the write began and it has no config.json now."
              : "Resume stopped: the mic's config changed after the write began.",
          });
      } finally {
        await this.deps.rescan();
      }
    });
  }

  async restoreInterrupted(): Promise<void> {
    await this.guarded(async () => {
      const u = this.state.get().unfinished;
      const run =
        u === 'unknown'
          ? undefined
          : u.find((r) => r.journal.recoveryPointId !== null && r.journal.kind !== 'restore');
      const path = this.ctx.path;
      if (!run || !path) return;
      try {
        const result = await this.deps.commands.restoreUnfinishedRun(path, run.journal.operationId);
        if (result.outcome === 'paused') {
          this.patch({
            unfinished: await this.listUnfinished(),
            error: "Restoring the earlier copy didn't finish. Reconnect the mic and try again.",
          });
          return;
        }
        await this.clearingCheck();
      } finally {
        await this.deps.rescan();
      }
    });
  }

  async dismissInterrupted(): Promise<void> {
    await this.guarded(async () => {
      const u = this.state.get().unfinished;
      for (const run of u === 'unknown' ? [] : u)
        await this.deps.commands.dismissRun(run.journal.operationId);
      if (await this.clearingCheck()) await this.deps.rescan();
    });
  }
}
