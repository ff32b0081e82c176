// The single owner of the sampler connection for every page: which EP to connect to and when,
// cool-offs after failed connects, one reconnect after a device stops answering before a restart
// is asked for, the restart hold, device jobs bound to a generation, file operations routed to
// the connection (or the demo EP-40), and the storage figures. Plain TypeScript: the React
// provider only mirrors `state` and hands these operations to pages.
import { errorMessage } from '../platform/errors';
import { crc32 } from '../platform/hash';
import { valueStore, type ValueStore } from '../platform/valueStore';
import { EPDeviceConnection, type ConnectedDevice } from './connection';
import { DeviceActivity } from './deviceActivity';
import { CONNECT_TIMEOUT_MS, DeviceChooser, connectWithTimeout } from './deviceChooser';
import type { DeviceManager, DeviceEventName } from './deviceManager';
import { DevicePreferences } from './devicePreferences';
import {
  DemoDeviceWriteError,
  DeviceConnectCancelledError,
  DeviceConnectTimeoutError,
  DeviceNeedsPowerCycleError,
  NoFreeCounterError,
  StaleConfirmError,
  isDeviceCheckingError,
  isDeviceDisconnectedError,
  isDeviceNeedsPowerCycleError,
  isTimeoutError,
} from './errors';
import type { FileEntry } from './fileProtocol';
import type {
  DownloadResult,
  SampleWriteOptions,
  SamplerFileSystem,
  StorageInfo,
} from './fileSystem';
import { sessionLog } from './log';
import type { SoundFormat, SoundMetadata } from './metadata';
import { rememberModelForSerial } from './profiles';
import { isUnsupportedDeviceName, unsupportedDeviceLabel } from './ports';
import { NO_REPLY_REASON } from './safety';
import type { DeviceEntry } from './transport';
import { DeviceReservations, type Admission, type SpaceHold } from './admission';
import {
  CacheSyncTimer,
  SampleCacheSync,
  idleProgress,
  listSoundsForSync,
  type SyncProgress,
} from './cacheSync';
import type { CacheStats, SampleDataCache, SampleRow } from './sampleCache';

export const COMMUNICATION_LOST =
  'Device communication lost. Please power cycle your device and reconnect.';
export const NEEDS_RESTART_TEXT = 'This EP needs restarting before it can connect.';
const LOG = '[DeviceConnectionContext]';

export interface ListedDevice {
  id: string;
  name: string;
  manufacturer: string;
}

export interface DemoSound extends FileEntry {
  slot: number;
  sampleName: string;
  metadata: SoundMetadata;
}

export interface DemoFixture {
  device: Readonly<ConnectedDevice>;
  storage: Readonly<StorageInfo>;
  rootListing: FileEntry[];
  soundsFolderNode: number;
  sounds: DemoSound[];
}

export interface RestartHold {
  deviceId: string;
  deviceName: string;
  message: string;
}

export interface DeviceConnectionState {
  isInitialized: boolean;
  isConnecting: boolean;
  connectingId: string | null;
  isConnected: boolean;
  currentDevice: ConnectedDevice | null;
  availableDevices: ListedDevice[];
  error: string | null;
  storageUsed: number | null;
  storageCapacity: number | null;
  storageFree: number | null;
  sampleCount: number | null;
  cacheSync: SyncProgress;
  cacheStats: CacheStats;
  isMockMode: boolean;
  demoWrites: false;
  isTransferring: boolean;
  isReadingInBackground: boolean;
  restartHold: RestartHold | null;
  notResponding: string[];
  switchingToId: string | null;
  acceptsOtherRates: boolean | null;
  /** The rates the connected EP plays, from its sound format ({} when it lists none), or null. */
  soundFormat: SoundFormat | null;
}

export const initialDeviceState = (): DeviceConnectionState => ({
  isInitialized: false,
  isConnecting: false,
  connectingId: null,
  isConnected: false,
  currentDevice: null,
  availableDevices: [],
  error: null,
  storageUsed: null,
  storageCapacity: null,
  storageFree: null,
  sampleCount: null,
  cacheSync: idleProgress(),
  cacheStats: { cachedCount: 0, cachedSize: 0, cachedSlots: [] },
  isMockMode: false,
  demoWrites: false,
  isTransferring: false,
  isReadingInBackground: false,
  restartHold: null,
  notResponding: [],
  switchingToId: null,
  acceptsOtherRates: null,
  soundFormat: null,
});

const NO_STORAGE = {
  storageUsed: null,
  storageCapacity: null,
  storageFree: null,
  sampleCount: null,
} as const;

export type SwitchRefusal = 'transfer' | 'not-found' | 'connecting';
export type SwitchResult = { ok: true } | { ok: false; reason: SwitchRefusal };

export interface ConfirmTarget {
  serial: string | null;
  generation: number;
}

export interface DeviceConnectionDeps {
  manager: DeviceManager;
  newConnection?: () => EPDeviceConnection;
  initializeMidi?: () => Promise<unknown>;
  preferences?: DevicePreferences;
  now?: () => number;
  loadDemo?: () => Promise<DemoFixture>;
  /** Shows the red "Device Not Answering" notification. */
  deviceNotAnswering?: (message: string) => void;
  /** Usage reports ("device_connected", "device_disconnected" …). */
  report?: (event: string, properties?: Record<string, unknown>) => void;
  /** The application busy flag "device-transfer". */
  setTransferHold?: (busy: boolean) => void;
  /** Told the unsupported-device list when it changes. */
  onUnsupported?: (labels: string[]) => void;
  /** A real EP connected by itself (onboarding marks, the first-connection milestone). */
  onAutoConnected?: (device: ConnectedDevice) => void;
  /** A real EP connected whose sound format lists no rate range: it plays only its own rate. */
  onNativeRateOnly?: (device: ConnectedDevice) => void;
  /** The real EP in use for error reports, or null. */
  setErrorContext?: (device: ConnectedDevice | null) => void;
  /** The device sample cache the background sync fills; without it nothing is cached. */
  sampleCache?: SampleDataCache;
}

