// Sending a pack to the connected sampler, free of React. The map is made from the device as it
// is; the send checks the device is still the one the map was made from, books the peak space,
// keeps the sounds it replaces in the Recycle Bin, then writes one sample after another through
// the File Manager's send run. Nothing is written when any of those checks fails.
import { parseWavHeader } from '../../audio/wav';
import { SendQueue, type SendRunState } from '../../deviceTools/fileManager/sendRun';
import type {
  ConfirmContext,
  ConfirmWatcher,
  GuardOutcome,
  KeepOperations,
  SlotRecord,
} from '../../deviceTools/overwriteGuard';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import {
  CONNECT_TEXT,
  EMPTY_PACK_TEXT,
  MOCK_DEVICE_TEXT,
  isSkipped,
  planPackSend,
  planSummary,
  remainingSteps,
  resultWords,
  skippedLine,
  startSlotProblem,
  stepState,
  type PlanStep,
  type SendOutcome,
  type StepState,
} from '../../projects/packs/sendPlan';
import type { PackEntry, SamplePack } from '../../projects/packs/store';
import { peakSpace, type Admission } from '../../sampler/admission';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { deviceSpaceNotice } from '../../sampler/deviceSpace';
import type { FileEntry } from '../../sampler/fileProtocol';
import { modelFromName } from '../../sampler/models';
import type { PickedAudio } from '../../sampler/sendingHelpers';

/** What the send needs of the device connection. */
export interface PackSendDevice extends KeepOperations, ConfirmWatcher {
  readonly state: {
    currentDevice: { serial?: string | null; product?: string | null } | null;
    isMockMode: boolean;
  };
  listFiles(node?: number): Promise<FileEntry[]>;
  admitDeviceWrite(bytes: number): Promise<Admission>;
  beginDeviceJob(): () => void;
  captureConfirmTarget(): ConfirmTarget;
}

export interface PackSendDeps {
  device: PackSendDevice;
  loadPack(id: string): Promise<SamplePack | undefined>;
  /** Writes one WAV to its slot in the sounds folder. */
  upload(
    file: PickedAudio,
    folder: number,
    slot: number,
    name: string,
    onProgress: (share: number) => void,
  ): Promise<void>;
  /** The bytes a file takes on the device (0 when it cannot be told). */
  estimate(file: PickedAudio): Promise<number>;
  guard(
    serial: string | null,
    records: readonly SlotRecord[],
    context: ConfirmContext,
  ): Promise<GuardOutcome>;
  logEvent(type: string, payload: Record<string, unknown>): void;
}

interface Occupant {
  nodeId: number;
  size: number;
  name?: string;
}

export interface PackSendMap {
  packId: string;
  device: string;
  serial: string | null;
  target: ConfirmTarget;
  folder: number;
  plan: PlanStep[];
  summary: string[];
  skipped: string | null;
  occupied: ReadonlyMap<number, Occupant>;
}

export interface PackSendResult {
  title: string;
  body: string;
  sendRemaining?: { label: string; hint: string };
}

export type PackSendView =
  | { phase: 'idle' }
  | { phase: 'mapped'; map: PackSendMap }
  | { phase: 'sending'; map: PackSendMap; run: SendRunState | null; stopping: boolean }
  | { phase: 'finished'; map: PackSendMap; outcome: SendOutcome; result: PackSendResult };

export type Refusal = { ok: false; title: string; message: string } | { ok: true };

const SLOT_FILE = /^(\d{3})\.pcm$/i;
const refuse = (title: string, message: string): Refusal => ({ ok: false, title, message });

/** A pack entry as the upload takes a picked file. */
function entryFile(e: PackEntry): PickedAudio {
  const bytes = e.audioData;
  const buffer = () =>
    bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const file = {
    name: `${e.name}.wav`,
    type: 'audio/wav',
    size: bytes.byteLength,
    arrayBuffer: () => Promise.resolve(buffer()),
    slice: (start?: number, end?: number) => {
      const part = bytes.slice(start, end);
      return {
        arrayBuffer: () =>
          Promise.resolve(
            part.buffer.slice(part.byteOffset, part.byteOffset + part.byteLength) as ArrayBuffer,
          ),
      };
    },
  };
  return file as unknown as PickedAudio;
}

function readableWav(bytes: Uint8Array): boolean {
  const h = parseWavHeader(bytes);
  return !!h && (h.audioFormat === 1 || h.audioFormat === 3) && h.channels > 0;
}

export const changedText = (device: string) =>
  `${device} changed after this map was made, so nothing was written.`;

export class PackSender {
  readonly store: ValueStore<PackSendView> = valueStore<PackSendView>({ phase: 'idle' });
  private files = new Map<string, PickedAudio>();
  private outcome: SendOutcome = { sent: [], stopped: false };
  private queue: SendQueue<{ entryId: string; file: PickedAudio }> | null = null;

