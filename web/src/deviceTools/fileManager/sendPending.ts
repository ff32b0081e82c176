// A sample another tool handed over, sent to the slot the user picks: factory slots and
// protected samples are refused, an occupied slot is confirmed and its sample kept in the
// Recycle Bin, and the write runs as a device job for the EP that was confirmed.
import { findWavData, readTngeSettings } from '../../audio/samplerWav';
import type { Admission } from '../../sampler/admission';
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import { bookedByAnotherTransfer, deviceSpaceNotice } from '../../sampler/deviceSpace';
import { isDeviceChangedError } from '../../sampler/errors';
import type { WriteIntent } from '../../sampler/fileSystem';
import type { SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot } from '../../sampler/models';
import { applyWritePolicy } from '../../sampler/writePolicy';
import type { GuardOutcome, SlotRecord } from '../overwriteGuard';
import { failedWriteText } from '../overwriteGuard';
import type { PendingSample } from '../pending';
import { sampleType, type SlotEntry } from './entry';
import { singleOverMultisampleText } from '../../sampler/zoneTexts';
import { SlotMapNotReadyError, assertSlotMapReady, type SlotListState } from './listState';
import type { Notice } from './sendFiles';
import {
  protectionRefusal,
  spaceRefusalLog,
  worstCaseBytes,
  type ProtectionFacts,
} from './sending';
import { log } from '../../platform/log';
import { modelInText } from '../../sampler/models';

export interface PendingSendDeps {
  product: string | null;
  /** The connected EP's serial, when it gave one. */
  serial?: string | null;
  slots(): ReadonlyMap<number, SlotEntry>;
  listState(): SlotListState;
  soundsFolderId(): number | null;
  protection(): ProtectionFacts;
  captureTarget(): ConfirmTarget;
  /** Asks; resolves the confirmed EP, or null when cancelled or the EP changed. */
  confirm(question: {
    title: string;
    message: string;
    confirmLabel: string;
  }): Promise<ConfirmTarget | null>;
  /** Takes the device job for the confirmed EP; throws when it changed. */
  beginJobFor(target: ConfirmTarget): () => void;
  admit(bytes: number): Promise<Admission>;
  guard(records: SlotRecord[], target: ConfirmTarget): Promise<GuardOutcome>;
  uploadRaw(
    pcm: Uint8Array,
    name: string,
    folder: number,
    slot: number,
    metadata: SoundMetadata,
    intent?: WriteIntent,
  ): Promise<number>;
  /** After the write: cache the sample and read the list again. */
  afterSend(slot: number, pcm: Uint8Array, nodeId: number): Promise<void>;
  notify(notice: Notice): void;
  /** Usage events. */
  track?(event: string, properties: Record<string, unknown>): void;
}

interface Question {
  title: string;
  message: string;
  confirmLabel: string;
}

const last4 = (serial: string | null | undefined) => (serial ? `…${serial.slice(-4)}` : 'unknown');

/**
 * What the user confirms before the sample goes over an occupied slot: its own origin slot on
 * another EP than it came from, then zones it would replace, else the plain overwrite.
 */
export function pendingQuestions(
  sample: PendingSample,
  slot: number,
  occupied: SlotEntry | undefined,
  deps: Pick<PendingSendDeps, 'product' | 'serial'>,
): Question[] {
  if (!occupied) return [];
  const questions: Question[] = [];
  const isOrigin = sample.originSlot === slot;
  const otherEp =
    isOrigin && !!sample.originDeviceSerial && sample.originDeviceSerial !== deps.serial;
  if (otherEp)
    questions.push({
      title: 'Different EP Connected',
      message: `This sample came from your ${modelInText(sample.originDeviceModel)} (serial ${last4(sample.originDeviceSerial)}). The connected ${modelInText(deps.product)} (serial ${last4(deps.serial)}) is a different unit. If you save now, it replaces slot ${slot} on the connected unit, and the sample there goes to the recycle bin first. The sample on the EP it came from stays as it is. To send it back there, connect that EP instead.`,
      confirmLabel: 'Save to This EP Anyway',
    });
  // A multisample's zones do not come back from the device, so replacing them is asked apart.
  const multi =
    sampleType(occupied) === 'Multi' || (isOrigin && !otherEp && !!sample.originZonesNotReported);
  const unsure = !multi && (occupied.metadata === null || occupied.metadata === undefined);
  if (multi || unsure)
    questions.push({
      title: multi ? `Replace the Zones in Slot ${slot}?` : `Replace Slot ${slot}?`,
      message: singleOverMultisampleText(slot, multi),
      confirmLabel: 'Replace Anyway',
    });
  else if (!otherEp)
    questions.push({
      title: 'Overwrite Sample?',
      message: `Slot ${slot} already contains "${occupied.sampleName ?? ''}". Do you want to replace it with "${sample.sampleName}"?`,
      confirmLabel: 'Overwrite',
    });
  return questions;
}

export type PendingOutcome = 'sent' | 'refused' | 'cancelled';

export const EP_CHANGED_TITLE = 'EP Changed';