/** Device requests the connection's own failures are told apart by. */
export function isBrokenError(e: unknown): boolean {
  if (isDeviceDisconnectedError(e) || isDeviceNeedsPowerCycleError(e) || isDeviceCheckingError(e))
    return true;
  if (isTimeoutError(e)) return true;
  const m = errorMessage(e);
  return m === 'Not connected to a device' || m === 'MIDIOutput is disconnected';
}

export class DeviceConnectionController {
  readonly store: ValueStore<DeviceConnectionState> = valueStore(initialDeviceState());
  readonly activity: DeviceActivity;
  private readonly reservations = new DeviceReservations();
  private readonly manager: DeviceManager;
  private readonly newConnection: () => EPDeviceConnection;
  private readonly prefs: DevicePreferences;
  private readonly now: () => number;
  private readonly chooser: DeviceChooser;
  private connection: EPDeviceConnection;
  private picked: { id: string; name: string } | null = null;
  private readonly excluded = new Set<string>();
  private readonly reconnectUsed = new Set<string>();
  private autoRunning = false;
  private attempt: AbortController | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private connectedAt: number | null = null;
  private soundsFolder: number | null = null;
  private demo: DemoFixture | null = null;
  private demoCall = 0;
  private disposed = false;
  private reacting = new Map<EPDeviceConnection, { seen: boolean }>();
  private pendingSwitch: { id: string } | null = null;
  private unsupported: string[] = [];
  private unsupportedPorts: string[] = [];
  private readonly connectAdded = new Map<string, string>();
  private stopAnswerCheck: (() => void) | null = null;
  private cacheSyncRun: SampleCacheSync | null = null;
  private readonly syncTimer: CacheSyncTimer;
  private lastUsedAt = 0;
  private suppressions = 0;
  private dataAccess = true;

  constructor(private readonly deps: DeviceConnectionDeps) {
    this.manager = deps.manager;
    this.newConnection = deps.newConnection ?? (() => new EPDeviceConnection());
    this.prefs = deps.preferences ?? new DevicePreferences();
    this.now = deps.now ?? Date.now;
    this.chooser = new DeviceChooser(this.now);
    this.activity = new DeviceActivity({
      onForeground: (busy) => {
        this.patch({ isTransferring: busy });
        deps.setTransferHold?.(busy);
      },
      onBackground: (busy) => this.patch({ isReadingInBackground: busy }),
    });
    this.connection = this.freshConnection();
    this.syncTimer = new CacheSyncTimer({
      suppressed: () => this.suppressions > 0,
      dataAccess: () => this.dataAccess,
      lastUsedAt: () => this.lastUsedAt,
      now: this.now,
      start: () => void this.startCacheSync(),
      sync: () => this.cacheSyncRun,
    });
  }

  get state(): DeviceConnectionState {
    return this.store.get();
  }

  /** The current connection (tests and the exclusive session reach it here). */
  get currentConnection(): EPDeviceConnection {
    return this.connection;
  }

  private patch(p: Partial<DeviceConnectionState>): void {
    if (this.disposed) return;
    const before = this.store.get();
    const next = { ...before, ...p };
    this.store.set(next);
    const real = (s: DeviceConnectionState) => (s.isMockMode ? null : s.currentDevice);
    if (real(before) !== real(next)) this.deps.setErrorContext?.(real(next));
  }

  private freshConnection(): EPDeviceConnection {
    this.stopAnswerCheck?.();
    const c = this.newConnection();
    this.stopAnswerCheck = c.onAnswerCheck(() => void this.answerCheck(c, false));
    return c;
  }

  private replaceConnection(): void {
    this.connection.disconnect();
    this.connection = this.freshConnection();
  }

  // ---- start-up --------------------------------------------------------------------------------

  private readonly listeners: [DeviceEventName, (d: DeviceEntry) => void][] = [
    ['deviceConnected', (d) => this.onDeviceConnected(d)],
    ['deviceReconnected', (d) => this.onDeviceReconnected(d)],
    ['deviceDisconnected', (d) => this.onDeviceDisconnected(d)],
  ];

  async start(): Promise<void> {
    try {
      await this.deps.initializeMidi?.();
    } catch {
      // Its result is not used: the manager's own start-up reports MIDI failures.
    }
    for (const [event, listener] of this.listeners) this.manager.addEventListener(event, listener);
    try {
      await this.manager.initialize();
      // Disposed while MIDI started: the manager's scan timer must not outlive it.
      if (this.disposed) {
        this.manager.cleanup();
        return;
      }
      this.patch({ isInitialized: true });
      this.runAuto();
    } catch (e) {
      console.error(`${LOG} MIDI start-up failed:`, e);
      this.patch({ error: errorMessage(e) || 'Failed to initialize MIDI' });
    }
  }

  dispose(): void {
    for (const [event, listener] of this.listeners)
      this.manager.removeEventListener(event, listener);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.attempt?.abort();
    this.manager.cleanup();
    this.connection.disconnect();
    this.stopAnswerCheck?.();
    this.haltCacheSync();
    this.activity.dispose();
    this.disposed = true;
  }

  private setAvailable(list: ListedDevice[]): void {
    this.patch({ availableDevices: list });
    const ids = new Set(list.map((d) => d.id));
    for (const [id] of this.connectAdded) if (!ids.has(id)) this.connectAdded.delete(id);
    for (const id of [...this.excluded])
      if (!ids.has(id) && !this.isHeld(id)) this.excluded.delete(id);
    this.chooser.keepOnly(ids);
    this.publishUnsupported();
    this.refreshNotResponding();
    this.runAuto();
  }

  private onDeviceConnected(d: DeviceEntry): void {
    const list = this.state.availableDevices;
    if (list.some((x) => x.id === d.id)) return;
    this.setAvailable([...list, { id: d.id, name: d.name, manufacturer: d.manufacturer }]);
  }

  private onDeviceReconnected(d: DeviceEntry): void {
    this.liftHold(d.id);
    this.reconnectUsed.delete(d.id);
    if (this.state.currentDevice?.id === d.id) this.connection.portsReplaced();
    sessionLog('info', `${LOG} Device port replaced (live reconnect): ${d.name}`);
  }

