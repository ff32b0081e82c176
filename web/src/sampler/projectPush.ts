// Pushing a project to a sampler: its sounds first (moved to a free user slot when their own slot
// cannot be written), then the archive, then a read-back of the slot. A push never writes the
// archive over a slot whose project changed while its sounds were going out.
import { parseWavFile } from '../audio/wav';
import { errorMessage } from '../platform/errors';
import { crc32 } from '../platform/hash';
import { decodeProject } from '../projects/codec';
import { rewritePadReferences } from '../projects/padReferences';
import type { ProjectSample } from '../projects/store/types';
import { DevicePutInitError, isDeviceNeedsPowerCycleError } from './errors';
import type { FileEntry } from './fileProtocol';
import type { SampleWriteOptions } from './fileSystem';
import { locateWrittenSounds, type WrittenSound } from './writtenSounds';
import { sessionLog } from './log';
import type { SoundFormat, SoundMetadata } from './metadata';
import type { CachedFileRow } from './listingCache';
import { adjustmentLabel, applyWritePolicy } from './writePolicy';
import { capabilitiesOf, DEFAULT_USER_SLOT_START, isModelId, LAST_USER_SLOT } from './models';
import {
  checkBookedSpace,
  dedupe,
  pcmOfWav,
  planSoundWrites,
  reusableSlot,
} from './projectPushSpace';
import {
  findFolder,
  indexSounds,
  LOG,
  normalizeProjectSlot,
  type ProjectDevice,
  type SoundsIndex,
} from './projectSlots';
import {
  PushCancelledError,
  type PushConflict,
  PushStoppedError,
  SentCheckFailedError,
  soundsAlreadyWritten,
} from './projectTransferWords';
import { sameArchive } from './sameArchive';
import { plural } from '../platform/plural';

export const BETWEEN_SOUNDS_MS = 500;
export const EVERY_20_SOUNDS_MS = 2_000;

export interface PushProject {
  name: string;
  tarData: Uint8Array;
  samples: ProjectSample[];
}

export interface PushOptions {
  model: string | null;
  onProgress?: (percent: number) => void;
  /** Asked before a project in the slot is written over; false cancels. */
  confirmOverwrite?: (existingName: string) => Promise<boolean>;
  /**
   * Keeps the project the slot holds (its archive as read, and its name) in the Recycle Bin
   * before anything is written; a failure stops the push.
   */
  keepReplaced?: (archive: Uint8Array, existingName: string) => Promise<unknown>;
  /** Asked after the sounds, before the archive. */
  shouldStop?: () => boolean;
  signal?: AbortSignal;
  wait?: (ms: number) => Promise<void>;
  /**
   * Asked when sounds would replace different sounds in their own slots: false cancels, true
   * approves all, a list approves those slots. Without it nothing on the device is replaced.
   */
  confirmConflicts?: (conflicts: PushConflict[]) => Promise<boolean | number[]>;
  /** From the compatibility check: a project of another model is a cross-device write. */
  intent?: 'same-device' | 'cross-device';
  /** The bytes booked for this push and the device's sound format the booking assumed. */
  space?: { bookedBytes: number; soundFormat?: SoundFormat };
  /** The device's last cached listing: sounds already on it elsewhere are reused, not sent. */
  cachedListing?: readonly CachedFileRow[];
}

export interface PushResult {
  samplesNotSent: { soundId: number; name: string; reason: string }[];
  remapped: Map<number, number>;
}

/** The highest factory sound id a model keeps in ROM, which a push never writes over. */
export function romLimitOf(model: string | null | undefined): number {
  const caps = isModelId(model) ? capabilitiesOf(model) : null;
  return caps?.romLockedFactory ? (caps.factorySoundIdMax ?? 0) : 0;
}

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The project a push is about to write over, read before anything is written. */
async function readSlotBeforePush(
  device: ProjectDevice,
  folder: FileEntry,
  slot: string,
): Promise<Uint8Array> {
  let data: Uint8Array;
  try {
    data = (await device.downloadFile(folder.nodeId)).data;
  } catch (e) {
    if (isDeviceNeedsPowerCycleError(e)) throw e;
    sessionLog(
      'error',
      `${LOG} Could not read slot P${slot} before writing it: ${errorMessage(e)}`,
    );
    throw new Error(
      `Could not read the project in slot P${slot}, so nothing was written to the device. Reconnect and try again.`,
      { cause: e },
    );
  }
  // An empty read is no copy to keep: writing over it would lose whatever the slot held.
  if (data.length === 0)
    throw new Error(`The device returned no data for slot P${slot}, so nothing was written to it.`);
  return data;
}

