// The device connection's state as pages read it, what the controller is built from, and the
// shapes its flows hand out.
import { EPDeviceConnection, type ConnectedDevice } from './connection';
import type { DeviceManager } from './deviceManager';
import { DevicePreferences } from './devicePreferences';
import type { FileEntry } from './fileProtocol';
import type { DownloadResult, StorageInfo } from './fileSystem';
import type { SoundFormat, SoundMetadata } from './metadata';
import { idleProgress, type SyncProgress } from './cacheSync';
import type { CacheStats, SampleDataCache } from './sampleCache';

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

export const NO_STORAGE = {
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
