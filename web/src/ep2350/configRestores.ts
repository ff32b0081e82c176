// The EP-2350's config recovery flows: an unreadable config set aside and replaced by one that
// plays the numbered samples, and the config saved before the last change put back.
import {
  checkConfig,
  formatConfig,
  normalName,
  protectedReason,
  SLOT_COUNT,
  type JsonObject,
  type SampleEntry,
} from './config';
import { commitWithCopy } from './commitWithCopy';
import {
  fileSize,
  sampleArray,
  type DeviceState,
  type DeviceViewDeps,
  type WriteResult,
} from './deviceState';
import { storageBudget } from './fitting';
import type { Ep2350Volume } from './types';
import { messageOf, refusal, refuse, Refused } from './writeRefusals';

/** Replaces an unreadable config with one that maps the numbered samples on the volume. */
export async function resetConfigKeepingSamples(
  deps: Pick<DeviceViewDeps, 'commands' | 'copies'>,
  volume: Ep2350Volume,
  s: DeviceState,
  /** Told where the unreadable config was set aside, before the new one is written. */
  onQuarantined: (path: string) => void,
): Promise<WriteResult> {
  let quarantinedPath: string;
  try {
    quarantinedPath = (await deps.commands.quarantineConfig(volume.path)).path;
  } catch (e) {
    return refusal(
      'quarantine-failed',
      `Couldn't keep a copy of the current config, so nothing was changed: ${messageOf(e)}`,
    );
  }
  onQuarantined(quarantinedPath);
  const entries = volume.files
    .filter((f) => /^[1-4]\.wav$/i.test(f.name))
    .map((f) => ({ file: f.name, playmode: 'oneshot', pos: Number(f.name[0]) - 1 }))
    .sort((a, b) => a.pos - b.pos)
    .slice(0, SLOT_COUNT);
  const next: JsonObject = entries.length > 0 ? { samples: entries } : {};
  const r = checkConfig(next, { availableFiles: volume.files.map((f) => f.name) });
  if (!r.valid) throw new Refused({ ok: false, errors: r.errors, warnings: r.warnings });
  const configText = formatConfig(next);
  const done = await commitWithCopy(deps, volume, s, { configText }, configText);
  return { ...done, warnings: r.warnings, config: next, quarantinedPath };
}

/** Puts back the config saved before the last change (and a sample that change removed). */
export async function restoreBackup(
  deps: Pick<DeviceViewDeps, 'commands' | 'copies'>,
  volume: Ep2350Volume,
): Promise<WriteResult> {
  const saved = await deps.copies.currentSavedCopy(volume);
  if (!saved)
    refuse(
      'no-backup',
      'There is no saved config for this device yet.  One is kept automatically before each change.',
    );
  let savedConfig: unknown;
  try {
    savedConfig = JSON.parse(saved!.config);
  } catch {
    refuse('backup-unreadable', 'The saved config could not be read back.');
  }
  const audio = saved!.audio;
  const named =
    audio !== null &&
    typeof savedConfig === 'object' &&
    savedConfig !== null &&
    sampleArray(savedConfig as JsonObject).some(
      (e) =>
        typeof e === 'object' &&
        e !== null &&
        typeof (e as SampleEntry).file === 'string' &&
        normalName((e as SampleEntry).file as string) === normalName(audio.name),
    );
  const putBack =
    audio && named && !protectedReason(audio.name) && !fileSize(volume, audio.name) ? audio : null;
  const available = [...volume.files.map((f) => f.name), ...(putBack ? [putBack.name] : [])];
  const r = checkConfig(savedConfig, { availableFiles: available });
  if (!r.valid) throw new Refused({ ok: false, errors: r.errors, warnings: r.warnings });
  if (putBack) {
    const budget = storageBudget(
      volume,
      0,
      putBack.bytes.length,
      new TextEncoder().encode(saved!.config).length,
    );
    if (budget.overBudget)
      refuse(
        'volume-over-budget',
        `Putting the sample back needs ${budget.overflowBytes} bytes more than the device has free.`,
      );
  }
  let replacedText: string | undefined;
  let quarantinedPath: string | undefined;
  if (volume.hasConfig) {
    try {
      const bytes = await deps.commands.readFile(volume.path, 'config.json');
      try {
        replacedText = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        replacedText = undefined;
      }
      quarantinedPath = (await deps.commands.quarantineConfig(volume.path)).path;
    } catch (e) {
      refuse(
        'preserve-failed',
        `Couldn't keep a copy of the current config, so nothing was restored: ${messageOf(e)}`,
      );
    }
  }
  const reply = await deps.commands.commit({
    volume: volume.path,
    configText: saved!.config,
    ...(putBack ? { audio: { name: putBack.name, data: putBack.bytes } } : {}),
  });
  let backedUp = false;
  try {
    if (replacedText !== undefined && replacedText !== saved!.config)
      backedUp = await deps.copies.keepReplacedConfig(
        volume,
        { config: replacedText },
        saved!.config,
      );
    if (!backedUp && audio)
      await deps.copies.keepReplacedConfig(volume, { config: saved!.config }, saved!.config);
  } catch {
    // The mic holds the restored config; the bookkeeping after it is best effort.
  }
  return {
    ok: true,
    errors: [],
    warnings: r.warnings,
    backedUp,
    config: savedConfig as JsonObject,
    transactionId: reply.transactionId,
    quarantinedPath,
  };
}
