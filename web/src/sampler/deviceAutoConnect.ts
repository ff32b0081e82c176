// Which EP to connect to and when: the device list and its events, the preferred device,
// cool-offs after failed connects, and the connect itself.
import { errorMessage } from '../platform/errors';
import { EPDeviceConnection, type ConnectedDevice } from './connection';
import { CONNECT_TIMEOUT_MS, connectWithTimeout } from './deviceChooser';
import {
  DeviceConnectCancelledError,
  DeviceConnectTimeoutError,
  DeviceNeedsPowerCycleError,
  isDeviceNeedsPowerCycleError,
} from './errors';
import { sessionLog } from './log';
import { isUnsupportedDeviceName, unsupportedDeviceLabel } from './ports';
import { NO_REPLY_REASON } from './safety';
import type { DeviceEntry } from './transport';
import { type ListedDevice, NO_STORAGE } from './deviceConnectionState';
import { NEEDS_RESTART_TEXT, LOG } from './deviceConnectionWords';
import { DeviceRestartHold } from './deviceRestartHold';
import { rememberModelForSerial } from './profiles';

export abstract class DeviceAutoConnect extends DeviceRestartHold {
  protected freshConnection(): EPDeviceConnection {
    this.stopAnswerCheck?.();
    const c = this.newConnection();
    this.stopAnswerCheck = c.onAnswerCheck(() => void this.answerCheck(c, false));
    return c;
  }

  protected replaceConnection(): void {
    this.connection.disconnect();
    this.connection = this.freshConnection();
  }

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

  protected setAvailable(list: ListedDevice[]): void {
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

  protected onDeviceConnected(d: DeviceEntry): void {
    const list = this.state.availableDevices;
    if (list.some((x) => x.id === d.id)) return;
    this.setAvailable([...list, { id: d.id, name: d.name, manufacturer: d.manufacturer }]);
  }

  protected onDeviceReconnected(d: DeviceEntry): void {
    this.liftHold(d.id);
    this.reconnectUsed.delete(d.id);
    if (this.state.currentDevice?.id === d.id) this.connection.portsReplaced();
    sessionLog('info', `${LOG} Device port replaced (live reconnect): ${d.name}`);
  }

  protected onDeviceDisconnected(d: DeviceEntry): void {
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

  protected refreshNotResponding(): void {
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

  protected publishUnsupported(): void {
    const labels = [...new Set([...this.unsupportedPorts, ...this.connectAdded.values()])].sort();
    if (labels.join('\n') === this.unsupported.join('\n')) return;
    this.unsupported = labels;
    this.deps.onUnsupported?.(labels);
  }

  get unsupportedDevices(): readonly string[] {
    return this.unsupported;
  }

  protected isHeld(id: string): boolean {
    return this.state.restartHold?.deviceId === id;
  }

  protected isCandidate(d: ListedDevice): boolean {
    return !this.excluded.has(d.id) && !this.isHeld(d.id) && !isUnsupportedDeviceName(d.name);
  }

  pickableDevices(): ListedDevice[] {
    return this.state.availableDevices.filter((d) => this.isCandidate(d));
  }

  refreshDevices(): Promise<void> {
    return this.manager.scanDevices();
  }

  protected preferred(): { id: string; name: string } | null {
    if (this.picked) return this.picked;
    const serial = this.prefs.preferredSerial();
    return serial ? this.prefs.portOf(serial) : null;
  }

  protected scheduleRetry(): void {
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

  protected async autoConnect(entry: DeviceEntry): Promise<void> {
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

  protected becameConnected(connection: EPDeviceConnection, entry: DeviceEntry): void {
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
  protected async readSoundFormat(connection: EPDeviceConnection): Promise<void> {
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

  protected autoFailed(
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

  protected autoFailedFor(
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
}