  constructor(private readonly deps: PackSendDeps) {}

  get view(): PackSendView {
    return this.store.get();
  }

  get busy(): boolean {
    return this.view.phase === 'sending';
  }

  /** Each step's word in the map after a send; null before. */
  stateOf(step: PlanStep): StepState | null {
    const v = this.view;
    return v.phase === 'finished' ? stepState(step, v.outcome) : null;
  }

  clear(): void {
    if (!this.busy) this.store.set({ phase: 'idle' });
  }

  private async readOccupants(): Promise<{ folder: number; occupied: Map<number, Occupant> }> {
    const root = await this.deps.device.listFiles(0);
    const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
    if (!sounds) throw new Error('Could not find the sounds folder on the device.');
    const occupied = new Map<number, Occupant>();
    for (const e of await this.deps.device.listFiles(sounds.nodeId)) {
      const m = SLOT_FILE.exec(e.name);
      if (!m || e.isDirectory) continue;
      const named = (e as FileEntry & { sampleName?: string }).sampleName;
      occupied.set(Number(m[1]), {
        nodeId: e.nodeId,
        size: e.size,
        ...(named ? { name: named } : {}),
      });
    }
    return { folder: sounds.nodeId, occupied };
  }

  private connected(): Refusal {
    const s = this.deps.device.state;
    if (s.isMockMode) return refuse('Not Sent', MOCK_DEVICE_TEXT);
    if (!s.currentDevice) return refuse('Not Sent', CONNECT_TEXT);
    return { ok: true };
  }

  /** Makes the map of where each entry goes on the connected sampler. */
  async makeMap(packId: string, startSlot: number, overwrite: boolean): Promise<Refusal> {
    if (this.busy) return refuse('Busy', 'Wait for the other pack task to finish.');
    const c = this.connected();
    if (!c.ok) return c;
    const current = this.deps.device.state.currentDevice!;
    const device = current.product || 'your EP';
    const model = modelFromName(current.product);
    const problem = startSlotProblem(startSlot, model);
    if (problem) return refuse('Check the Start Slot', problem);
    const target = this.deps.device.captureConfirmTarget();
    try {
      const pack = await this.deps.loadPack(packId);
      if (!pack) return refuse('Not Sent', `Sample pack with id ${packId} not found`);
      if (pack.samples.length === 0) return refuse('Not Sent', EMPTY_PACK_TEXT);
      const { folder, occupied } = await this.readOccupants();
      this.files = new Map(pack.samples.map((e) => [e.id, entryFile(e)]));
      const entries = pack.samples.map((e) => ({
        id: e.id,
        name: e.name,
        ...(e.slot !== undefined ? { slot: e.slot } : {}),
        readable: readableWav(e.audioData),
      }));
      const planWith = () =>
        planPackSend(entries, {
          startSlot,
          overwrite,
          model,
          occupied: new Map([...occupied].map(([slot, o]) => [slot, o.name])),
        });
      // A listing names files by slot only: the sounds the map names are read from their
      // settings, and only those, so a full device is not read sound by sound.
      await this.nameOccupants(planWith(), occupied);
      const plan = planWith();
      this.outcome = { sent: [], stopped: false };
      this.store.set({
        phase: 'mapped',
        map: {
          packId,
          device,
          serial: current.serial ?? null,
          target,
          folder,
          plan,
          summary: planSummary(plan, device),
          skipped: skippedLine(plan),
          occupied,
        },
      });
      return { ok: true };
    } catch (e) {
      return refuse('Couldn’t Read Your EP', errorMessage(e));
    }
  }

  private async nameOccupants(
    plan: readonly PlanStep[],
    occupied: Map<number, Occupant>,
  ): Promise<void> {
    for (const step of plan) {
      const slot = step.slot;
      const o = slot === undefined ? undefined : occupied.get(slot);
      if (!o || o.name) continue;
      const touches = isSkipped(step) ? step.skip === 'occupied' : 'replaces' in step;
      if (!touches) continue;
      const meta = await this.deps.device.getFileMetadata(o.nodeId).catch(() => null);
      const name = meta && typeof meta.name === 'string' ? meta.name.trim() : '';
      if (name) occupied.set(slot!, { ...o, name });
    }
  }

