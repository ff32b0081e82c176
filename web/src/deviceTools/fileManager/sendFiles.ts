// The checks a drop or a pick goes through before anything reaches the device, in order: slots,
// the running upload, protection, space, then the old samples kept. A refusal at any step writes
// nothing; slots that changed while their old samples were being kept are left out.
import { log } from '../../platform/log';
import type { Admission } from '../../sampler/admission';
import { isRomLockedSlot } from '../../sampler/models';
import { bookedByAnotherTransfer, deviceSpaceNotice } from '../../sampler/deviceSpace';
import type { SlotRecord } from '../overwriteGuard';
import { formatSlotList } from '../slotList';
import type { SlotEntry } from './entry';
import { assertSlotMapReady, type SlotListState } from './listState';
import type { SendQueue } from './sendRun';
import {
  alreadyInRun,
  overLongNotice,
  protectionRefusal,
  spaceRefusalLog,
  stoppingRefusal,
  targetSlots,
  worstCaseBytes,
  type ProtectionFacts,
  type Refusal,
  type StoppingSource,
} from './sending';
import { modelInText } from '../../sampler/models';

export interface Notice extends Refusal {
  color: 'red' | 'yellow' | 'blue' | 'green';
  /** Stays until closed. */
  sticky?: boolean;
}

type CheckDeps<F> = Pick<
  SendFilesDeps<F>,
  'protection' | 'estimate' | 'admit' | 'guard' | 'slots' | 'notify' | 'markQueued' | 'deviceName'
>;

export interface SendFilesDeps<F> {
  slots(): ReadonlyMap<number, SlotEntry>;
  listState(): SlotListState;
  soundsFolderKnown(): boolean;
  queue: SendQueue<F>;
  protection(): ProtectionFacts;
  nameOf(file: F): string;
  /** The file's bytes on the device at worst (0 when it cannot be read). */
  estimate(file: F): Promise<number>;
  /** Books the bytes with the device connection. */
  admit(bytes: number): Promise<Admission>;
  /** The overwrite guard, bound to the EP identity captured as the send begins. */
  guard(records: SlotRecord[]): Promise<{ proceed: boolean; stored: number[]; failed: number[] }>;
  /** Names of WAV files longer than 40 seconds. */
  overLong(files: readonly F[]): Promise<string[]>;
  markQueued(slot: number, replaces: string | null): void;
  notify(notice: Notice): void;
  deviceName?: string | null;
}

export type SendOutcome =
  | { kind: 'queued'; ids: number[]; hold?: Admission['hold'] }
  | { kind: 'refused'; notice?: Notice }
  | { kind: 'cancelled' };

export async function sendFilesToSlots<F>(
  files: readonly F[],
  start: number,
  source: StoppingSource,
  deps: SendFilesDeps<F>,
): Promise<SendOutcome> {
  const refuse = (r: Refusal, color: Notice['color'] = 'red', sticky = false): SendOutcome => {
    const notice = { ...r, color, sticky };
    deps.notify(notice);
    return { kind: 'refused', notice };
  };
  try {
    assertSlotMapReady(deps.listState());
  } catch (e) {
    return refuse({ title: 'Nothing Was Sent', message: (e as Error).message }, 'yellow');
  }
  const targets = targetSlots(files.length, start);
  if (!Array.isArray(targets)) return refuse(targets);
  // Factory slots are read-only: the device would refuse them before taking a byte.
  const rom = targets.filter((slot) => isRomLockedSlot(deps.deviceName, slot));
  if (rom.length > 0)
    return refuse(
      {
        title: 'Factory Slot',
        message: `${formatSlotList(rom, { noun: 'capital' })} ${rom.length === 1 ? 'holds' : 'hold'} factory sounds on this ${modelInText(deps.deviceName)}, so nothing was sent. Pick a slot in the user banks instead.`,
      },
      'yellow',
    );
  if (!deps.soundsFolderKnown())
    return refuse({
      title: 'Nothing Was Sent',
      message: 'Sounds folder not discovered. Please reload files first.',
    });
  if (deps.queue.isStopping) return refuse(stoppingRefusal(source), 'yellow');
  const clash = alreadyInRun(targets, deps.queue.slotsInRun());
  if (clash) return refuse(clash, 'yellow');

  const before = deps.slots();
  const pairs = targets.map((slot, i) => ({ slot, file: files[i] }));
  const checked = await checkAndKeep(pairs, before, deps, refuse);
  if (!('go' in checked)) return checked;
  const { go, admission, stored, failed } = checked;
  const ids = deps.queue.add(
    go.map((t) => ({
      file: t.file,
      slot: t.slot,
      name: deps.nameOf(t.file),
      ...oldMark(t.slot, stored, failed),
    })),
  );
  const long = overLongNotice(await deps.overLong(go.map((t) => t.file)));
  if (long) deps.notify({ ...long, color: 'yellow', sticky: true });
  return { kind: 'queued', ids, hold: admission.hold };
}

const oldMark = (slot: number, stored: ReadonlySet<number>, failed: ReadonlySet<number>) =>
  stored.has(slot) ? { old: 'binned' as const } : failed.has(slot) ? { old: 'lost' as const } : {};

interface Checked<F> {
  go: { slot: number; file: F }[];
  changed: number[];
  admission: Admission;
  stored: ReadonlySet<number>;
  failed: ReadonlySet<number>;
}

/**
 * The checks every write to slots goes through, against the slots as they are now: protection,
 * the worst-case space booked, then the old samples kept. Slots that changed while their old
 * samples were being kept are left out of `go`.
 */
