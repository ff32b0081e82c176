// The EP-2350's sample-slot flows: a slot's sample added or replaced (the old file removed first
// when both would not fit), and a slot emptied with its file kept aside.
import {
  checkConfig,
  formatConfig,
  normalName,
  protectedReason,
  type Finding,
  type JsonObject,
  type PlayMode,
  type SampleEntry,
} from './config';
import { commitWithCopy } from './commitWithCopy';
import {
  fileSize,
  freeSampleName,
  sampleArray,
  type DeviceState,
  type DeviceViewDeps,
  type WriteResult,
} from './deviceState';
import { storageBudget } from './fitting';
import type { KeptSample } from './savedCopies';
import type { Ep2350TransactionRequest, Ep2350Volume } from './types';
import { checkSlot, currentConfig, messageOf, refuse, Refused } from './writeRefusals';

/** Adds or replaces the sample of a slot. */
export async function uploadSample(
  deps: Pick<DeviceViewDeps, 'commands' | 'copies'>,
  volume: Ep2350Volume,
  s: DeviceState,
  slot: number,
  bytes: Uint8Array,
  playmode: PlayMode,
): Promise<WriteResult> {
  checkSlot(slot);
  if (bytes.length === 0) refuse('sample-empty', 'The converted sample is empty.');
  const current = currentConfig(s);
  const entry = s.slots[slot]?.sample;
  const target =
    typeof entry?.file === 'string' ? entry.file : freeSampleName(slot, current.samples);
  const mustChange = !entry || entry.playmode !== playmode;
  const reason = protectedReason(target);
  if (reason) refuse('protected-target', reason, `samples[slot ${slot}].file`);
  const existing = fileSize(volume, target);
  const free = volume.freeBytes ?? storageBudget(volume, 0, 0).freeBytes;
  const oldFirst = existing !== undefined && bytes.length > free;

  let next: JsonObject | undefined;
  if (mustChange) {
    const replacement = { file: target, playmode, pos: slot };
    const samples = [...sampleArray(current)];
    const at = entry ? samples.indexOf(entry) : -1;
    if (at >= 0) samples[at] = replacement;
    else samples.push(replacement);
    next = { ...current, samples };
  } else if (oldFirst && entry) {
    next = current;
  }
  let warnings: Finding[] = [];
  if (next) {
    const r = checkConfig(next, {
      availableFiles: [...volume.files.map((f) => f.name), target],
    });
    if (!r.valid) throw new Refused({ ok: false, errors: r.errors, warnings: r.warnings });
    warnings = r.warnings;
  }
  const configText = next && formatConfig(next);
  const budget = storageBudget(
    volume,
    existing?.size ?? 0,
    bytes.length,
    configText ? new TextEncoder().encode(configText).length : 0,
  );
  if (budget.overBudget)
    refuse(
      'volume-over-budget',
      `This is ${budget.overflowBytes} bytes more than the device has room for.`,
    );
  const request: Omit<Ep2350TransactionRequest, 'volume'> = {
    audio: { name: target, data: bytes },
    deletions: [],
  };
  if (configText) request.configText = configText;
  if (oldFirst) {
    // The mic must never boot into a config that names the file being replaced, and the
    // native side refuses pre-deletions without an interim config (also for an empty slot
    // whose new name is already taken by a stray file).
    const t = normalName(target);
    const interim = {
      ...current,
      samples: sampleArray(current).filter(
        (e) =>
          e !== entry &&
          !(
            typeof e === 'object' &&
            e !== null &&
            typeof (e as SampleEntry).file === 'string' &&
            normalName((e as SampleEntry).file as string) === t
          ),
      ),
    };
    // No entry left: no key, as a cleared slot leaves it (an empty array is undocumented).
    if (!Array.isArray(current.samples) || interim.samples.length === 0)
      delete (interim as JsonObject).samples;
    request.preDeletions = [target];
    request.interimConfigText = formatConfig(interim);
  }
  const done = await commitWithCopy(deps, volume, s, request, configText ?? null);
  return { ...done, warnings, config: next ?? current };
}

/** Empties a slot, deleting its file unless something else still needs it. */
export async function clearSlot(
  deps: Pick<DeviceViewDeps, 'commands' | 'copies'>,
  volume: Ep2350Volume,
  s: DeviceState,
  slot: number,
): Promise<WriteResult> {
  checkSlot(slot);
  const current = currentConfig(s);
  const entry = s.slots[slot]?.sample;
  if (!entry) refuse('slot-already-empty', `Slot ${slot + 1} is already empty.`);
  const samples = sampleArray(current).filter((e) => e !== entry);
  const next: JsonObject = { ...current, samples };
  if (samples.length === 0) delete next.samples;
  const file = typeof entry!.file === 'string' ? entry!.file : undefined;
  const warnings: Finding[] = [];
  let toDelete: string | undefined;
  if (file) {
    const n = normalName(file);
    const shared = samples.some(
      (e) =>
        typeof e === 'object' &&
        e !== null &&
        typeof (e as SampleEntry).file === 'string' &&
        normalName((e as SampleEntry).file as string) === n,
    );
    const reason = protectedReason(file);
    if (reason)
      warnings.push({
        severity: 'warning',
        code: 'protected-file-kept',
        path: `samples[slot ${slot}].file`,
        message: `${reason}  The slot is unassigned but the file is still on the device.`,
      });
    else if (!shared) toDelete = file;
  }
  const remaining = volume.files
    .map((f) => f.name)
    .filter((f) => !toDelete || normalName(f) !== normalName(toDelete));
  const r = checkConfig(next, { availableFiles: remaining });
  if (!r.valid) throw new Refused({ ok: false, errors: r.errors, warnings: r.warnings });
  let keep: KeptSample | undefined;
  const onVolume = toDelete && fileSize(volume, toDelete);
  if (toDelete && onVolume) {
    try {
      keep = {
        file: toDelete,
        data: await deps.commands.readFile(volume.path, onVolume.name),
      };
    } catch (e) {
      refuse(
        'preserve-failed',
        `Couldn't keep a copy of the sample, so nothing was cleared: ${messageOf(e)}`,
      );
    }
  }
  const configText = formatConfig(next);
  const done = await commitWithCopy(
    deps,
    volume,
    s,
    { configText, deletions: toDelete ? [toDelete] : [] },
    configText,
    keep,
  );
  return { ...done, warnings: [...warnings, ...r.warnings], config: next };
}