  private onDeviceDisconnected(d: DeviceEntry): void {
    this.liftHold(d.id);
    this.reconnectUsed.delete(d.id);
    this.autoRunning = false;
    const s = this.state;
    const rest = s.availableDevices.filter((x) => x.id !== d.id);
    if (s.currentDevice?.id === d.id && !s.isMockMode) {
      this.activity.connectionChanged();
      this.pendingSwitch = null;
      this.replaceConnection();
      const seconds =
        this.connectedAt === null ? 0 : Math.floor((this.now() - this.connectedAt) / 1000);
      sessionLog('info', `${LOG} Device disconnected: ${d.name} (session=${seconds}s)`);
      this.deps.report?.('device_disconnected', { deviceType: d.name, sessionDuration: seconds });
      this.connectedAt = null;
      this.soundsFolder = null;
      this.haltCacheSync();
      this.patch({
        isConnecting: false,
        connectingId: null,
        isConnected: false,
        currentDevice: null,
        switchingToId: null,
        error: null,
        acceptsOtherRates: null,
        soundFormat: null,
        ...NO_STORAGE,
      });
    } else if (s.isConnecting && s.connectingId === d.id) {
      this.attempt?.abort();
      this.replaceConnection();
      this.patch({ isConnecting: false, connectingId: null });
    }
    this.setAvailable(rest);
  }

  // ---- lists -------------------------------------------------------------------------------------

  private refreshNotResponding(): void {
    const ids = this.chooser.coolingIds();
    const now = this.state.notResponding;
    if (ids.length !== now.length || ids.some((id, i) => id !== now[i]))
      this.patch({ notResponding: ids });
  }

  /** The EP-136 and other unsupported ports the last scan found (the manager's report). */
  setUnsupportedPorts(names: string[]): void {
    this.unsupportedPorts = names.map(unsupportedDeviceLabel);
    this.publishUnsupported();
  }

  private publishUnsupported(): void {
    const labels = [...new Set([...this.unsupportedPorts, ...this.connectAdded.values()])].sort();
    if (labels.join('\n') === this.unsupported.join('\n')) return;
    this.unsupported = labels;
    this.deps.onUnsupported?.(labels);
  }

  get unsupportedDevices(): readonly string[] {
    return this.unsupported;
  }

  private isHeld(id: string): boolean {
    return this.state.restartHold?.deviceId === id;
  }

  private isCandidate(d: ListedDevice): boolean {
    return !this.excluded.has(d.id) && !this.isHeld(d.id) && !isUnsupportedDeviceName(d.name);
  }

  pickableDevices(): ListedDevice[] {
    return this.state.availableDevices.filter((d) => this.isCandidate(d));
  }

  refreshDevices(): Promise<void> {
    return this.manager.scanDevices();
  }

  // ---- automatic connect -------------------------------------------------------------------------

  private preferred(): { id: string; name: string } | null {
    if (this.picked) return this.picked;
    const serial = this.prefs.preferredSerial();
    return serial ? this.prefs.portOf(serial) : null;
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const at = this.chooser.nextRetryAt();
    if (at === null) return;
    this.retryTimer = setTimeout(
      () => {
        this.retryTimer = null;
        this.refreshNotResponding();
        this.runAuto();
      },
      Math.max(0, at - this.now()),
    );
  }

  /** Runs when the connection state or the device list changes and when a retry is due. */
  runAuto(): void {
    const s = this.state;
    if (this.disposed || !s.isInitialized || s.isConnected || s.isConnecting || this.autoRunning)
      return;
    if (s.availableDevices.length === 0) return;
    const choice = this.chooser.choose(
      s.availableDevices.filter((d) => this.isCandidate(d)),
      this.preferred(),
    );
    if (!choice) {
      this.scheduleRetry();
      return;
    }
    const entry = this.manager.getDevice(choice.id);
    if (!entry) return;
    void this.autoConnect(entry);
  }

  private async autoConnect(entry: DeviceEntry): Promise<void> {
    this.autoRunning = true;
    const connection = this.connection;
    const attempt = new AbortController();
    this.attempt = attempt;
    this.patch({ isConnecting: true, connectingId: entry.id, error: null });
    connection.transport.setAccessResolver(() => this.manager.getMidiAccess());
    sessionLog('info', `${LOG} Connect attempt: ${entry.name}`);
    const wasPicked = this.picked?.id === entry.id;
    let device: ConnectedDevice;
    try {
      device = await connectWithTimeout(
        (signal) => {
          signal.addEventListener('abort', () => {
            if (this.connection === connection) this.replaceConnection();
          });
          return connection.connect(entry);
        },
        CONNECT_TIMEOUT_MS,
        attempt.signal,
      );
    } catch (e) {
      if (this.attempt === attempt) this.attempt = null;
      this.autoFailed(entry, connection, e, wasPicked);
      return;
    }
    if (this.attempt === attempt) this.attempt = null;
    this.autoRunning = false;
    if (this.connection !== connection) return;
    this.chooser.clear(entry.id);
    this.refreshNotResponding();
    if (wasPicked) this.picked = null;
    if (isUnsupportedDeviceName(device.product) || isUnsupportedDeviceName(entry.name)) {
      const label = unsupportedDeviceLabel(device.product || entry.name);
      this.excluded.add(entry.id);
      this.connectAdded.set(entry.id, label);
      this.publishUnsupported();
      sessionLog('info', `${LOG} Skipping unsupported device: ${device.product || entry.name}`);
      this.replaceConnection();
      this.patch({ isConnecting: false, connectingId: null, isConnected: false });
      return;
    }
    this.becameConnected(connection, entry);
    if (device.serial) {
      this.prefs.rememberPort(device.serial, { id: entry.id, name: entry.name });
      if (wasPicked) this.prefs.setPreferredSerial(device.serial);
    }
    sessionLog('info', `${LOG} Device auto-connected: ${entry.name}`);
    this.deps.report?.('device_connected', { deviceType: entry.name });
    if (this.state.currentDevice) this.deps.onAutoConnected?.(this.state.currentDevice);
    void this.refreshDeviceStorage().catch((e) =>
      console.error(`${LOG} Failed to fetch storage info:`, e),
    );
    this.lastUsedAt = this.now();
    if (this.deps.sampleCache) this.syncTimer.begin();
  }