async function checkAndKeep<F>(
  pairs: readonly { slot: number; file: F }[],
  before: ReadonlyMap<number, SlotEntry>,
  deps: CheckDeps<F>,
  refuse: (r: Refusal, color?: Notice['color'], sticky?: boolean) => SendOutcome,
): Promise<Checked<F> | SendOutcome> {
  const occupied = pairs
    .map((p) => before.get(p.slot))
    .filter((e): e is SlotEntry => !!e && !e.queued);
  const protectedRefusal = protectionRefusal(occupied, deps.protection());
  if (protectedRefusal) return refuse(protectedRefusal, 'yellow');

  // Space: the worst moment of the run, each file estimated one after another.
  const sized = [];
  for (const p of pairs) {
    const replaced = before.get(p.slot);
    sized.push({
      bytes: await deps.estimate(p.file),
      replacedBytes: replaced && !replaced.queued ? replaced.size : 0,
    });
  }
  const admission = await deps.admit(worstCaseBytes(sized));
  const check = admission.check;
  if (check.status === 'doesNotFit') {
    const booked = bookedByAnotherTransfer(check);
    log('warn', spaceRefusalLog(check.requiredBytes, check.freeBytes, booked));
    const n = deviceSpaceNotice(check, deps.deviceName)!;
    return refuse({ title: n.title, message: n.message }, n.color, true);
  }
  if (check.status === 'unknown')
    log('info', '[FileManager] Upload not checked against free space');
  const release = () => admission.hold?.release();

  // The old samples go into the Recycle Bin first.
  const records: SlotRecord[] = occupied.map((e) => ({
    slot: e.slot!,
    nodeId: e.nodeId,
    deviceName: e.sampleName,
    size: e.size,
    metadata: e.metadata,
  }));
  const outcome = await deps.guard(records);
  if (!outcome.proceed) {
    release();
    return { kind: 'cancelled' };
  }
  const after = deps.slots();
  const changed = occupied
    .filter((e) => {
      const now = after.get(e.slot!);
      return !now || now.nodeId !== e.nodeId || now.size !== e.size;
    })
    .map((e) => e.slot!);
  if (changed.length > 0)
    deps.notify(
      changed.length === 1
        ? {
            title: 'Slot Changed',
            message: `Slot ${changed[0]} changed while the old sample was being kept, so it was skipped. Try the upload again.`,
            color: 'yellow',
          }
        : {
            title: 'Slots Changed',
            message: `${formatSlotList(changed, { noun: 'capital' })} changed while the old samples were being kept, so they were skipped. Try the upload again.`,
            color: 'yellow',
          },
    );
  const go = pairs.filter((p) => !changed.includes(p.slot));
  if (go.length === 0) {
    release();
    return { kind: 'refused' };
  }
  for (const t of go) {
    const old = before.get(t.slot);
    deps.markQueued(t.slot, old && !old.queued ? (old.sampleName ?? null) : null);
  }
  return {
    go,
    changed,
    admission,
    stored: new Set(outcome.stored),
    failed: new Set(outcome.failed),
  };
}

export interface RemainingDeps<F> extends Omit<SendFilesDeps<F>, 'nameOf' | 'overLong'> {
  /** Reads the slot list from the device again. */
  relist(): Promise<void>;
}

/**
 * Send Remaining: the unsent items of a stopped or failed run, checked again as a new send is.
 * The slots may have changed since the run began (a sound put on one after Stop), so space is
 * booked against them as they are now and whatever they hold now is kept before it is replaced.
 */
export async function sendRemainingItems<F>(
  files: ReadonlyMap<number, F>,
  deps: RemainingDeps<F>,
): Promise<SendOutcome> {
  const refuse = (r: Refusal, color: Notice['color'] = 'red', sticky = false): SendOutcome => {
    const notice = { ...r, color, sticky };
    deps.notify(notice);
    return { kind: 'refused', notice };
  };
  if (deps.queue.isStopping) return refuse(stoppingRefusal('remaining'), 'yellow');
  const run = deps.queue.state;
  if (!run || deps.queue.isRunning || (run.phase !== 'stopped' && run.phase !== 'failed'))
    return { kind: 'refused' };
  // What the page shows may be older than the Stop: a sound put on a slot from the EP itself
  // since then is only seen by reading the device.
  await deps.relist();
  try {
    assertSlotMapReady(deps.listState());
  } catch (e) {
    return refuse({ title: 'Nothing Was Sent', message: (e as Error).message }, 'yellow');
  }
  if (!deps.soundsFolderKnown())
    return refuse({
      title: 'Nothing Was Sent',
      message: 'Sounds folder not discovered. Please reload files first.',
    });
  const sent = new Set(run.sent);
  const rest = run.items.filter((i) => !sent.has(i.id) && files.has(i.id));
  if (rest.length === 0) return { kind: 'refused' };
  const checked = await checkAndKeep(
    rest.map((i) => ({ slot: i.slot, file: files.get(i.id)! })),
    deps.slots(),
    deps,
    refuse,
  );
  if (!('go' in checked)) return checked;
  const skipped = rest.filter((i) => checked.changed.includes(i.slot)).map((i) => i.id);
  const old = new Map<number, 'binned' | 'lost'>();
  for (const i of rest) {
    const mark = oldMark(i.slot, checked.stored, checked.failed);
    if (mark.old) old.set(i.id, mark.old);
  }
  const started = deps.queue.sendRemaining(files, { skipped, old });
  if (!started) {
    // A drop began a new run while the slots were checked: this one is left as it was.
    for (const t of checked.go) deps.queue.dropPlaceholderOf(t.slot);
    checked.admission.hold?.release();
    return { kind: 'refused' };
  }
  const ids = rest.filter((i) => !skipped.includes(i.id)).map((i) => i.id);
  return { kind: 'queued', ids, hold: checked.admission.hold };
}