  /** Sends the map's steps that are not sent yet. */
  async send(): Promise<Refusal> {
    const v = this.view;
    if (v.phase !== 'mapped' && v.phase !== 'finished') return { ok: true };
    const map = v.map;
    const steps = remainingSteps(map.plan, this.outcome) as Extract<PlanStep, { slot: number }>[];
    if (steps.length === 0) return refuse('Nothing Sent', 'Every sample of this map is skipped.');
    const c = this.connected();
    if (!c.ok) return c;
    const device = this.deps.device;
    if (!device.confirmTargetCurrent(map.target))
      return refuse('Not Sent', changedText(map.device));
    this.store.set({ phase: 'sending', map, run: null, stopping: false });
    const back = (r: Refusal): Refusal => {
      this.store.set(v);
      return r;
    };
    let hold: Admission['hold'];
    try {
      // The slots must still be as the map saw them, or what it promised is no longer true.
      const now = await this.readOccupants();
      const same = steps.every((s) => {
        const before = map.occupied.get(s.slot);
        const after = now.occupied.get(s.slot);
        return before?.nodeId === after?.nodeId && before?.size === after?.size;
      });
      if (now.folder !== map.folder || !same)
        return back(refuse('Not Sent', changedText(map.device)));

      const sized = [];
      for (const s of steps)
        sized.push({
          bytes: await this.deps.estimate(this.files.get(s.entryId)!),
          replacedBytes: map.occupied.get(s.slot)?.size ?? 0,
        });
      const admission = await device.admitDeviceWrite(peakSpace(sized, false));
      if (admission.check.status === 'doesNotFit') {
        admission.hold?.release();
        const n = deviceSpaceNotice(admission.check, map.device);
        return back(refuse(n?.title ?? 'Not Enough Space', n?.message ?? ''));
      }
      hold = admission.hold;

      const replaced = steps.filter((s) => 'replaces' in s && s.replaces);
      const records = replaced.map((s) => {
        const o = map.occupied.get(s.slot)!;
        return { slot: s.slot, nodeId: o.nodeId, deviceName: o.name ?? null, size: o.size };
      });
      const guarded = await this.deps.guard(map.serial, records, {
        connection: device,
        target: map.target,
      });
      if (!guarded.proceed) {
        hold?.release();
        return back(refuse('Nothing Sent', 'The sounds on your EP were left as they were.'));
      }
    } catch (e) {
      hold?.release();
      return back(refuse('Not Sent', errorMessage(e)));
    }

    const run = await this.runQueue(map, steps);
    hold?.release();
    this.finish(map, run);
    return { ok: true };
  }

  private runQueue(
    map: PackSendMap,
    steps: readonly Extract<PlanStep, { slot: number }>[],
  ): Promise<SendRunState> {
    return new Promise((resolve) => {
      let unsubscribe = () => {};
      const queue = new SendQueue<{ entryId: string; file: PickedAudio }>({
        logTag: 'SamplePacks',
        upload: (item, onProgress) =>
          this.deps.upload(item.file.file, map.folder, item.slot, item.name, onProgress),
        // Each upload read its slot back before it resolved.
        readBack: () => Promise.resolve(true),
        beginJob: () => this.deps.device.beginDeviceJob(),
        finished: (state) => {
          unsubscribe();
          resolve(state);
        },
      });
      this.queue = queue;
      unsubscribe = queue.store.subscribe(() => {
        const v = this.view;
        if (v.phase === 'sending')
          this.store.set({ ...v, run: queue.state, stopping: queue.isStopping });
      });
      queue.add(
        steps.map((s) => ({
          file: { entryId: s.entryId, file: this.files.get(s.entryId)! },
          slot: s.slot,
          name: s.name,
        })),
      );
    });
  }

  private finish(map: PackSendMap, run: SendRunState): void {
    this.queue = null;
    const entryOf = new Map(
      run.items.map((i) => {
        const step = map.plan.find((s) => !isSkipped(s) && s.slot === i.slot)!;
        return [i.id, step];
      }),
    );
    const sentNow = run.sent.map((id) => entryOf.get(id)!.entryId);
    const sent = [...this.outcome.sent, ...sentNow];
    const failedStep = run.failed ? entryOf.get(run.failed.id) : undefined;
    const firstUnsent = run.items.find((i) => !run.sent.includes(i.id));
    const stopped = run.phase === 'stopped';
    this.outcome = {
      sent,
      stopped,
      ...(failedStep && !isSkipped(failedStep)
        ? {
            failed: { name: failedStep.name, slot: failedStep.slot },
            stoppedAt: failedStep.entryId,
          }
        : stopped && firstUnsent
          ? { stoppedAt: entryOf.get(firstUnsent.id)!.entryId }
          : {}),
    };
    if (run.failed) log('error', `[SamplePacks] Send failed: ${run.failed.error}`);
    const result = resultWords(map.plan, this.outcome, map.device);
    this.store.set({ phase: 'finished', map, outcome: this.outcome, result });
    if (run.phase === 'done')
      this.deps.logEvent('sample_pack_pushed', {
        packId: map.packId,
        sampleCount: sent.length,
        model: map.device,
      });
  }

  /** Ends the send after the sample on its way. */
  stop(): void {
    this.queue?.stop();
  }
}
