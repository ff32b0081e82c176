// The page's view of the connected mic: finding it, reading and checking its config, the gate in
// front of every write, and the writes themselves. Its state is in deviceState, the refusals it
// gives in writeRefusals; each write is a flow of its own (slotWrites, configRestores), committed
// through commitWithCopy.
import { sha256Hex } from '../platform/hash';
import { valueStore, type ValueStore } from '../platform/valueStore';
import { ep2350Commands } from './commands';
import { checkConfigText, type PlayMode } from './config';
import { resetConfigKeepingSamples, restoreBackup } from './configRestores';
import {
  emptySlots,
  initialState,
  journalBelongs,
  POLL_MS,
  scanFingerprint,
  slotsFor,
  type DeviceState,
  type DeviceViewDeps,
  type Timers,
  type WriteResult,
} from './deviceState';
import { nativeCopyStore, SavedCopies } from './savedCopies';
import { clearSlot, uploadSample } from './slotWrites';
import type { Ep2350Scan, Ep2350Volume } from './types';
import { messageOf, refusal, Refused } from './writeRefusals';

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
      this.patch({ slots: slotsFor(volume, undefined) });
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
        slots: slotsFor(volume, r.config),
      });
    } catch (e) {
      if (current()) this.patch({ readError: messageOf(e), configUnreadable: true });
    }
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

  /** Adds or replaces the sample of a slot. */
  uploadSample(slot: number, bytes: Uint8Array, playmode: PlayMode): Promise<WriteResult> {
    return this.guarded((volume, s) => uploadSample(this.deps, volume, s, slot, bytes, playmode));
  }

  /** Empties a slot, deleting its file unless something else still needs it. */
  clearSlot(slot: number): Promise<WriteResult> {
    return this.guarded((volume, s) => clearSlot(this.deps, volume, s, slot));
  }

  /** Replaces an unreadable config with one that maps the numbered samples on the volume. */
  resetConfigKeepingSamples(): Promise<WriteResult> {
    return this.guarded((volume, s) =>
      resetConfigKeepingSamples(this.deps, volume, s, (path) =>
        this.patch({ quarantinedConfigPath: path }),
      ),
    );
  }

  /** Puts back the config saved before the last change (and a sample that change removed). */
  restoreBackup(): Promise<WriteResult> {
    return this.guarded((volume) => restoreBackup(this.deps, volume));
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
