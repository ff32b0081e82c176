// The page's view of the connected mic: finding it, reading and checking its config, the gate in
// front of every write, and the sample-slot changes. Every change goes to the mic as one
// journaled transaction; a copy of the config is kept before it, so nothing is lost for good.
import { sha256Hex } from '../platform/hash';
import { log } from '../platform/log';
import { valueStore, type ValueStore } from '../platform/valueStore';
import { ep2350Commands, type Ep2350Commands } from './commands';
import {
  assignSampleSlots,
  checkConfig,
  checkConfigText,
  formatConfig,
  normalName,
  protectedReason,
  SLOT_COUNT,
  type Finding,
  type JsonObject,
  type PlayMode,
  type SampleEntry,
} from './config';
import { storageBudget } from './fitting';
import { nativeCopyStore, SavedCopies, type KeptSample } from './savedCopies';
import type {
  Ep2350BootVolume,
  Ep2350Journal,
  Ep2350Scan,
  Ep2350TransactionRequest,
  Ep2350Volume,
} from './types';

export const POLL_MS = 3000;

export interface SlotState {
  slot: number;
  sample: SampleEntry | undefined;
  sizeBytes: number;
  missing: boolean;
}

export interface DeviceState {
  supported: boolean;
  loading: boolean;
  candidates: Ep2350Volume[];
  volume: Ep2350Volume | undefined;
  needsSelection: boolean;
  bootVolume: Ep2350BootVolume | undefined;
  config: JsonObject | undefined;
  configText: string | undefined;
  configSha256: string | undefined;
  configErrors: Finding[];
  configWarnings: Finding[];
  configUnreadable: boolean;
  slots: SlotState[];
  hasBackup: boolean;
  busy: boolean;
  readError: string | undefined;
  journalError: string | undefined;
  journalChecked: boolean;
  interrupted: Ep2350Journal | undefined;
  quarantinedConfigPath: string | undefined;
}