  private becameConnected(connection: EPDeviceConnection, entry: DeviceEntry): void {
    this.activity.connectionChanged();
    this.connectedAt = this.now();
    this.patch({
      isConnecting: false,
      connectingId: null,
      isConnected: true,
      currentDevice: connection.getConnectedDevice() ?? {
        id: entry.id,
        name: entry.name,
        manufacturer: entry.manufacturer,
      },
      error: null,
    });
    // Recycle Bin copies name the unit's model, not a bare "EP".
    const device = this.state.currentDevice;
    if (device?.serial) rememberModelForSerial(device.serial, device.product);
    void this.readSoundFormat(connection);
  }

  /** Publishes whether the EP plays rates besides its own: its sound format lists a range. */
  private async readSoundFormat(connection: EPDeviceConnection): Promise<void> {
    try {
      const format = await this.request((c) => c.getSoundFormat(), { background: true });
      const device = this.state.currentDevice;
      if (this.connection !== connection || !this.state.isConnected || !device) return;
      const accepts = format?.rateRange !== undefined;
      this.patch({ acceptsOtherRates: accepts, soundFormat: format ?? {} });
      if (!accepts) this.deps.onNativeRateOnly?.(device);
    } catch (e) {
      sessionLog('warn', `${LOG} Couldn't read the sound format: ${errorMessage(e)}`);
    }
  }

  private autoFailed(
    entry: DeviceEntry,
    connection: EPDeviceConnection,
    e: unknown,
    wasPicked: boolean,
  ): void {
    this.autoRunning = false;
    this.autoFailedFor(entry, connection, e, wasPicked);
    // A switch that cancelled this attempt, or another listed device, connects next.
    this.runAuto();
  }

  private autoFailedFor(
    entry: DeviceEntry,
    connection: EPDeviceConnection,
    e: unknown,
    wasPicked: boolean,
  ): void {
    if (e instanceof DeviceConnectCancelledError) {
      sessionLog('info', `${LOG} Connect attempt cancelled: ${entry.name}`);
      this.patch({ isConnecting: false, connectingId: null });
      return;
    }
    console.error(`${LOG} Connect attempt failed:`, e);
    this.deps.report?.('device_connect_failed', { source: wasPicked ? 'picked' : 'auto' });
    if (wasPicked) this.picked = null;
    const gate = connection.needsPowerCycle();
    const usedReconnect = this.reconnectUsed.delete(entry.id);
    if (isDeviceNeedsPowerCycleError(e) || gate !== null || usedReconnect) {
      const message = isDeviceNeedsPowerCycleError(e)
        ? errorMessage(e)
        : new DeviceNeedsPowerCycleError(gate ?? NO_REPLY_REASON).message;
      sessionLog('warn', `${LOG} Connect attempt found the device needs a restart: ${entry.name}`);
      if (this.connection === connection) this.replaceConnection();
      this.excluded.add(entry.id);
      this.patch({
        isConnecting: false,
        connectingId: null,
        error: null,
        restartHold: { deviceId: entry.id, deviceName: entry.name, message },
      });
      return;
    }
    const record = this.chooser.recordFailure(
      entry.id,
      e instanceof DeviceConnectTimeoutError ? 'timeout' : 'error',
    );
    const seconds = Math.round((record.until - this.now()) / 1000);
    const what = record.reason === 'timeout' ? 'timed out' : 'failed';
    sessionLog(
      'warn',
      `${LOG} Connect attempt ${what}: ${entry.name}; skipping it for ${seconds} s`,
    );
    this.refreshNotResponding();
    this.patch({
      isConnecting: false,
      connectingId: null,
      error: errorMessage(e) || 'Failed to connect',
    });
    this.scheduleRetry();
  }

  // ---- manual connect, switching, disconnect ------------------------------------------------------

  async connect(entry: DeviceEntry): Promise<ConnectedDevice> {
    if (!this.state.isInitialized) throw new Error('Device connection not initialized');
    if (this.isHeld(entry.id)) throw new Error(NEEDS_RESTART_TEXT);
    if (this.state.isMockMode) this.endDemo();
    const connection = this.connection;
    this.patch({ isConnecting: true, connectingId: entry.id, error: null });
    connection.transport.setAccessResolver(() => this.manager.getMidiAccess());
    try {
      const device = await connection.connect(entry);
      this.becameConnected(connection, entry);
      return device;
    } catch (e) {
      this.deps.report?.('device_connect_failed', { source: 'manual' });
      this.patch({
        isConnecting: false,
        connectingId: null,
        error: errorMessage(e) || 'Failed to connect',
      });
      throw e;
    }
  }

  checkDeviceSwitch(id: string): SwitchResult & { cancel?: boolean; noop?: boolean } {
    const s = this.state;
    if (s.isTransferring) return { ok: false, reason: 'transfer' };
    if (!s.availableDevices.some((d) => d.id === id)) return { ok: false, reason: 'not-found' };
    if (s.isConnecting)
      return s.connectingId === id ? { ok: true, noop: true } : { ok: true, cancel: true };
    if (s.currentDevice?.id === id && !s.isMockMode) return { ok: true, noop: true };
    return { ok: true };
  }

  switchDevice(id: string): SwitchResult {
    const check = this.checkDeviceSwitch(id);
    if (!check.ok) return check;
    if (this.pendingSwitch) {
      this.pendingSwitch.id = check.noop ? '' : id;
      this.patch({ switchingToId: check.noop ? null : id });
      return { ok: true };
    }
    if (check.noop) return { ok: true };
    const s = this.state;
    if (s.isConnected && !s.isMockMode && s.isReadingInBackground) {
      const pending = { id };
      this.pendingSwitch = pending;
      this.patch({ switchingToId: id });
      this.stopSyncRun();
      const generation = this.activity.generation;
      const connection = this.connection;
      void this.activity.background
        .whenQuiet()
        .then(() => connection.whenIdle())
        .then(() => this.finishPendingSwitch(pending, generation, connection));
      return { ok: true };
    }
    this.makeSwitch(id, !!check.cancel, s.isConnected);
    return { ok: true };
  }