/**
 * Pushes a project's sounds and archive into a slot. Run it inside the device's exclusive
 * session so nothing interleaves with it.
 */
export async function pushProject(
  project: PushProject,
  slotInput: string | number,
  device: ProjectDevice,
  options: PushOptions,
): Promise<PushResult> {
  const slot = normalizeProjectSlot(slotInput);
  const progress = options.onProgress ?? (() => {});
  const wait = options.wait ?? delay;
  const model = isModelId(options.model) ? options.model : null;
  const caps = model ? capabilitiesOf(model) : null;
  const romLimit = romLimitOf(model);
  const firstUser = caps?.userSampleSlotStart ?? DEFAULT_USER_SLOT_START;
  const cancelled = () => {
    if (options.signal?.aborted) throw new PushCancelledError();
  };

  cancelled();
  const projects = await findFolder(device, 'projects');
  const before = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  // The copy the slot is checked against just before the archive goes.
  const kept = before ? await readSlotBeforePush(device, before, slot) : null;
  if (kept) {
    let existing = `P${slot}`;
    try {
      existing = decodeProject(kept, `P${slot}`).name || existing;
    } catch {
      // an unreadable project is still a project to ask about
    }
    if (options.confirmOverwrite && !(await options.confirmOverwrite(existing)))
      throw new PushCancelledError();
    if (options.keepReplaced) {
      try {
        await options.keepReplaced(kept, existing);
      } catch (e) {
        sessionLog(
          'error',
          `${LOG} Could not keep slot P${slot}'s project; nothing written: ${errorMessage(e)}`,
        );
        throw new Error(
          `The project in slot P${slot} couldn't be moved to the Recycle Bin, so nothing was written to the device.`,
          { cause: e },
        );
      }
    }
  }
  progress(30);

  const notSent: PushResult['samplesNotSent'] = [];
  const remapped = new Map<number, number>();
  // Sounds go out before the slot's last check, so a stop after them must not read as if the
  // device were untouched.
  const writtenNames: string[] = [];
  let replacedAny = false;
  let tar = project.tarData;
  const samples = dedupe(project.samples);
  const referred = new Set(samples.map((x) => x.soundId));
  if (samples.length > 0) {
    let sounds: SoundsIndex;
    try {
      const folder = await findFolder(device, 'sounds');
      sounds = indexSounds(await device.listFiles(folder.nodeId), folder.nodeId);
    } catch (e) {
      sessionLog(
        'error',
        `${LOG} Could not read the device sound list; aborting push before any writes: ${errorMessage(e)}`,
      );
      throw new Error(
        'Could not read the device sound list. Nothing was uploaded — reconnect and try again.',
        { cause: e },
      );
    }
    const plan = await planSoundWrites(samples, sounds, device, {
      romLimit,
      model,
      soundFormat: options.space?.soundFormat,
      cachedListing: options.cachedListing,
    });
    if (options.space)
      checkBookedSpace(plan.writes, tar.length, before?.size ?? 0, options.space.bookedBytes);
    const occupied = new Set([...sounds.sounds.keys(), ...sounds.ambiguous]);
    const used = new Set<number>();
    // A different sound in a sound's own slot is written over only when the user approved it
    // (the caller keeps the approved ones in the bin first); any other goes to a free slot.
    const conflicts = plan.conflicts;
    let approved = new Set<number>();
    if (conflicts.length > 0) {
      sessionLog(
        'info',
        `${LOG} Push would replace different samples in slots ${conflicts.map((c) => c.slot).join(', ')}`,
      );
      const answer = (await options.confirmConflicts?.(conflicts)) ?? [];
      if (answer === false) throw new Error('Push cancelled. Nothing was written to the device.');
      approved = new Set(answer === true ? conflicts.map((c) => c.slot) : answer);
    }
    const occupiedBefore = new Set(occupied);
    const uploaded: WrittenSound[] = [];
    sessionLog('info', `${LOG} Uploading ${samples.length} samples before project tar`);
    for (const [i, sample] of samples.entries()) {
      cancelled();
      progress(30 + Math.round((i / samples.length) * 40));
      const id = sample.soundId;
      const pcm = pcmOfWav(sample.wavData);
      if (!pcm) {
        sessionLog('warn', `${LOG} Skipping sample ${id}: failed to parse WAV`);
        continue;
      }
      const name = sample.name || `sample_${id}`;
      const metadataIn = (sample.metadata ?? {}) as SoundMetadata;
      const crc = typeof metadataIn.crc === 'number' ? metadataIn.crc : crc32(pcm);
      const listed = sounds.sounds.get(id);
      // A factory sound the project uses is on the device already when its crc matches.
      if (listed) {
        const there = await device.getFileMetadata(listed.nodeId).catch(() => null);
        if (there && there.crc === crc) {
          sessionLog(
            'info',
            `${LOG} Slot ${id} already holds identical content (crc match); skipping upload`,
          );
          continue;
        }
      }
      const reuse = await reusableSlot(id, crc, sounds, device, referred, options.cachedListing);
      if (reuse !== null) {
        sessionLog(
          'info',
          `${LOG} Sound ${id} already on device at slot ${reuse} (crc match); reusing instead of uploading`,
        );
        remapped.set(id, reuse);
        continue;
      }
      const header = parseWavFile(sample.wavData)!;
      let metadata: SoundMetadata = {
        ...metadataIn,
        name,
        channels: header.channels,
        samplerate: header.sampleRate,
      };
      delete metadata.crc;
      if (model) {
        // Fitted here so a sound the model cannot take is left out, not the whole push.
        const fit = applyWritePolicy(model, null, metadata, options.intent ?? 'same-device');
        if (fit.blockedReason !== undefined) {
          sessionLog('warn', `${LOG} Sound ${id} not sent to ${model}: ${fit.blockedReason}`);
          notSent.push({ soundId: id, name, reason: fit.blockedReason });
          continue;
        }
        if (fit.adjustments.length > 0)
          sessionLog(
            'info',
            `${LOG} ${name}: dropped ${fit.adjustments.map(adjustmentLabel).join(', ')} for ${model}`,
          );
        metadata = fit.metadata;
      }
      let target = id;
      let written: number;
      for (;;) {
        try {
          if (target <= romLimit) throw new DevicePutInitError(1, 'slot is in the ROM range');
          if (target !== id && used.has(target))
            throw new DevicePutInitError(1, 'slot claimed by an earlier reallocated sample');
          if (target === id && sounds.sounds.has(id) && !approved.has(id))
            throw new DevicePutInitError(1, 'slot holds a different sample that was not kept');
          const writeOptions: SampleWriteOptions = {
            slot: target,
            intent: options.intent ?? 'same-device',
            acceptOtherSlot: true,
          };
          await device.uploadRawFile(
            pcm,
            name,
            sounds.folder,
            target,
            undefined,
            false,
            metadata,
            writeOptions,
          );
          written = writeOptions.written?.slot ?? target;
          uploaded.push({
            id: String(id),
            slot: written,
            ...(written !== target ? { requested: target } : {}),
            name,
            ...(writeOptions.written ? { size: writeOptions.written.size } : {}),
          });
          break;
        } catch (e) {
          if (!(e instanceof DevicePutInitError)) throw e;
          const free = firstFreeSlot(firstUser, occupied, used);
          if (free === null)
            throw new Error('No free user sample slots left on the device', { cause: e });
          sessionLog(
            'warn',
            `${LOG} Slot ${target} not writable (${e.deviceMessage || 'device rejected'}); retrying in user slot ${free}`,
          );
          target = free;
        }
      }
      used.add(written);
      occupied.add(written);
      writtenNames.push(name);
      if (written === id && approved.has(id)) replacedAny = true;
      if (written !== id) {
        remapped.set(id, written);
        sessionLog(
          'info',
          `${LOG} Device placed sound ${id} at slot ${written}${written !== target ? ` (requested ${target})` : ''}; updating project references`,
        );
      }
      await wait(BETWEEN_SOUNDS_MS);
      if ((i + 1) % 20 === 0) await wait(EVERY_20_SOUNDS_MS);
    }
    if (uploaded.length > 0)
      await followWrittenSounds(device, sounds.folder, uploaded, occupiedBefore, used, remapped);
    progress(70);
    if (remapped.size > 0) {
      const list = [...remapped].map(([a, b]) => `${a}->${b}`).join(', ');
      sessionLog(
        'info',
        `${LOG} Rewriting ${plural(remapped.size, 'pad sound reference')} for reallocated slots: ${list}`,
      );
      tar = rewritePadReferences(tar, remapped).bytes;
    }
  } else {
    if (options.space)
      checkBookedSpace([], tar.length, before?.size ?? 0, options.space.bookedBytes);
    progress(30);
  }

  const already = soundsAlreadyWritten(writtenNames, replacedAny);
  // The slot must still hold what it held when the push began.
  const now = (await device.listFiles(projects.nodeId)).find(
    (e) => e.isDirectory && e.name === slot,
  );
  if (now && !before)
    throw new Error(
      `A project appeared in slot P${slot} during the push, so it wasn't written over. Try again.${already}`,
    );
  if (now && kept) {
    let again: Uint8Array | null;
    try {
      again = (await device.downloadFile(now.nodeId)).data;
    } catch {
      again = null;
    }
    if (!again || !sameArchive(again, kept))
      throw new Error(
        `The project in slot P${slot} changed during the push, or couldn't be read again, so it wasn't written over. The earlier copy is in the Recycle Bin. Try again.${already}`,
      );
  }
  if (options.shouldStop?.()) {
    sessionLog('info', `${LOG} Push stopped before the project tar: slot=P${slot}`);
    throw new PushStoppedError(slot, already);
  }
  cancelled();

  sessionLog('info', `${LOG} Uploading project tar: ${tar.length} bytes to slot P${slot}`);
  const start = samples.length > 0 ? 75 : 35;
  await device.uploadRawFile(
    tar,
    slot,
    projects.nodeId,
    now?.nodeId ?? 0,
    (done, total) => progress(start + Math.round((done / Math.max(1, total)) * (100 - start))),
    true,
  );

  const advice = kept
    ? ' Push again, or restore the old project from the Recycle Bin.'
    : ' Push again.';
  let back: Uint8Array;
  try {
    const folder = (await device.listFiles(projects.nodeId)).find(
      (e) => e.isDirectory && e.name === slot,
    );
    if (!folder) throw new Error('the slot is not listed');
    back = (await device.downloadFile(folder.nodeId)).data;
  } catch (e) {
    sessionLog(
      'error',
      `${LOG} Could not read slot P${slot} back after writing it: ${errorMessage(e)}`,
    );
    throw new SentCheckFailedError(
      `The project was sent, but slot P${slot} couldn't be read back to check it.${advice}`,
    );
  }
  if (back.length === 0 || !sameArchive(back, tar)) {
    const what = back.length === 0 ? 'empty, not' : `${back.length} bytes that differ from`;
    sessionLog('error', `${LOG} Slot P${slot} read back ${what} the ${tar.length} bytes sent`);
    throw new SentCheckFailedError(
      `Slot P${slot} doesn't match the project that was sent.${advice}`,
    );
  }
  sessionLog('info', `${LOG} Slot P${slot} read back the same as sent`);
  progress(100);
  sessionLog(
    'info',
    `${LOG} Push project success: slot=P${slot}, ${samples.length - notSent.length} samples + ${tar.length} bytes tar uploaded`,
  );
  return { samplesNotSent: notSent, remapped };
}