export interface WriteResult {
  ok: boolean;
  errors: Finding[];
  warnings: Finding[];
  backedUp?: boolean;
  config?: JsonObject;
  transactionId?: string;
  quarantinedPath?: string;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface DeviceViewDeps {
  commands: Ep2350Commands;
  copies: SavedCopies;
  supported: boolean;
  timers?: Timers;
}

const emptySlots = (): SlotState[] =>
  Array.from({ length: SLOT_COUNT }, (_, slot) => ({
    slot,
    sample: undefined,
    sizeBytes: 0,
    missing: false,
  }));

function initialState(supported: boolean): DeviceState {
  return {
    supported,
    loading: supported,
    candidates: [],
    volume: undefined,
    needsSelection: false,
    bootVolume: undefined,
    config: undefined,
    configText: undefined,
    configSha256: undefined,
    configErrors: [],
    configWarnings: [],
    configUnreadable: false,
    slots: emptySlots(),
    hasBackup: false,
    busy: false,
    readError: undefined,
    journalError: undefined,
    journalChecked: false,
    interrupted: undefined,
    quarantinedConfigPath: undefined,
  };
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function refusal(code: string, message: string, path = ''): WriteResult {
  return { ok: false, errors: [{ severity: 'error', code, path, message }], warnings: [] };
}

class Refused extends Error {
  constructor(readonly result: WriteResult) {
    super(result.errors[0]?.message ?? 'refused');
  }
}

const refuse = (code: string, message: string, path = ''): never => {
  throw new Refused(refusal(code, message, path));
};

/** The scan's fingerprint: a scan that matches the last one taken changes nothing. */
export function scanFingerprint(scan: Ep2350Scan): string {
  const volumes = scan.volumes.map((v) =>
    [
      v.path,
      v.name,
      String(v.hasConfig),
      v.freeBytes ?? '?',
      v.files.map((f) => `${f.name}:${f.size}`).join(','),
      JSON.stringify(v.identity),
    ].join('|'),
  );
  return [...volumes, scan.bootVolumes.map((b) => b.path).join(',')].join('\n');
}

/** Whether a leftover journal is this volume's. */
export function journalBelongs(journal: Ep2350Journal, volume: Ep2350Volume): boolean {
  if (journal.pairingId) return journal.pairingId === volume.identity.pairingId;
  return journal.volume === volume.path;
}

const fileSize = (volume: Ep2350Volume, name: string) => {
  const n = normalName(name);
  return volume.files.find((f) => normalName(f.name) === n);
};

/** A file name for a new sample in `slot` that no entry of the config plays yet. */
export function freeSampleName(slot: number, samples: unknown): string {
  const used = new Set(
    (Array.isArray(samples) ? samples : []).flatMap((s: unknown) =>
      typeof s === 'object' && s !== null && typeof (s as SampleEntry).file === 'string'
        ? [normalName((s as SampleEntry).file as string)]
        : [],
    ),
  );
  const base = String(slot + 1);
  if (!used.has(`${base}.wav`)) return `${base}.wav`;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}.wav`)) return `${base}-${n}.wav`;
}

const sampleArray = (config: JsonObject): unknown[] =>
  Array.isArray(config.samples) ? config.samples : [];

const STEP_PHRASES: Record<string, string> = {
  snapshot: 'saving a copy',
  'interim-config': 'clearing the slot',
  'pre-deletions': 'freeing space',
  audio: 'writing the sample',
  config: 'writing the config',
};

export const stepPhrase = (step: string) => STEP_PHRASES[step] ?? step;

export class DeviceView {
  readonly state: ValueStore<DeviceState>;
  private readonly timers: Timers;
  private timer: unknown;
  private polling = false;
  private alive = false;
  private lastFingerprint: string | undefined;
  private configRequest = 0;
  private journalRequest = 0;
  private scanning: Promise<void> | undefined;

  constructor(private readonly deps: DeviceViewDeps) {
    this.state = valueStore(initialState(deps.supported));
    this.timers = deps.timers ?? {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    };
  }

  get(): DeviceState {
    return this.state.get();
  }

  private patch(p: Partial<DeviceState>) {
    this.state.set({ ...this.state.get(), ...p });
  }

  /** The page is shown: scan now and every 3 s after each scan ends. */
  start(): void {
    this.alive = true;
    this.polling = true;
    void this.pollOnce();
  }

  /** The page is left: no more scans, and answers still on their way are dropped. */
  stop(): void {
    this.alive = false;
    this.polling = false;
    this.timers.clearTimeout(this.timer);
    this.configRequest++;
    this.journalRequest++;
  }

  private async pollOnce() {
    this.timers.clearTimeout(this.timer);
    await this.refresh();
    if (this.alive && this.polling && !this.get().busy)
      this.timer = this.timers.setTimeout(() => void this.pollOnce(), POLL_MS);
  }

  /** Scans now. */
  async refresh(): Promise<void> {
    if (this.scanning) return this.scanning;
    this.scanning = this.scan().finally(() => {
      this.scanning = undefined;
    });
    return this.scanning;
  }

  private async scan(force = false) {
    let scan: Ep2350Scan;
    try {
      scan = await this.deps.commands.scan();
    } catch (e) {
      if (this.alive) this.patch({ readError: messageOf(e), loading: false });
      return;
    }
    if (!this.alive) return;
    const fingerprint = scanFingerprint(scan);
    if (!force && fingerprint === this.lastFingerprint) {
      if (this.get().loading) this.patch({ loading: false });
      return;
    }
    this.lastFingerprint = fingerprint;
    const s = this.get();
    const kept = s.volume && scan.volumes.find((v) => v.path === s.volume!.path);
    const volume = kept ?? (scan.volumes.length === 1 ? scan.volumes[0] : undefined);
    this.patch({
      loading: false,
      candidates: scan.volumes,
      volume,
      needsSelection: !volume && scan.volumes.length > 1,
      bootVolume: scan.bootVolumes[0],
    });
    await Promise.all([this.readConfig(), this.checkJournals()]);
  }

  selectVolume(path: string): void {
    const volume = this.get().candidates.find((v) => v.path === path);
    if (!volume) return;
    this.patch({ volume, needsSelection: false });
    void this.readConfig();
    void this.checkJournals();
  }

  private async readConfig(): Promise<void> {
    const request = ++this.configRequest;
    const current = () => request === this.configRequest && this.alive;
    const volume = this.get().volume;
    this.patch({
      config: undefined,
      configText: undefined,
      configSha256: undefined,
      configErrors: [],
      configWarnings: [],
      configUnreadable: false,
      readError: undefined,
      slots: emptySlots(),
    });
    if (!volume) {
      this.patch({ hasBackup: false });
      return;
    }
    const hasBackup = await this.deps.copies
      .currentSavedCopy(volume)
      .then((c) => c !== null)
      .catch(() => false);
    if (!current()) return;
    this.patch({ hasBackup });
    if (!volume.hasConfig) {
      this.patch({ slots: this.slotsFor(volume, undefined) });
      return;
    }
    try {
      const bytes = await this.deps.commands.readFile(volume.path, 'config.json');
      if (!current()) return;
      let text: string;
      try {
        text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        this.patch({
          configUnreadable: true,
          configErrors: [
            {
              severity: 'error',
              code: 'config-not-utf8',
              path: '',
              message:
                'This config is not valid text, so it will not be rewritten. Save a copy to keep the original bytes, then reset it if you want to start again.',
            },
          ],
        });
        return;
      }
      const sha = await sha256Hex(bytes);
      const r = checkConfigText(text, { availableFiles: volume.files.map((f) => f.name) });
      if (!current()) return;
      this.patch({
        config: r.config,
        configText: text,
        configSha256: sha,
        configErrors: r.errors,
        configWarnings: r.warnings,
        configUnreadable: r.config === undefined,
        slots: this.slotsFor(volume, r.config),
      });
    } catch (e) {
      if (current()) this.patch({ readError: messageOf(e), configUnreadable: true });
    }
  }

  private slotsFor(volume: Ep2350Volume, config: JsonObject | undefined): SlotState[] {
    return assignSampleSlots(config?.samples).map((sample, slot) => {
      const file = typeof sample?.file === 'string' ? fileSize(volume, sample.file) : undefined;
      return { slot, sample, sizeBytes: file?.size ?? 0, missing: !!sample && !file };
    });
  }

  private async checkJournals(): Promise<void> {
    const request = ++this.journalRequest;
    try {
      const journals = await this.deps.commands.listInterrupted();
      if (request !== this.journalRequest || !this.alive) return;
      const volume = this.get().volume;
      this.patch({
        interrupted: volume ? journals.find((j) => journalBelongs(j, volume)) : undefined,
        journalChecked: true,
        journalError: undefined,
      });
    } catch (e) {
      if (request !== this.journalRequest || !this.alive) return;
      this.patch({
        interrupted: undefined,
        journalChecked: false,
        journalError: `Couldn't check whether an earlier change finished, so nothing will be written: ${messageOf(e)}`,
      });
    }
  }

  /** The first reason a write may not start, or undefined. */
  private gate(): WriteResult | undefined {
    const s = this.get();
    if (!s.volume)
      return refusal(
        'no-device',
        s.candidates.length > 1
          ? 'Several possible devices are connected.  Choose which one to work on first.'
          : 'No EP-2350 is connected.',
      );
    if (!s.journalChecked)
      return refusal(
        'write-gate-unverified',
        "It isn't confirmed yet whether an earlier change to this device finished, so nothing will be written.",
      );
    if (s.interrupted)
      return refusal(
        'write-interrupted-outstanding',
        'An earlier change to this device did not finish. Restore it or accept the device as it is before writing anything else.',
      );
    if (!s.volume.identity.writeEligible)
      return refusal(
        'volume-not-confirmed',
        `This volume has not been confirmed as an EP-2350, so nothing will be written to it: ${s.volume.identity.blockers.join('; ')}.`,
      );
    if (s.busy)
      return refusal('write-in-progress', 'A change is already being written to this device.');
    return undefined;
  }

  private async guarded(
    run: (volume: Ep2350Volume, s: DeviceState) => Promise<WriteResult>,
  ): Promise<WriteResult> {
    const refused = this.gate();
    if (refused) return refused;
    const s = this.get();
    this.patch({ busy: true });
    this.polling = false;
    this.timers.clearTimeout(this.timer);
    try {
      return await run(s.volume!, s);
    } catch (e) {
      if (e instanceof Refused) return e.result;
      return refusal('write-failed', messageOf(e));
    } finally {
      this.patch({ busy: false });
      await this.scan(true);
      if (this.alive) {
        this.polling = true;
        this.timer = this.timers.setTimeout(() => void this.pollOnce(), POLL_MS);
      }
    }
  }

  private checkSlot(slot: number) {
    if (!Number.isInteger(slot) || slot < 0 || slot >= SLOT_COUNT)
      refuse('slot-out-of-range', `Slot ${slot} does not exist; the device has slots 0 to 3.`);
  }

  private currentConfig(s: DeviceState): JsonObject {
    if (s.volume?.hasConfig && !s.config)
      refuse(
        'config-unreadable',
        'The config on this device cannot be read, so it will not be changed. Any write would throw away the presets it contains. Use the config recovery options to keep a copy first.',
      );
    return s.config ?? {};
  }

  private async commitWithCopy(
    volume: Ep2350Volume,
    s: DeviceState,
    request: Omit<Ep2350TransactionRequest, 'volume'>,
    newText: string | null,
    keepSample?: KeptSample,
  ): Promise<WriteResult & { ok: true }> {
    const copies = this.deps.copies;
    let copy = null;
    if (s.configText !== undefined && keepSample) {
      let reason = 'there is nowhere to keep it';
      try {
        copy = await copies.saveCopyBeforeChange(
          volume,
          { config: s.configText, audio: keepSample },
          s.configText,
          newText,
        );
      } catch (e) {
        reason = messageOf(e);
      }
      if (!copy)
        refuse(
          'preserve-failed',
          `Couldn't keep a copy of the sample, so nothing was cleared: ${reason}`,
        );
    } else if (s.configText !== undefined) {
      copy = await copies.saveCopyBeforeChange(
        volume,
        { config: s.configText },
        s.configText,
        newText,
      );
    }
    const reply = await this.deps.commands.commit({ volume: volume.path, ...request });
    if (copy) {
      await copies.markCopyCurrent(copy).catch((e: unknown) => {
        log('warn', `[EP-2350] Could not mark the saved config as current: ${messageOf(e)}`);
      });
    }
    return {
      ok: true,
      errors: [],
      warnings: [],
      backedUp: copy !== null,
      transactionId: reply.transactionId,
    };
  }

  /** Adds or replaces the sample of a slot. */
  uploadSample(slot: number, bytes: Uint8Array, playmode: PlayMode): Promise<WriteResult> {
    return this.guarded(async (volume, s) => {
      this.checkSlot(slot);
      if (bytes.length === 0) refuse('sample-empty', 'The converted sample is empty.');
      const current = this.currentConfig(s);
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
      const done = await this.commitWithCopy(volume, s, request, configText ?? null);
      return { ...done, warnings, config: next ?? current };
    });
  }

  /** Empties a slot, deleting its file unless something else still needs it. */
  clearSlot(slot: number): Promise<WriteResult> {
    return this.guarded(async (volume, s) => {
      this.checkSlot(slot);
      const current = this.currentConfig(s);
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
            data: await this.deps.commands.readFile(volume.path, onVolume.name),
          };
        } catch (e) {
          refuse(
            'preserve-failed',
            `Couldn't keep a copy of the sample, so nothing was cleared: ${messageOf(e)}`,
          );
        }
      }
      const configText = formatConfig(next);
      const done = await this.commitWithCopy(
        volume,
        s,
        { configText, deletions: toDelete ? [toDelete] : [] },
        configText,
        keep,
      );
      return { ...done, warnings: [...warnings, ...r.warnings], config: next };
    });
  }

  /** Replaces an unreadable config with one that maps the numbered samples on the volume. */
  resetConfigKeepingSamples(): Promise<WriteResult> {
    return this.guarded(async (volume, s) => {
      let quarantinedPath: string;
      try {
        quarantinedPath = (await this.deps.commands.quarantineConfig(volume.path)).path;
      } catch (e) {
        return refusal(
          'quarantine-failed',
          `Couldn't keep a copy of the current config, so nothing was changed: ${messageOf(e)}`,
        );
      }
      this.patch({ quarantinedConfigPath: quarantinedPath });
      const entries = volume.files
        .filter((f) => /^[1-4]\.wav$/i.test(f.name))
        .map((f) => ({ file: f.name, playmode: 'oneshot', pos: Number(f.name[0]) - 1 }))
        .sort((a, b) => a.pos - b.pos)
        .slice(0, SLOT_COUNT);
      const next: JsonObject = entries.length > 0 ? { samples: entries } : {};
      const r = checkConfig(next, { availableFiles: volume.files.map((f) => f.name) });
      if (!r.valid) throw new Refused({ ok: false, errors: r.errors, warnings: r.warnings });
      const configText = formatConfig(next);
      const done = await this.commitWithCopy(volume, s, { configText }, configText);
      return { ...done, warnings: r.warnings, config: next, quarantinedPath };
    });
  }

  /** Puts back the config saved before the last change (and a sample that change removed). */
  restoreBackup(): Promise<WriteResult> {
    return this.guarded(async (volume) => {
      const saved = await this.deps.copies.currentSavedCopy(volume);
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
        audio && named && !protectedReason(audio.name) && !fileSize(volume, audio.name)
          ? audio
          : null;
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
          const bytes = await this.deps.commands.readFile(volume.path, 'config.json');
          try {
            replacedText = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
          } catch {
            replacedText = undefined;
          }
          quarantinedPath = (await this.deps.commands.quarantineConfig(volume.path)).path;
        } catch (e) {
          refuse(
            'preserve-failed',
            `Couldn't keep a copy of the current config, so nothing was restored: ${messageOf(e)}`,
          );
        }
      }
      const reply = await this.deps.commands.commit({
        volume: volume.path,
        configText: saved!.config,
        ...(putBack ? { audio: { name: putBack.name, data: putBack.bytes } } : {}),
      });
      let backedUp = false;
      try {
        if (replacedText !== undefined && replacedText !== saved!.config)
          backedUp = await this.deps.copies.keepReplacedConfig(
            volume,
            { config: replacedText },
            saved!.config,
          );
        if (!backedUp && audio)
          await this.deps.copies.keepReplacedConfig(
            volume,
            { config: saved!.config },
            saved!.config,
          );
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
    });
  }

  /** "Put It Back": writes the interrupted change's snapshot back onto the mic. */
  async restoreInterrupted(): Promise<WriteResult> {
    const s = this.get();
    if (!s.volume || !s.interrupted)
      return refusal('no-interrupted-write', 'There is no unfinished change to undo.');
    if (s.busy)
      return refusal('write-in-progress', 'A change is already being written to this device.');
    this.patch({ busy: true });
    this.polling = false;
    this.timers.clearTimeout(this.timer);
    try {
      await this.deps.commands.restoreSnapshot(s.interrupted.transactionId, s.volume.path);
      this.patch({ interrupted: undefined });
      return { ok: true, errors: [], warnings: [] };
    } catch (e) {
      return refusal('restore-failed', messageOf(e));
    } finally {
      this.patch({ busy: false });
      await this.scan(true);
      if (this.alive) {
        this.polling = true;
        this.timer = this.timers.setTimeout(() => void this.pollOnce(), POLL_MS);
      }
    }
  }

  /** "Keep Current": forgets the interrupted change; rejects with the native message. */
  async dismissInterrupted(): Promise<void> {
    const j = this.get().interrupted;
    if (!j) return;
    await this.deps.commands.dismissInterrupted(j.transactionId);
    this.patch({ interrupted: undefined });
  }

  /** The raw bytes of the mic's config, for "Save a Copy". */
  readConfigBytes(): Promise<Uint8Array> {
    const v = this.get().volume;
    if (!v) return Promise.reject(new Error('No EP-2350 is connected.'));
    return this.deps.commands.readFile(v.path, 'config.json');
  }
}

/** The device view over the native commands, with copies kept in the application data folder. */
export function createDeviceView(supported: boolean): DeviceView {
  const copies = new SavedCopies({
    store: nativeCopyStore(ep2350Commands),
    readLiveConfig: (v) => ep2350Commands.readFile(v.path, 'config.json'),
  });
  return new DeviceView({ commands: ep2350Commands, copies, supported });
}