  private finishPendingSwitch(
    pending: { id: string },
    generation: number,
    connection: EPDeviceConnection,
  ): void {
    if (this.pendingSwitch !== pending) return;
    this.pendingSwitch = null;
    this.patch({ switchingToId: null });
    const s = this.state;
    if (generation !== this.activity.generation || this.connection !== connection) return;
    const gate = connection.needsPowerCycle();
    if (gate !== null) {
      if (gate !== NO_REPLY_REASON) this.putOnHold(new DeviceNeedsPowerCycleError(gate));
      return;
    }
    const target = pending.id;
    if (!target || s.currentDevice?.id === target) return;
    if (!s.availableDevices.some((d) => d.id === target) || s.isTransferring) return;
    this.makeSwitch(target, false, true);
  }

  private makeSwitch(id: string, cancel: boolean, disconnectFirst: boolean): void {
    const target = this.state.availableDevices.find((d) => d.id === id)!;
    this.picked = { id: target.id, name: target.name };
    this.chooser.clear(id);
    sessionLog('info', `${LOG} Switching device to ${target.name}`);
    this.refreshNotResponding();
    if (cancel) {
      this.attempt?.abort();
      this.autoRunning = false;
    }
    if (disconnectFirst || this.state.isMockMode) this.disconnect();
    void this.manager.scanDevices();
    this.runAuto();
  }

  disconnect(errorText?: string): void {
    this.activity.connectionChanged();
    this.pendingSwitch = null;
    if (this.state.isMockMode) {
      this.demo = null;
      this.demoCall++;
      this.patch({
        isMockMode: false,
        isConnected: false,
        currentDevice: null,
        switchingToId: null,
        error: errorText ?? null,
        cacheSync: idleProgress(),
        ...NO_STORAGE,
      });
      return;
    }
    const current = this.state.currentDevice;
    this.soundsFolder = null;
    this.haltCacheSync();
    if (current) this.manager.invalidateDevice(current.id);
    this.replaceConnection();
    this.attempt?.abort();
    this.autoRunning = false;
    this.connectedAt = null;
    this.patch({
      isConnecting: false,
      connectingId: null,
      isConnected: false,
      currentDevice: null,
      switchingToId: null,
      acceptsOtherRates: null,
      soundFormat: null,
      availableDevices: this.state.availableDevices.filter((d) => d.id !== current?.id),
      error: errorText ?? null,
      ...NO_STORAGE,
    });
    void this.manager.scanDevices();
  }

  // ---- a device that stops answering ----------------------------------------------------------------

  private putOnHold(error: DeviceNeedsPowerCycleError | Error): void {
    const current = this.state.currentDevice;
    if (!current) return;
    this.excluded.add(current.id);
    this.disconnect(error.message);
    this.patch({
      restartHold: {
        deviceId: current.id,
        deviceName: current.product || current.name,
        message: error.message,
      },
    });
  }

  private liftHold(id: string): void {
    if (!this.excluded.has(id) && !this.isHeld(id)) return;
    const held = this.isHeld(id);
    this.excluded.delete(id);
    if (!held) return;
    sessionLog('info', `${LOG} Device that needed a restart can connect again`);
    this.patch({ restartHold: null, error: null });
    this.runAuto();
  }

  /** After a time-out or a checking error: is the device still answering? */
  async answerCheck(connection: EPDeviceConnection, seen: boolean): Promise<void> {
    const running = this.reacting.get(connection);
    if (running) {
      running.seen ||= seen;
      return;
    }
    const mark = { seen };
    this.reacting.set(connection, mark);
    try {
      const answered = await connection.checkAnswering();
      if (connection !== this.connection || !connection.isConnected()) return;
      if (this.gateReaction(connection, answered)) return;
      if (answered === true && !mark.seen) return;
      await connection.whenIdle();
      if (connection !== this.connection || !connection.isConnected()) return;
      if (this.gateReaction(connection, answered)) return;
      this.disconnect(COMMUNICATION_LOST);
    } finally {
      this.reacting.delete(connection);
    }
  }

  private gateReaction(connection: EPDeviceConnection, answered: boolean | null): boolean {
    const reason = connection.needsPowerCycle();
    if (reason === null) return false;
    const current = this.state.currentDevice;
    if (reason === NO_REPLY_REASON && current && !this.reconnectUsed.has(current.id)) {
      this.reconnectUsed.add(current.id);
      sessionLog(
        'warn',
        `${LOG} Device did not answer after a request timed out: connecting again once before asking for a restart`,
      );
      this.picked = { id: current.id, name: current.name };
      this.disconnect(COMMUNICATION_LOST);
      this.runAuto();
      return true;
    }
    sessionLog(
      'warn',
      `${LOG} Device needs a restart after a request timed out (answered=${String(answered)})`,
    );
    this.putOnHold(new DeviceNeedsPowerCycleError(reason));
    return true;
  }

  private brokenReaction(connection: EPDeviceConnection, e: unknown): void {
    if (isDeviceNeedsPowerCycleError(e)) this.putOnHold(e as Error);
    else if (isTimeoutError(e)) void this.answerCheck(connection, true);
    else if (isDeviceCheckingError(e)) void this.answerCheck(connection, false);
    else this.disconnect(COMMUNICATION_LOST);
  }

  reconnectAfterRestart(): SwitchResult {
    const hold = this.state.restartHold;
    if (!hold) return { ok: true };
    if (this.state.isConnecting) return { ok: false, reason: 'connecting' };
    if (this.state.isConnected && this.state.currentDevice?.id !== hold.deviceId) {
      const r = this.switchDevice(hold.deviceId);
      if (!r.ok) return r;
    }
    this.liftHold(hold.deviceId);
    this.deps.report?.('device_restart_reconnect');
    return { ok: true };
  }

  // ---- device jobs --------------------------------------------------------------------------------

  withDeviceJob<T>(fn: () => Promise<T>): Promise<T> {
    return this.activity.withJob(fn);
  }

  beginDeviceJob(): () => void {
    return this.activity.beginJob();
  }

  deviceGeneration(): number {
    return this.activity.generation;
  }

  captureConfirmTarget(): ConfirmTarget {
    return {
      serial: this.state.currentDevice?.serial ?? null,
      generation: this.activity.generation,
    };
  }

  confirmTargetCurrent(target: ConfirmTarget | null | undefined): boolean {
    return (
      !!target &&
      target.generation === this.activity.generation &&
      target.serial === (this.state.currentDevice?.serial ?? null)
    );
  }

