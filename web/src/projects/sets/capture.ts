// Save Device as Set: every project on the connected sampler goes into the library, and when all
// of them were read a set of them is made in slot order.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import {
  pullAllProjects,
  type ProjectDevice,
  type ProjectLibraryTarget,
  type PullAllResult,
} from '../../sampler/projectTransfers';
import type { ProjectSet } from './records';
import type { SetStore } from './store';

export const NOTHING_TO_CAPTURE_TITLE = 'Nothing To Capture';
export const NOTHING_TO_CAPTURE = 'The device has no saved projects to save as a set.';
export const CAPTURED_TITLE = 'Device Captured';

export type CaptureOutcome =
  | { kind: 'failed'; message: string }
  | { kind: 'nothing' }
  | { kind: 'created'; set: ProjectSet; message: string; incomplete: PullAllResult['incomplete'] };

const slotList = (slots: readonly string[]) => slots.map((s) => `P${s}`).join(', ');

/** The words of a capture that made a set. */
export function capturedMessage(name: string, count: number): string {
  return `Created “${name}” from ${count} ${count === 1 ? 'project' : 'projects'} on your device.`;
}

export async function captureDeviceAsSet(
  name: string,
  device: ProjectDevice,
  from: { serial: string | null; model: string | null; deviceName: string | null },
  library: ProjectLibraryTarget,
  sets: Pick<SetStore, 'create'>,
  onProgress?: (slot: string, percent: number) => void,
): Promise<CaptureOutcome> {
  let pulled: PullAllResult;
  try {
    pulled = await pullAllProjects(device, from.serial, library, {
      model: from.model,
      deviceName: from.deviceName,
      onProgress,
    });
  } catch (e) {
    log('error', `[ProjectSets] Reading the device projects failed: ${errorMessage(e)}`);
    return { kind: 'failed', message: errorMessage(e) };
  }
  const failed = pulled.failedSlots.length;
  if (failed > 0)
    return {
      kind: 'failed',
      message: `Could not read ${failed} of the device's projects (slots ${slotList(pulled.failedSlots)}). No set was created. Please reconnect and try again.`,
    };
  if (pulled.saved.length === 0) return { kind: 'nothing' };
  const setName = name.trim() || from.deviceName || from.model || 'Device projects';
  const set = await sets.create(
    setName,
    pulled.saved.map((p) => p.id),
  );
  return {
    kind: 'created',
    set,
    message: capturedMessage(set.name, pulled.saved.length),
    incomplete: pulled.incomplete,
  };
}