/**
 * Lists the sounds again after a push wrote them and follows each one that the listing shows in
 * another slot, so the project's pads point at where the sound really is.
 */
async function followWrittenSounds(
  device: ProjectDevice,
  folder: number,
  uploaded: readonly WrittenSound[],
  occupiedBefore: ReadonlySet<number>,
  written: ReadonlySet<number>,
  remapped: Map<number, number>,
): Promise<void> {
  let listing: FileEntry[];
  try {
    listing = await device.listFiles(folder);
  } catch {
    sessionLog(
      'warn',
      `${LOG} Could not re-list sounds to verify uploads; references may not match actual placement`,
    );
    return;
  }
  const ignored = [...occupiedBefore].filter((slot) => !written.has(slot));
  const located = locateWrittenSounds(uploaded, listing, ignored);
  for (const [id, slot] of located.moved) {
    const record = uploaded.find((u) => u.id === id)!;
    sessionLog(
      'info',
      `${LOG} Sound ${id} ("${record.name}") actually landed at slot ${slot} (believed ${record.slot}); corrected from the live listing`,
    );
    remapped.set(Number(id), slot);
  }
  for (const m of located.missing)
    sessionLog(
      'error',
      `${LOG} Sound ${m.record.id} ("${m.record.name}") is ${m.reason === 'absent' ? 'not on the device' : `in one of ${m.matches} slots`} after the push; its pads may be silent`,
    );
  if (located.missing.length > 0)
    sessionLog(
      'error',
      `${LOG} ${located.missing.length} of ${plural(uploaded.length, 'uploaded sound')} did not persist on the device: ${located.missing.map((m) => m.record.id).join(', ')}`,
    );
}

/** Settles as `promise` does, unless the signal aborts first: then "Push cancelled". */
export function cancellableWait<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(new PushCancelledError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new PushCancelledError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

function firstFreeSlot(first: number, occupied: Set<number>, used: Set<number>): number | null {
  for (let s = first; s <= LAST_USER_SLOT; s++) if (!occupied.has(s) && !used.has(s)) return s;
  return null;
}