  beginDeviceJobFor(target: ConfirmTarget | null | undefined): () => void {
    if (!target || !this.confirmTargetCurrent(target)) throw new StaleConfirmError('main');
    return this.activity.beginJobOn(target.generation);
  }

  onDeviceChange(listener: () => void): () => void {
    return this.activity.onChange(listener);
  }

  // ---- file operations ----------------------------------------------------------------------------

  private request<T>(
    fn: (c: EPDeviceConnection) => Promise<T>,
    options: { write?: boolean; background?: boolean } = {},
  ): Promise<T> {
    if (!this.state.isConnected || !this.connection.isConnected())
      return Promise.reject(new Error('No device connected'));
    if (!options.background) this.noteDeviceUse();
    const connection = this.connection;
    return this.activity.request(() => fn(connection), {
      ...options,
      isBroken: isBrokenError,
      onBroken: (e) => this.brokenReaction(connection, e),
    });
  }

  private demoWrite(): Promise<never> {
    return Promise.reject(new DemoDeviceWriteError());
  }

  listFiles(node = 0, options: { background?: boolean } = {}): Promise<FileEntry[]> {
    const demo = this.demoFixture();
    if (demo) {
      if (node === 0) return Promise.resolve([...demo.rootListing]);
      if (node === demo.soundsFolderNode) return Promise.resolve([...demo.sounds]);
      return Promise.resolve([]);
    }
    return this.request((c) => c.listAllFiles(node), options);
  }

  getFileMetadata(node: number): Promise<SoundMetadata | null> {
    const demo = this.demoFixture();
    if (demo) return Promise.resolve(demo.sounds.find((s) => s.nodeId === node)?.metadata ?? null);
    return this.request(async (c) => (await c.getFileMetadata(node)) ?? null);
  }

  getStorageInfo(): Promise<StorageInfo | undefined> {
    const demo = this.demoFixture();
    if (demo) return Promise.resolve({ ...demo.storage });
    return this.request((c) => c.getStorageInfo());
  }

  downloadFile(
    node: number,
    onProgress?: (done: number, total: number) => void,
  ): Promise<DownloadResult> {
    if (this.demoFixture())
      return Promise.resolve({ data: new Uint8Array(0), filename: `${node}.pcm`, size: 0 });
    return this.request((c) => c.downloadFile(node, onProgress));
  }

