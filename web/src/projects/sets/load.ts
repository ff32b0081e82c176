// Loading a set onto the connected sampler: every check runs before anything is written (model,
// members present, compatibility, the slots it writes over), then the chosen backups, one space
// booking for the whole set, one question about replaced sounds, and the pushes to P01 onwards.
// Until the device is held the load can be cancelled, and then nothing has been written to it.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { peakSpace, type Admission, type PlannedWrite } from '../../sampler/admission';
import { deviceSpaceMessage } from '../../sampler/deviceSpace';
import { modelFromName } from '../../sampler/models';
import {
  backupFailureText,
  backupSlotBeforePush,
  indexSounds,
  planSoundWrites,
  projectCompatibility,
  projectDisplayName,
  pushProject,
  PushSpaceChangedError,
  romLimitOf,
  type ProjectDevice,
  type PushConflict,
  type SampleSettingsChange,
} from '../../sampler/projectTransfers';
import { replacedSlotProject } from '../transfer/sendProject';
import { folderHoldsProject, projectSlotFolders } from '../transfer/slotContents';
import type { LibraryProject, NewProject } from '../store/types';
import { missingBeforeSendWarning, setModels } from './loadWarnings';
import { setSlot, type ProjectSet } from './records';

export const NO_DEVICE = 'Connect your device before loading a set.';
export const NO_LOADABLE =
  'This set has no loadable projects (all members are missing from the library).';
export const FULL_BACKUP_DESKTOP_ONLY =
  'A full device backup is only available in the desktop app. Choose Back Up First instead.';
export const SPACE_CHANGED =
  'The device changed since this load was checked, so it now needs more space. Nothing was written to the device. Try again.';
export const LOAD_CANCELLED = 'Load cancelled. Nothing was written to the device.';

export type SafetyMode = 'backup-first' | 'full-backup' | 'none';

export interface SetLoadLibrary {
  get(id: string): Promise<LibraryProject | undefined>;
  add(project: NewProject): Promise<LibraryProject>;
}

export interface SetLoadDeps {
  library: SetLoadLibrary;
  /** The connected sampler, or null. */
  connected: { product: string | null; serial: string | null } | null;
  /** Reads made before the device is held (the listing the dialog shows). */
  device: ProjectDevice;
  admit(bytes: number): Promise<Admission>;
  /** Runs the pushes with the device held alone; aborting cancels only while waiting for it. */
  hold<T>(run: (device: ProjectDevice) => Promise<T>, signal?: AbortSignal): Promise<T>;
  /** Keeps a project the load writes over in the Recycle Bin, as a single send does. */
  keepReplacedProject(project: LibraryProject, slot: string): Promise<unknown>;
  /** Keeps device sounds the user agreed to replace (into the Recycle Bin) before they go. */
  keepReplaced?(device: ProjectDevice, conflicts: readonly PushConflict[]): Promise<void>;
  /** A full device backup; absent where the app cannot make one. */
  fullBackup?(): Promise<void>;
  now?: () => Date;
  wait?: (ms: number) => Promise<void>;
}

export interface PreparedLoad {
  set: ProjectSet;
  model: string;
  present: LibraryProject[];
  skippedMissing: string[];
  /** Slots ("P01"…) whose device project the load writes over. */
  overwrites: string[];
  /** The sending warning for members that miss sounds. */
  missingWarning: string | null;
}

export type Prepared = { ok: true; load: PreparedLoad } | { ok: false; message: string };

const fail = (message: string) => ({ ok: false as const, message });

/**
 * The device projects among P01 to P<count>, which a load of `count` projects writes over. A
 * sampler keeps a folder for every slot, so only one holding something counts; one that cannot
 * be read counts too, so it is never written over unasked.
 */
export async function slotsToOverwrite(device: ProjectDevice, count: number): Promise<string[]> {
  const folders = (await projectSlotFolders(device))
    .filter((e) => Number(e.name) >= 1 && Number(e.name) <= count)
    .sort((a, b) => Number(a.name) - Number(b.name));
  const out: string[] = [];
  for (const f of folders) if (await folderHoldsProject(device, f)) out.push(`P${f.name}`);
  return out;
}

