// What every flow of the device connection shares: its fields, its state and the one place that
// changes it. The flows are layered above it, each in a module named for what it does, and
// DeviceConnectionController (deviceConnectionController.ts) is the last layer.
import { errorMessage } from '../platform/errors';
import { valueStore, type ValueStore } from '../platform/valueStore';
import { EPDeviceConnection } from './connection';
import { DeviceActivity } from './deviceActivity';
import { DeviceChooser } from './deviceChooser';
import type { DeviceManager, DeviceEventName } from './deviceManager';
import { DevicePreferences } from './devicePreferences';
import {
  DeviceNeedsPowerCycleError,
  isDeviceCheckingError,
  isDeviceDisconnectedError,
  isDeviceNeedsPowerCycleError,
  isTimeoutError,
} from './errors';
import type { DeviceEntry } from './transport';
import { DeviceReservations } from './admission';
import { CacheSyncTimer, SampleCacheSync } from './cacheSync';
import {
  type DemoFixture,
  type DeviceConnectionState,
  initialDeviceState,
  type SwitchResult,
  type DeviceConnectionDeps,
} from './deviceConnectionState';

/** Device requests the connection's own failures are told apart by. */
export function isBrokenError(e: unknown): boolean {
  if (isDeviceDisconnectedError(e) || isDeviceNeedsPowerCycleError(e) || isDeviceCheckingError(e))
    return true;
  if (isTimeoutError(e)) return true;
  const m = errorMessage(e);
  return m === 'Not connected to a device' || m === 'MIDIOutput is disconnected';
}

export abstract class DeviceConnectionCore {
  readonly store: ValueStore<DeviceConnectionState> = valueStore(initialDeviceState());
  readonly activity: DeviceActivity;
  protected readonly reservations = new DeviceReservations();
  protected readonly manager: DeviceManager;
  protected readonly newConnection: () => EPDeviceConnection;
  protected readonly prefs: DevicePreferences;
  protected readonly now: () => number;
  protected readonly chooser: DeviceChooser;
  protected connection: EPDeviceConnection;
  protected picked: { id: string; name: string } | null = null;
  protected readonly excluded = new Set<string>();
  protected readonly reconnectUsed = new Set<string>();
  protected autoRunning = false;
  protected attempt: AbortController | null = null;
  protected retryTimer: ReturnType<typeof setTimeout> | null = null;
  protected connectedAt: number | null = null;
  protected soundsFolder: number | null = null;
  protected demo: DemoFixture | null = null;
  protected demoCall = 0;
  protected disposed = false;
  protected reacting = new Map<EPDeviceConnection, { seen: boolean }>();
  protected pendingSwitch: { id: string } | null = null;
  protected unsupported: string[] = [];
  protected unsupportedPorts: string[] = [];
  protected readonly connectAdded = new Map<string, string>();
  protected stopAnswerCheck: (() => void) | null = null;
  protected cacheSyncRun: SampleCacheSync | null = null;
  protected readonly syncTimer: CacheSyncTimer;
  protected lastUsedAt = 0;
  protected suppressions = 0;
  protected dataAccess = true;

  constructor(protected readonly deps: DeviceConnectionDeps) {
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

  protected patch(p: Partial<DeviceConnectionState>): void {
    if (this.disposed) return;
    const before = this.store.get();
    const next = { ...before, ...p };
    this.store.set(next);
    const real = (s: DeviceConnectionState) => (s.isMockMode ? null : s.currentDevice);
    if (real(before) !== real(next)) this.deps.setErrorContext?.(real(next));
  }

  protected readonly listeners: [DeviceEventName, (d: DeviceEntry) => void][] = [
    ['deviceConnected', (d) => this.onDeviceConnected(d)],
    ['deviceReconnected', (d) => this.onDeviceReconnected(d)],
    ['deviceDisconnected', (d) => this.onDeviceDisconnected(d)],
  ];

  // Implemented by the flows above; the constructor and the device listeners call them.
  protected abstract freshConnection(): EPDeviceConnection;
  abstract startCacheSync(serial?: string): Promise<void>;
  protected abstract onDeviceConnected(d: DeviceEntry): void;
  protected abstract onDeviceReconnected(d: DeviceEntry): void;
  protected abstract onDeviceDisconnected(d: DeviceEntry): void;
  protected abstract brokenReaction(connection: EPDeviceConnection, e: unknown): void;
  protected abstract putOnHold(error: DeviceNeedsPowerCycleError | Error): void;
  abstract disconnect(errorText?: string): void;
  abstract runAuto(): void;
  protected abstract isHeld(id: string): boolean;
  abstract switchDevice(id: string): SwitchResult;
  protected abstract endDemo(): void;
}
