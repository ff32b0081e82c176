// Discovery on phones and tablets over the `ks-midi` plugin's port list and its
// "ks-midi://device-change" events. The desktop build never uses it.
import { errorMessage } from '../platform/errors';
import type {
  DeviceEventName,
  DeviceListener,
  DeviceManager,
  UnsupportedPort,
} from './deviceManager';
import { sessionLog } from './log';
import { KS_MIDI, type NativeBridge } from './nativeTransport';
import { isSamplerPortName, isUnsupportedDeviceName, matchOutputPort } from './ports';
import type { DeviceEntry } from './transport';
import type { ConnectFailureDetails, ConnectFailureReason } from './usage';
import { invoke as bridgeInvoke, listen as bridgeListen } from '../platform/bridge';

export interface NativePort {
  id: string;
  name: string;
  direction: 'input' | 'output';
}

export interface NativeDeviceManagerOptions {
  bridge?: NativeBridge;
  onUnsupported?: (ports: UnsupportedPort[]) => void;
  report?: (reason: ConnectFailureReason, details?: ConnectFailureDetails) => void;
}

export class NativeDeviceConnectionManager implements DeviceManager {
  private readonly devices = new Map<string, DeviceEntry>();
  private readonly listeners = new Map<DeviceEventName, Set<DeviceListener>>();
  private readonly bridge: NativeBridge;
  private unlisten: (() => void) | null = null;
  private inputCount: number | null = null;
  private active = false;

  constructor(private readonly options: NativeDeviceManagerOptions = {}) {
    this.bridge = options.bridge ?? {
      invoke: (command, args) => bridgeInvoke(command, args),
      listen: (event, handler) => bridgeListen(event, handler),
    };
  }

  async initialize(): Promise<void> {
    this.active = true;
    try {
      this.unlisten = await this.bridge.listen(KS_MIDI.deviceChange, (payload) => {
        const devices = (payload as { devices?: unknown }).devices;
        if (Array.isArray(devices)) this.process(devices as NativePort[], true);
      });
    } catch (e) {
      sessionLog(
        'warn',
        `[DeviceConnectionManager] Could not listen for MIDI device changes: ${errorMessage(e)}`,
      );
    }
    await this.scanDevices();
  }

  async scanDevices(): Promise<void> {
    try {
      const ports = await this.bridge.invoke(KS_MIDI.list);
      this.process(Array.isArray(ports) ? (ports as NativePort[]) : [], false);
    } catch (e) {
      sessionLog('error', `[DeviceConnectionManager] MIDI device list failed: ${errorMessage(e)}`);
      this.options.report?.('device_list_failed');
    }
  }

  private process(ports: NativePort[], fromEvent: boolean): void {
    if (!this.active) return;
    const inputs = ports.filter((p) => p.direction === 'input');
    const outputs = ports.filter((p) => p.direction === 'output');
    const found = new Map<string, DeviceEntry>();
    const unsupported: UnsupportedPort[] = [];
    for (const input of inputs) {
      if (isUnsupportedDeviceName(input.name)) {
        unsupported.push({ id: input.id, name: input.name });
        continue;
      }
      if (!isSamplerPortName(input.name)) continue;
      const output = matchOutputPort(input, outputs);
      if (!output) continue;
      found.set(input.id, {
        id: input.id,
        name: input.name,
        manufacturer: 'Unknown',
        inputId: input.id,
        outputId: output.id,
      });
    }
    this.options.onUnsupported?.(unsupported);
    const previous = this.inputCount;
    this.inputCount = inputs.length;
    if (
      fromEvent &&
      previous !== null &&
      inputs.length > previous &&
      found.size === 0 &&
      unsupported.length === 0
    )
      this.options.report?.('no_ep_device', { ports_seen: inputs.length });

    for (const [id, entry] of found) {
      if (this.devices.has(id)) continue;
      this.devices.set(id, entry);
      this.emit('deviceConnected', entry);
    }
    for (const [id, entry] of [...this.devices]) {
      if (found.has(id)) continue;
      this.devices.delete(id);
      this.emit('deviceDisconnected', entry);
    }
  }

  private emit(event: DeviceEventName, device: DeviceEntry): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(device);
  }

  getDevices(): DeviceEntry[] {
    return [...this.devices.values()];
  }

  getDevice(id: string): DeviceEntry | undefined {
    return this.devices.get(id);
  }

  invalidateDevice(id: string): void {
    this.devices.delete(id);
  }

  getMidiAccess(): null {
    return null;
  }

  addEventListener(event: DeviceEventName, listener: DeviceListener): void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(listener);
  }

  removeEventListener(event: DeviceEventName, listener: DeviceListener): void {
    this.listeners.get(event)?.delete(listener);
  }

  disconnect(): void {
    this.active = false;
    this.unlisten?.();
    this.unlisten = null;
    this.devices.clear();
  }

  cleanup(): void {
    this.disconnect();
  }
}