/** The checks that need no write: the device and its model, members present, compatibility. */
export async function prepareSetLoad(set: ProjectSet, deps: SetLoadDeps): Promise<Prepared> {
  if (!deps.connected) return fail(NO_DEVICE);
  const model = modelFromName(deps.connected.product);
  if (!model) return fail(NO_DEVICE);
  const present: LibraryProject[] = [];
  const skippedMissing: string[] = [];
  for (const id of set.projectIds) {
    const p = await deps.library.get(id);
    if (p) present.push(p);
    else skippedMissing.push(id);
  }
  if (present.length === 0) return fail(NO_LOADABLE);
  const models = setModels(present);
  if (models.length === 1 && models[0] !== model)
    return fail(
      `This set contains ${models[0]} projects but the connected device is an ${model}, so it cannot be loaded. Connect the matching device to continue.`,
    );
  for (const p of present) {
    const c = projectCompatibility(p, model);
    if (!c.compatible)
      return fail(`“${p.name}” can't go on this device: ${c.message} Your device was not changed.`);
  }
  const overwrites = await slotsToOverwrite(deps.device, present.length);
  return {
    ok: true,
    load: {
      set,
      model,
      present,
      skippedMissing,
      overwrites,
      missingWarning: missingBeforeSendWarning(present),
    },
  };
}

export interface SetLoadResult {
  deviceModel: string;
  pushed: number;
  skippedMissing: string[];
  lastSlot: string;
  sampleAdjustments: SampleSettingsChange[];
  samplesNotSent: { soundId: number; name: string; reason: string }[];
  /** The library copies of the projects the load wrote over. */
  backups: LibraryProject[];
}

export type LoadOutcome =
  | { ok: true; result: SetLoadResult }
  | {
      ok: false;
      message: string;
      slotsChanged?: string[];
      backups?: LibraryProject[];
      /** The user cancelled before the device was held: nothing was written to it. */
      cancelled?: true;
    };

