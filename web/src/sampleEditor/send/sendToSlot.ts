// Send to Slot: the edit goes straight back into the slot it came from, after the questions
// that keep the user from replacing the wrong sample or the wrong EP's sample.
import { errorMessage } from '../../platform/errors';
import { isRomLockedSlot } from '../../sampler/models';
import { singleOverMultisampleText } from '../../sampler/zoneTexts';
import type { DeviceOrigin, EditorDocument } from '../document';
import { buildSampleFile } from './buildSample';
import { noteCreated, pitchCheckPasses, type Notice, type SendFlowDeps } from './editorSend';
import { replaceSlot, type KeepOld, type ReplaceDevice } from './replaceSlot';
import { modelInText } from '../../sampler/models';

export interface SlotQuestion {
  title: string;
  message: string;
  confirmLabel: string;
}

export interface SendToSlotDeps extends SendFlowDeps {
  /** Resolves true when confirmed; Cancel is focused. */
  confirm(question: SlotQuestion): Promise<boolean>;
  keepOld: KeepOld;
  setOrigin(origin: DeviceOrigin): void;
  onPercent?(percent: number): void;
}

const last4 = (serial: string | null | undefined) => (serial ? `…${serial.slice(-4)}` : 'unknown');

export const sendToSlotLabels = (slot: number) => ({
  label: `Send to Slot ${slot}`,
  description: `Send it straight back to slot ${slot}`,
});

function factorySlot(slot: number, product: string | null): Notice {
  return {
    title: 'Factory Slot',
    message: `Slot ${slot} holds factory sounds on the connected ${modelInText(product)}, so it can't be replaced. Send your edit to a free slot from the File Manager instead.`,
    color: 'yellow',
  };
}

/** The questions before the slot is replaced, in order. */
export function slotQuestions(
  origin: DeviceOrigin,
  connected: { serial: string | null; product: string | null },
): SlotQuestion[] {
  const n = origin.slot;
  if (origin.deviceSerial && origin.deviceSerial !== connected.serial)
    return [
      {
        title: 'Different EP Connected',
        message: `This sample came from your ${modelInText(origin.deviceModel)} (serial ${last4(origin.deviceSerial)}). The connected ${modelInText(connected.product)} (serial ${last4(connected.serial)}) is a different unit. If you save now, it replaces slot ${n} on the connected unit, and the sample there goes to the recycle bin first. The sample on the EP it came from stays as it is. To send it back there, connect that EP instead.`,
        confirmLabel: 'Save to This EP Anyway',
      },
    ];
  if (origin.zonesNotReported)
    return [
      {
        title: `Replace the Zones in Slot ${n}?`,
        message: singleOverMultisampleText(n, true),
        confirmLabel: 'Replace Anyway',
      },
    ];
  return [
    {
      title: `Replace Sample in Slot ${n}?`,
      message: `This will overwrite the sample currently in slot ${n} on your device with the edited version. The old sample goes to the recycle bin in the File Manager.`,
      confirmLabel: 'Overwrite',
    },
  ];
}

/** Send to Slot; whether the slot was replaced. */
export async function sendToSlot(
  doc: EditorDocument,
  device: ReplaceDevice,
  deps: SendToSlotDeps,
): Promise<boolean> {
  const origin = doc.deviceOrigin;
  if (!origin) return false;
  const n = origin.slot;
  const current = device.state.currentDevice;
  if (!device.state.isConnected || !current) {
    deps.notify({
      title: 'Device Not Connected',
      message: `Connect your ${modelInText(origin.deviceModel)} to send samples`,
      color: 'yellow',
    });
    return false;
  }
  const product = current.product ?? null;
  const serial = current.serial ?? null;
  if (isRomLockedSlot(product, n)) {
    deps.notify(factorySlot(n, product));
    return false;
  }
  const target = device.captureConfirmTarget();
  const otherEp = !!origin.deviceSerial && origin.deviceSerial !== serial;
  for (const q of slotQuestions(origin, { serial, product }))
    if (!(await deps.confirm(q))) return false;
  if (!(await pitchCheckPasses(doc, 'send', deps))) return false;
  try {
    const built = await (deps.build ?? buildSampleFile)(doc);
    if (!built.ok) {
      deps.notify({ title: 'Error', message: built.error, color: 'red' });
      return false;
    }
    const result = await replaceSlot(
      device,
      {
        slot: n,
        ...(otherEp || origin.nodeId === undefined ? {} : { expectedNode: origin.nodeId }),
        sample: built.sample,
        expectedSerial: target.serial,
        target,
        onPercent: deps.onPercent,
      },
      deps.keepOld,
    );
    if (!result.uploaded) {
      deps.notify(
        result.problem === 'romLocked'
          ? factorySlot(n, product)
          : result.problem === 'deviceChanged'
            ? {
                title: 'EP Changed',
                message: `A different EP was connected before the upload started, so slot ${n} wasn't replaced. Check which EP is connected and try again.`,
                color: 'yellow',
              }
            : result.problem === 'changed'
              ? {
                  title: 'Slot Has Changed',
                  message: `Slot ${n} holds a different sample now than the one you opened, so it wasn't replaced. Open it again from the File Manager, or send your edit to another slot.`,
                  color: 'yellow',
                }
              : { title: 'Upload Cancelled', message: `Slot ${n} still has its old sample.` },
      );
      return false;
    }
    deps.setOrigin({ ...origin, nodeId: result.nodeId });
    noteCreated(doc, deps);
    deps.notify({
      title: 'Upload Complete',
      message: `"${built.sample.sampleName}" uploaded to slot ${n}.${result.keptOld ? ' The old sample is in the recycle bin.' : ''}`,
      color: 'green',
    });
    return true;
  } catch (e) {
    deps.notify({ title: 'Error', message: errorMessage(e) || 'Upload failed', color: 'red' });
    return false;
  }
}