  /** Writes a sound's settings; its cache row is brought in line with what the slot reads back. */
  setFileMetadata(
    node: number,
    metadata: SoundMetadata,
    options?: SampleWriteOptions,
  ): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request(
      async (c) => {
        try {
          await c.setFileMetadata(node, metadata, options);
        } finally {
          await this.settingsWritten(c, node, options?.slot);
        }
      },
      { write: true },
    );
  }

  /** Renames a slot's sound, writing only its name and format fields. */
  renameSlot(node: number, newName: string, options?: SampleWriteOptions): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request(
      async (c) => {
        try {
          await c.renameSlot(node, newName, options);
        } finally {
          await this.settingsWritten(c, node, options?.slot);
        }
      },
      { write: true },
    );
  }

  deleteFile(node: number): Promise<void> {
    if (this.demoFixture()) return this.demoWrite();
    return this.request((c) => c.deleteFile(node), { write: true });
  }

  uploadRawFile(...args: Parameters<EPDeviceConnection['uploadRawFile']>): Promise<number> {
    if (this.demoFixture()) return this.demoWrite();
    const [, , , target, , isProject, , options] = args;
    return this.request(
      (c) =>
        this.soundWritten(
          c.uploadRawFile(...args),
          isProject ? null : (options?.slot ?? target ?? null),
          options,
        ),
      { write: true },
    );
  }

  /** Sends an audio file of any common format as a sound (converted on the way). */
  uploadFile(...args: Parameters<EPDeviceConnection['uploadFile']>): Promise<number> {
    if (this.demoFixture()) return this.demoWrite();
    const [, , target, , , options] = args;
    return this.request(
      (c) => this.soundWritten(c.uploadFile(...args), options?.slot ?? target ?? null, options),
      { write: true },
    );
  }

  /**
   * A sound write's cache row: what the slot read back once it did, nothing once the write
   * failed (the slot may hold anything by then).
   */
  private async soundWritten(
    write: Promise<number>,
    slot: number | null,
    options: SampleWriteOptions | undefined,
  ): Promise<number> {
    const cache = this.deps.sampleCache;
    const serial = this.state.currentDevice?.serial;
    try {
      const id = await write;
      const w = options?.written;
      if (cache && serial && w)
        await cache
          .put(serial, w.slot, w.nodeId, w.pcm, w.metadata, w.crc, { fullDeviceRead: true })
          .catch((e: unknown) =>
            sessionLog('warn', `${LOG} Could not cache slot ${w.slot}: ${errorMessage(e)}`),
          );
      return id;
    } catch (e) {
      if (cache && serial && slot) await cache.delete(serial, slot).catch(() => undefined);
      throw e;
    }
  }

  /**
   * After a settings write, a cache row keeps its audio only with the settings the slot reads
   * back now, and only while the device's crc still matches that audio; otherwise it goes.
   */
  private async settingsWritten(
    c: EPDeviceConnection,
    node: number,
    slot: number | undefined,
  ): Promise<void> {
    const cache = this.deps.sampleCache;
    const serial = this.state.currentDevice?.serial;
    if (!cache || !serial) return;
    const at = slot ?? (await cache.entries(serial)).find((r) => r.nodeId === node)?.slot;
    if (at === undefined) return;
    const row = await cache.get(serial, at);
    if (!row) return;
    try {
      const back = row.nodeId === node ? await c.getFileMetadata(node) : undefined;
      if (back && typeof back.crc === 'number' && crc32(row.data) === back.crc) {
        await cache.put(serial, at, node, row.data, back, back.crc, { fullDeviceRead: true });
        return;
      }
    } catch {
      // Unread or unwritten: the row goes below.
    }
    await cache.delete(serial, at).catch(() => undefined);
  }

  /**
   * Runs a file operation of the caller's own on the connected EP as a request of this context
   * (a write is refused on the demo device), so it is serialised and watched like the others.
   */
  runOnConnection<T>(
    fn: (connection: EPDeviceConnection) => Promise<T>,
    options: { write?: boolean } = {},
  ): Promise<T> {
    if (options.write && this.demoFixture()) return this.demoWrite();
    return this.request(fn, options);
  }

  /** Plays a sound on the device's own speaker. */
  playFile(node: number): Promise<void> {
    if (this.demoFixture()) return Promise.resolve();
    return this.request((c) => c.startPlayback(node));
  }

  stopPlayback(node: number): Promise<void> {
    if (this.demoFixture()) return Promise.resolve();
    return this.request((c) => c.stopPlayback(node));
  }

  /**
   * Books the bytes a write needs on the connected EP, so two transfers that each fit on their
   * own cannot together overfill it; free space that cannot be read is booked, never blocked.
   */
  admitDeviceWrite(neededBytes: number, earlier?: SpaceHold | null): Promise<Admission> {
    const serial = this.state.currentDevice?.serial ?? 'unknown';
    return this.reservations.admitDeviceWrite(
      serial,
      async () => (await this.getStorageInfo()) ?? null,
      neededBytes,
      earlier,
    );
  }

  /**
   * An exclusive session whose operations run as requests of this context; the serial of the
   * connected EP comes with them so a job can check it is still the same device.
   */
  async withExclusiveDeviceSession<T>(
    fn: (session: ExclusiveSessionView) => Promise<T>,
    signal?: AbortSignal,
  ): Promise<T> {
    const demo = this.demoFixture();
    if (demo)
      return fn({
        listFiles: (n) => this.listFiles(n),
        downloadFile: (n) => this.downloadFile(n),
        uploadRawFile: () => this.demoWrite(),
        getFileMetadata: (n) => this.getFileMetadata(n),
        serial: demo.device.serial ?? null,
      });
    if (!this.state.isConnected) throw new Error('No device connected');
    this.noteDeviceUse();
    const connection = this.connection;
    const serial = this.state.currentDevice?.serial ?? null;
    return this.withDeviceJob(async () => {
      try {
        return await connection.withExclusiveSession((fs: SamplerFileSystem) => {
          const run = <R>(op: () => Promise<R>, write = false) =>
            this.activity.request(op, {
              write,
              isBroken: isBrokenError,
              onBroken: (e) => this.brokenReaction(connection, e),
            });
          return fn({
            listFiles: (n) => run(() => fs.listAllFiles(n)),
            downloadFile: (n, p) => run(() => fs.downloadFile(n, p)),
            uploadRawFile: (...a) =>
              run(
                () =>
                  this.soundWritten(
                    connection.transfersOver(fs).uploadRawFile(...a),
                    a[5] ? null : (a[7]?.slot ?? a[3] ?? null),
                    a[7],
                  ),
                true,
              ),
            getFileMetadata: (n) => run(async () => (await fs.getFileMetadata(n)) ?? null),
            serial,
          });
        }, signal);
      } catch (e) {
        if (isDeviceNeedsPowerCycleError(e) && this.connection === connection)
          this.putOnHold(e as Error);
        throw e;
      }
    });
  }

  /** The connected EP's nickname, shown by the Device Info page and the device menu. */
  nickname(): string | null {
    return this.prefs.nickname(this.state.currentDevice?.serial);
  }

  setNickname(nickname: string): void {
    this.prefs.setNickname(this.state.currentDevice?.serial, nickname);
  }

  // ---- storage ------------------------------------------------------------------------------------

  setStorageUsed(used: number): void {
    const capacity = this.state.storageCapacity;
    this.patch({
      storageUsed: used,
      ...(capacity !== null ? { storageFree: Math.max(0, capacity - used) } : {}),
    });
  }

  setSampleCount(count: number): void {
    this.patch({ sampleCount: count });
  }

  async refreshDeviceStorage(): Promise<void> {
    if (this.state.isMockMode || !this.state.isConnected) return;
    await this.withDeviceJob(async () => {
      try {
        const info = await this.request((c) => c.getStorageInfo());
        if (info)
          this.patch({
            storageUsed: info.usedSpace,
            storageCapacity: info.maxCapacity,
            storageFree: info.freeSpace,
          });
      } catch (e) {
        this.noticeIfNoCounter(e);
        console.error(`${LOG} Failed to fetch storage info:`, e);
      }
      try {
        this.patch({ sampleCount: await this.countSamples() });
      } catch (e) {
        this.noticeIfNoCounter(e);
        console.error(`${LOG} Failed to count samples:`, e);
      }
    });
  }

  private async countSamples(): Promise<number> {
    return this.request(async (c) => {
      if (this.soundsFolder === null) {
        const root = await c.listAllFiles(0);
        const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
        if (!sounds) throw new Error('Sounds directory not found on device');
        this.soundsFolder = sounds.nodeId;
      }
      let count = 0;
      for (let page = 0; page <= 100; page++) {
        const entries = await c.listFiles(this.soundsFolder, page);
        if (entries.length === 0) break;
        count += entries.length;
      }
      return count;
    });
  }

  private noticeIfNoCounter(e: unknown): void {
    this.showIfNotAnswering(e);
  }

  /**
   * The shared test pages hand their failures to: a device that stopped answering gets the one
   * "Device Not Answering" notice; says whether it did.
   */
  showIfNotAnswering(e: unknown): boolean {
    if (!(e instanceof NoFreeCounterError)) return false;
    this.deps.deviceNotAnswering?.(e.message);
    return true;
  }

  // ---- the background sample cache ------------------------------------------------------------------

  /** A foreground use: the background sync yields until the device has been idle a while. */
  private noteDeviceUse(): void {
    this.lastUsedAt = this.now();
    this.cacheSyncRun?.pause();
  }

  private stopSyncRun(): void {
    this.cacheSyncRun?.stop();
    this.cacheSyncRun = null;
  }

  /** Ends the timer and the sync of a connection that is going away. */
  private haltCacheSync(): void {
    this.syncTimer.end();
    this.stopSyncRun();
    this.patch({ cacheSync: idleProgress() });
  }

  private syncSerial(): string | null {
    const s = this.state;
    if (!this.deps.sampleCache || s.isMockMode || !s.isConnected || !this.dataAccess) return null;
    return s.currentDevice?.serial || null;
  }

  /** Reads that never count as a broken connection: the sync only fills a cache. */
  private backgroundRead<T>(fn: (c: EPDeviceConnection) => Promise<T>): Promise<T> {
    if (!this.state.isConnected || !this.connection.isConnected())
      return Promise.reject(new Error('No device connected'));
    const connection = this.connection;
    return this.activity.request(() => fn(connection), { background: true });
  }

  /** Lists the connected EP's sounds and brings its cache in line with them. */
  async startCacheSync(serial?: string): Promise<void> {
    const cache = this.deps.sampleCache;
    const current = this.syncSerial();
    const target = serial ?? current;
    if (!cache || !current || target !== current) return;
    this.stopSyncRun();
    const generation = this.activity.generation;
    const connection = this.connection;
    const sameDevice = () =>
      this.dataAccess &&
      generation === this.activity.generation &&
      connection === this.connection &&
      this.pendingSwitch === null;
    let files;
    try {
      files = await listSoundsForSync(
        { listFiles: (node, page) => this.backgroundRead((c) => c.listFiles(node, page)) },
        () => this.soundsFolderNode(),
        sameDevice,
      );
    } catch (e) {
      if (sameDevice()) this.syncFailed(e);
      return;
    }
    if (!sameDevice()) return;
    if (!files) {
      this.syncFailed(new Error('Could not find sounds folder'));
      return;
    }
    const sync = new SampleCacheSync(
      target,
      {
        getFileMetadata: (node) => this.backgroundRead((c) => c.getFileMetadata(node)),
        downloadFile: (node) => this.backgroundRead((c) => c.downloadFile(node)),
      },
      cache,
    );
    const mine = () => this.cacheSyncRun === sync;
    sync.onProgress = (progress) => {
      if (mine()) this.patch({ cacheSync: progress });
    };
    sync.onComplete = () => {
      void cache.stats(target).then((stats) => {
        if (mine()) this.patch({ cacheStats: stats });
      });
    };
    this.cacheSyncRun = sync;
    await sync.startSync(files);
  }

  private syncFailed(e: unknown): void {
    this.syncTimer.end();
    this.patch({
      cacheSync: { ...idleProgress(), state: 'error', error: errorMessage(e) || 'Unknown error' },
    });
  }

  private async soundsFolderNode(): Promise<number | undefined> {
    if (this.soundsFolder !== null) return this.soundsFolder;
    const root = await this.backgroundRead((c) => c.listAllFiles(0));
    const sounds = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
    if (sounds) this.soundsFolder = sounds.nodeId;
    return sounds?.nodeId;
  }

  /**
   * Reads the connected EP's listing and settings again ("force-cache-sync"); a page that
   * suppresses the sync reads the device itself and is left alone.
   */
  forceCacheSync(): void {
    if (this.suppressions > 0) return;
    void this.startCacheSync();
  }

  pauseCacheSync(): void {
    this.cacheSyncRun?.pause();
  }

  resumeCacheSync(): void {
    this.cacheSyncRun?.resume();
  }

  stopCacheSync(): void {
    this.syncTimer.end();
    this.stopSyncRun();
  }

  /** While suppressed (one count per caller) the timer neither starts nor resumes the sync. */
  suppressCacheSync(): void {
    this.suppressions++;
    this.cacheSyncRun?.pause();
  }

  unsuppressCacheSync(): void {
    this.suppressions = Math.max(0, this.suppressions - 1);
  }

  /** Turning data access off stops the sync and forgets its progress. */
  setDeviceDataAccess(on: boolean): void {
    this.dataAccess = on;
    if (on) return;
    this.stopSyncRun();
    this.patch({ cacheSync: idleProgress() });
  }

  async getCachedSample(slot: number): Promise<Pick<SampleRow, 'data' | 'metadata'> | undefined> {
    const cache = this.deps.sampleCache;
    if (!cache || !this.dataAccess || this.state.isMockMode) return undefined;
    const serial = this.state.currentDevice?.serial;
    if (!serial) {
      sessionLog('warn', `${LOG} No device serial for cache lookup`);
      return undefined;
    }
    const row = await cache.get(serial, slot);
    return row ? { data: row.data, metadata: row.metadata } : undefined;
  }

  // ---- demo mode ------------------------------------------------------------------------------------

  private demoFixture(): DemoFixture | null {
    return this.state.isMockMode ? this.demo : null;
  }

  async setMockMode(on: boolean): Promise<void> {
    const call = ++this.demoCall;
    if (!on) {
      this.endDemo();
      return;
    }
    if (this.state.isConnected && !this.state.isMockMode) {
      console.warn(`${LOG} Refusing to enable mock mode: a real device is connected`);
      return;
    }
    if (!this.deps.loadDemo) return;
    const fixture = await this.deps.loadDemo();
    if (call !== this.demoCall || this.disposed) return;
    if (this.state.isConnected && !this.state.isMockMode) {
      console.warn(`${LOG} Discarding mock enable: a real device connected during fixture load`);
      return;
    }
    this.demo = fixture;
    this.activity.connectionChanged();
    this.patch({
      isMockMode: true,
      demoWrites: false,
      isConnecting: false,
      connectingId: null,
      isConnected: true,
      currentDevice: { ...fixture.device },
      error: null,
      storageUsed: fixture.storage.usedSpace,
      storageCapacity: fixture.storage.maxCapacity,
      storageFree: fixture.storage.freeSpace,
      sampleCount: fixture.sounds.length,
      cacheSync: idleProgress(),
    });
  }

  private endDemo(): void {
    const wasOn = this.state.isMockMode;
    this.demo = null;
    if (wasOn) this.activity.connectionChanged();
    if (!wasOn) return;
    this.patch({
      isMockMode: false,
      isConnected: false,
      currentDevice: null,
      cacheSync: idleProgress(),
      ...NO_STORAGE,
    });
    this.runAuto();
  }
}

export interface ExclusiveSessionView {
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(
    node: number,
    onProgress?: (done: number, total: number) => void,
  ): Promise<DownloadResult>;
  uploadRawFile(...args: Parameters<EPDeviceConnection['uploadRawFile']>): Promise<number>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  serial: string | null;
}