export interface LoadOptions {
  safety: SafetyMode;
  /** Asked once with every sound on the device the load would replace; false cancels. */
  confirmReplace?: (conflicts: PushConflict[]) => Promise<boolean>;
  onProgress?: (percent: number) => void;
  events?: { log(type: string, payload: Record<string, unknown>): void };
  /** Cancels the load until the device is held; from then on it runs to its end. */
  signal?: AbortSignal;
  /** Called once the device is held: from then on the load cannot be cancelled. */
  onHeld?: () => void;
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

/** The space plan of the whole set in load order: each project's sounds, then its archive. */
async function setSpacePlan(
  present: readonly LibraryProject[],
  device: ProjectDevice,
  model: string,
): Promise<{ writes: PlannedWrite[]; conflicts: PushConflict[] }> {
  const root = await device.listFiles(0);
  const soundsFolder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
  const sounds = soundsFolder
    ? indexSounds(await device.listFiles(soundsFolder.nodeId), soundsFolder.nodeId)
    : null;
  const folders = await projectSlotFolders(device);
  const writes: PlannedWrite[] = [];
  const conflicts: PushConflict[] = [];
  const seen = new Set<number>();
  for (const [i, p] of present.entries()) {
    if (sounds && p.samples.length > 0) {
      const plan = await planSoundWrites(p.samples, sounds, device, {
        romLimit: romLimitOf(model),
        model,
      });
      writes.push(...plan.writes);
      for (const c of plan.conflicts)
        if (!seen.has(c.slot)) {
          seen.add(c.slot);
          conflicts.push(c);
        }
    }
    const slot = setSlot(i).slice(1);
    const there = folders.find((f) => f.name === slot);
    writes.push({ bytes: p.tarData.length, replacedBytes: there?.size ?? 0 });
  }
  return { writes, conflicts };
}

/** Backs up, books, asks and pushes; `expected` is the overwrite list the user chose against. */
export async function loadSet(
  prepared: PreparedLoad,
  options: LoadOptions,
  deps: SetLoadDeps,
): Promise<LoadOutcome> {
  const { set, model, present } = prepared;
  const serial = deps.connected?.serial ?? null;
  const now = deps.now ?? (() => new Date());
  const progress = options.onProgress ?? (() => {});
  const backups: LibraryProject[] = [];
  const cancelled = (): LoadOutcome => {
    log('info', `[ProjectSets] Load of set ${set.id} cancelled before the device was held`);
    return { ok: false, cancelled: true, message: LOAD_CANCELLED, backups };
  };
  const wantsCancel = () => options.signal?.aborted === true;

  if (wantsCancel()) return cancelled();
  const overwrites = await slotsToOverwrite(deps.device, present.length);
  if (!sameList(overwrites, prepared.overwrites))
    return {
      ok: false,
      message:
        'The projects on your device changed since you opened this. Nothing was written. Choose how to keep them again.',
      slotsChanged: overwrites,
    };

  if (options.safety === 'full-backup') {
    if (!deps.fullBackup) return fail(FULL_BACKUP_DESKTOP_ONLY);
    try {
      await deps.fullBackup();
    } catch (e) {
      return fail(
        `Your device couldn't be backed up, so nothing was written to your EP. ${errorMessage(e)}`,
      );
    }
  } else if (options.safety === 'backup-first') {
    for (const slot of overwrites) {
      if (wantsCancel()) return cancelled();
      try {
        const kept = await backupSlotBeforePush(slot.slice(1), deps.device, serial, deps.library, {
          model,
          time: now(),
          verb: 'load',
        });
        if (kept) backups.push(kept.project);
      } catch (e) {
        const { text } = backupFailureText(e);
        return {
          ok: false,
          message: `${projectDisplayName(slot.slice(1))} couldn't be backed up, so nothing was written to your EP. ${text}`,
          backups,
        };
      }
    }
  }

  if (wantsCancel()) return cancelled();
  const plan = await setSpacePlan(present, deps.device, model);
  const booked = peakSpace(plan.writes, true);
  const admission = await deps.admit(booked);
  if (admission.check.status === 'doesNotFit')
    return { ok: false, message: deviceSpaceMessage(admission.check)!, backups };

  try {
    if (wantsCancel()) return cancelled();
    if (plan.conflicts.length > 0 && options.confirmReplace) {
      if (!(await options.confirmReplace(plan.conflicts))) return cancelled();
      if (wantsCancel()) return cancelled();
    }
    const approved = plan.conflicts.map((c) => c.slot);
    const sampleAdjustments: SampleSettingsChange[] = [];
    for (const p of present)
      sampleAdjustments.push(...projectCompatibility(p, model).sampleAdjustments);
    const samplesNotSent: SetLoadResult['samplesNotSent'] = [];
    let written = 0;
    let held = false;
    try {
      await deps.hold(async (device) => {
        held = true;
        options.onHeld?.();
        for (const [i, p] of present.entries()) {
          const slot = setSlot(i);
          const pushed = await pushProject(p, slot.slice(1), device, {
            model,
            intent: projectCompatibility(p, model).intent,
            space: { bookedBytes: booked },
            wait: deps.wait,
            onProgress: (pct) => progress(Math.round((i * 100 + pct) / present.length)),
            keepReplaced: (archive) =>
              deps.keepReplacedProject(
                replacedSlotProject(archive, slot.slice(1), p.name, { serial, model, now }),
                slot,
              ),
            confirmConflicts: async (conflicts) => {
              const mine = conflicts.filter((c) => approved.includes(c.slot));
              if (mine.length > 0) await deps.keepReplaced?.(device, mine);
              return mine.map((c) => c.slot);
            },
          });
          samplesNotSent.push(...pushed.samplesNotSent);
          written = i + 1;
        }
      }, options.signal);
    } catch (e) {
      // An abort while waiting for the device comes back as the connection's own error.
      if (!held && wantsCancel()) return cancelled();
      const reason = e instanceof PushSpaceChangedError ? SPACE_CHANGED : errorMessage(e);
      log(
        'error',
        `[ProjectSets] Load of set ${set.id} stopped after ${written} projects: ${errorMessage(e)}`,
      );
      const message =
        written > 0
          ? `${reason} Projects P01 to ${setSlot(written - 1)} were already written, so the set is only partly loaded.`
          : reason;
      return { ok: false, message, backups };
    }
    options.events?.log('project_set_pushed', {
      setId: set.id,
      deviceModel: model,
      projectCount: present.length,
    });
    log('info', `[ProjectSets] Loaded set ${set.id} onto ${model}: ${present.length} projects`);
    return {
      ok: true,
      result: {
        deviceModel: model,
        pushed: present.length,
        skippedMissing: prepared.skippedMissing,
        lastSlot: setSlot(present.length - 1),
        sampleAdjustments,
        samplesNotSent,
        backups,
      },
    };
  } finally {
    admission.hold?.release();
  }
}