export async function sendPendingSample(
  sample: PendingSample,
  slot: number,
  deps: PendingSendDeps,
): Promise<PendingOutcome> {
  const refuse = (title: string, message: string, color: Notice['color'] = 'red') => {
    deps.notify({ title, message, color });
    return 'refused' as const;
  };
  try {
    assertSlotMapReady(deps.listState());
  } catch (e) {
    if (e instanceof SlotMapNotReadyError) return refuse('Nothing Was Sent', e.message, 'yellow');
    throw e;
  }
  const folder = deps.soundsFolderId();
  if (folder === null)
    return refuse('Nothing Was Sent', 'Sounds folder not discovered. Please reload files first.');
  if (isRomLockedSlot(deps.product, slot))
    return refuse(
      'Factory Slot',
      `Slot ${slot} holds factory sounds on this ${modelInText(deps.product)}, so it can't be replaced. Pick a slot in the user banks instead.`,
      'yellow',
    );

  const own = readTngeSettings(sample.wavData) ?? {};
  const fitted = applyWritePolicy(
    deps.product,
    slot,
    {
      ...own,
      name: sample.sampleName,
      channels: sample.channels,
      samplerate: sample.sampleRate,
      format: sample.format,
    },
    'new-upload',
  );
  if (fitted.blockedReason !== undefined) return refuse('Nothing Was Sent', fitted.blockedReason);

  const occupant = deps.slots().get(slot);
  const occupied = occupant && !occupant.queued ? occupant : undefined;
  const refusal = protectionRefusal(occupied ? [occupied] : [], deps.protection());
  if (refusal) return refuse(refusal.title, refusal.message, 'yellow');

  const data = findWavData(sample.wavData);
  if (!data) return refuse('Nothing Was Sent', 'Could not extract PCM data from WAV file');
  const admission = await admitOrNotify(deps, data.audioData.length);
  if (!admission) return 'refused';
  const release = () => admission.hold?.release();

  let target: ConfirmTarget | null = deps.captureTarget();
  for (const question of pendingQuestions(sample, slot, occupied, deps)) {
    target = await deps.confirm(question);
    if (!target) {
      release();
      return 'cancelled';
    }
  }

  let endJob: (() => void) | undefined;
  let oldKept = false;
  try {
    endJob = deps.beginJobFor(target);
    if (occupied) {
      const outcome = await deps.guard(
        [
          {
            slot,
            nodeId: occupied.nodeId,
            deviceName: occupied.sampleName,
            size: occupied.size,
            metadata: occupied.metadata,
          },
        ],
        target,
      );
      if (!outcome.proceed) return 'cancelled';
      oldKept = outcome.stored.includes(slot);
    }
    const nodeId = await deps.uploadRaw(
      data.audioData,
      sample.sampleName,
      folder,
      slot,
      fitted.metadata,
    );
    await deps.afterSend(slot, data.audioData, nodeId);
    if (sample.analytics) {
      // The sample's name stays out of usage events; only its settings go.
      const { name: _name, ...settings } = fitted.metadata;
      deps.track?.('send_to_device', { ...sample.analytics, model: deps.product, settings });
    }
    deps.notify({
      title: 'Sample Sent',
      message: `Sent '${sample.sampleName}' to slot ${slot}.`,
      color: 'green',
    });
    return 'sent';
  } catch (e) {
    if (isDeviceChangedError(e))
      return refuse(
        EP_CHANGED_TITLE,
        `A different EP was connected before the upload started, so slot ${slot} wasn't replaced. Check which EP is connected and pick the slot again.`,
        'yellow',
      );
    return refuse('Upload Failed', failedWriteText(e, slot, oldKept));
  } finally {
    endJob?.();
    release();
  }
}

/** Books `bytes` on the EP; when they do not fit, logs it, shows the space notice and books nothing. */
export async function admitOrNotify(
  deps: Pick<PendingSendDeps, 'admit' | 'product' | 'notify'>,
  bytes: number,
): Promise<Admission | undefined> {
  const admission = await deps.admit(bytes);
  const c = admission.check;
  if (c.status !== 'doesNotFit') return admission;
  log('warn', spaceRefusalLog(c.requiredBytes, c.freeBytes, bookedByAnotherTransfer(c)));
  const n = deviceSpaceNotice(c, deps.product)!;
  deps.notify({ title: n.title, message: n.message, color: n.color, sticky: true });
  return undefined;
}

/** Books the peak space of writing each slot's data over what the slot held before. */
export function admitSlotWrites(
  deps: Pick<PendingSendDeps, 'admit' | 'product' | 'notify'>,
  writes: readonly { slot: number; pcm: Uint8Array }[],
  before: ReadonlyMap<number, SlotEntry>,
): Promise<Admission | undefined> {
  return admitOrNotify(
    deps,
    worstCaseBytes(
      writes.map((w) => {
        const old = before.get(w.slot);
        return { bytes: w.pcm.length, replacedBytes: old && !old.queued ? old.size : 0 };
      }),
    ),
  );
}
