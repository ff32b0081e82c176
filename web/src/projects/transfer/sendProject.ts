// Sends a library project into a slot of the connected sampler: the checks that need no device,
// an optional backup of the slot, then the push inside the device's exclusive session. The
// project the slot held and any approved sounds it replaces go to the Recycle Bin first.
import { errorMessage } from '../../platform/errors';
import { keepApprovedConflicts } from '../../sampler/binCapture';
import {
  backupFailureText,
  backupSlotBeforePush,
  normalizeProjectSlot,
  notSentSummary,
  projectCompatibility,
  pushProject,
  PushCancelledError,
  type ProjectDevice,
  type ProjectLibraryTarget,
} from '../../sampler/projectTransfers';
import { isDeviceChangedError } from '../../sampler/errors';
import type { SoundMetadata } from '../../sampler/metadata';
import type { LibraryProject } from '../store/types';

export const MAX_PUSH_BYTES = 50 * 1024 * 1024;

export interface SendSession extends ProjectDevice {
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
}

export interface SendDeps {
  library: ProjectLibraryTarget & { get(id: string): Promise<LibraryProject | undefined> };
  keepReplacedProject(project: LibraryProject, slot: string): Promise<unknown>;
  /** Runs work while holding the device alone; aborting cancels only while waiting for it. */
  exclusive<T>(work: (session: SendSession) => Promise<T>, signal?: AbortSignal): Promise<T>;
  serial: string | null;
  model: string | null;
  now?: () => Date;
  newId?: () => string;
  /** The pause between sounds; tests pass one that does not wait. */
  wait?: (ms: number) => Promise<void>;
}

export interface SendOptions {
  backupFirst: boolean;
  signal?: AbortSignal;
  onProgress?: (percent: number) => void;
  /** Called once the device is held: from then on the send cannot be cancelled. */
  onHeld?: () => void;
}

export type SendOutcome =
  | { ok: true; backedUp: boolean; notSent: string | null }
  | { ok: false; cancelled: true; title: 'Send Cancelled'; message: string }
  | {
      ok: false;
      cancelled: false;
      message: string;
      /** The backup before the push failed: nothing was written, and the user may go on without. */
      backupFailed?: true;
    };

const cancelledOutcome = (): SendOutcome => ({
  ok: false,
  cancelled: true,
  title: 'Send Cancelled',
  message: 'Nothing was sent to your EP.',
});

/** What a project can be refused for before the device is touched. */
export function refusalBeforeDevice(project: LibraryProject, model: string | null): string | null {
  if (project.tarData.length === 0) return 'Project has no tar data';
  if (project.tarData.length > MAX_PUSH_BYTES)
    return `Project too large (${(project.tarData.length / 1024 / 1024).toFixed(1)}MB). Maximum 50MB`;
  const compat = projectCompatibility(project, model);
  if (!compat.compatible) return compat.message ?? 'Project is not compatible with this device';
  return null;
}

export async function sendProjectToDevice(
  projectId: string,
  slotInput: string,
  deps: SendDeps,
  options: SendOptions,
): Promise<SendOutcome> {
  const slot = normalizeProjectSlot(slotInput);
  options.onProgress?.(5);
  const project = await deps.library.get(projectId);
  if (!project)
    return { ok: false, cancelled: false, message: `Project ${projectId} not found in library` };
  if (options.signal?.aborted) return cancelledOutcome();
  const refusal = refusalBeforeDevice(project, deps.model);
  if (refusal) return { ok: false, cancelled: false, message: refusal };
  options.onProgress?.(10);
  const intent = projectCompatibility(project, deps.model).intent;
  let backedUp = false;
  let held = false;
  try {
    return await deps.exclusive(async (session) => {
      held = true;
      options.onHeld?.();
      options.onProgress?.(20);
      if (options.backupFirst) {
        try {
          backedUp =
            (await backupSlotBeforePush(slot, session, deps.serial, deps.library, {
              model: deps.model,
              time: deps.now?.(),
            })) !== null;
        } catch (e) {
          if (isDeviceChangedError(e))
            return {
              ok: false,
              cancelled: false,
              message: 'Your EP changed during the backup, so nothing was sent.',
            };
          const { text, advice } = backupFailureText(e);
          return {
            ok: false,
            cancelled: false,
            message: `Project ${Number(slot)} couldn't be backed up, so nothing was written to your EP. ${text} ${advice}`,
            backupFailed: true,
          };
        }
      }
      const result = await pushProject(project, slot, session, {
        model: deps.model,
        intent,
        wait: deps.wait,
        onProgress: options.onProgress,
        keepReplaced: (archive) =>
          deps.keepReplacedProject(
            replacedSlotProject(archive, slot, project.name, deps),
            `P${slot}`,
          ),
        confirmConflicts: async (conflicts) => {
          const slots = conflicts.map((c) => c.slot);
          await keepApprovedConflicts(session, deps.serial ?? '', conflicts, slots);
          return slots;
        },
      });
      return { ok: true, backedUp, notSent: notSentSummary(result.samplesNotSent) };
    }, options.signal);
  } catch (e) {
    // An abort while waiting for the device comes back as the connection's own error.
    if (e instanceof PushCancelledError || (!held && options.signal?.aborted))
      return cancelledOutcome();
    return { ok: false, cancelled: false, message: errorMessage(e) };
  }
}

/** The record a project a push writes over is kept under in the Recycle Bin. */
export function replacedSlotProject(
  tarData: Uint8Array,
  slot: string,
  pushedName: string,
  from: {
    serial: string | null;
    model: string | null;
    now?: () => Date;
    newId?: () => string;
  },
): LibraryProject {
  const at = (from.now?.() ?? new Date()).getTime();
  return {
    id: from.newId?.() ?? crypto.randomUUID(),
    name: pushedName ? `P${slot}, replaced by ${pushedName}` : `P${slot} (replaced)`,
    tags: ['replaced'],
    groups: [],
    createdAt: at,
    modifiedAt: at,
    tarData,
    samples: [],
    sourceSlot: `P${slot}`,
    ...(from.serial ? { sourceDevice: from.serial } : {}),
    ...(from.model ? { sourceDeviceModel: from.model } : {}),
  };
}
