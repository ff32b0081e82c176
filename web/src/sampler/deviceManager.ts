// Finds samplers among the web MIDI ports, pairs each input with its output and reports
// hot-plug as "deviceConnected", "deviceReconnected" and "deviceDisconnected".
import { errorMessage } from '../platform/errors';
import { sessionLog } from './log';
import type {
  MidiAccessLike,
  MidiConnectionEventLike,
  MidiPortLike,
  RequestMidiAccess,
} from './midiTypes';
import { navigatorMidiAccess } from './midiTypes';
import { isSamplerPortName, isUnsupportedDeviceName, matchOutputPort } from './ports';
import type { DeviceEntry } from './transport';

export const SCAN_INTERVAL_MS = 2_000;

export type DeviceEventName = 'deviceConnected' | 'deviceReconnected' | 'deviceDisconnected';
export type DeviceListener = (device: DeviceEntry) => void;

export interface UnsupportedPort {
  id: string;
  name: string;
}

export interface DeviceManager {
  initialize(): Promise<void>;
  scanDevices(): Promise<void>;
  getDevices(): DeviceEntry[];
  getDevice(id: string): DeviceEntry | undefined;
  invalidateDevice(id: string): void;
  getMidiAccess(): MidiAccessLike | null;
  addEventListener(event: DeviceEventName, listener: DeviceListener): void;
  removeEventListener(event: DeviceEventName, listener: DeviceListener): void;
  disconnect(): void;
  cleanup(): void;
}

export interface DeviceConnectionManagerOptions {
  /** The seam for the page's `navigator.requestMIDIAccess` (a simulator's in tests). */
  requestMidiAccess?: RequestMidiAccess | null;
  /** Told the EP-136 and other unsupported ports each scan found. */
  onUnsupported?: (ports: UnsupportedPort[]) => void;
}

function describePort(port: MidiPortLike, sampler: boolean): string {
  const maker = port.manufacturer || 'no manufacturer';
  return `"${port.name ?? ''}" (${maker}, ${port.state}${sampler ? ', EP' : ''})`;
}

export class DeviceConnectionManager implements DeviceManager {
  private access: MidiAccessLike | null = null;
  private active = false;
  private generation = 0;
  private scanning: Promise<void> | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private lastSummary: string | null = null;
  private readonly devices = new Map<string, DeviceEntry>();
  private readonly listeners = new Map<DeviceEventName, Set<DeviceListener>>();
  private readonly request: RequestMidiAccess | null;
  private readonly onUnsupported?: (ports: UnsupportedPort[]) => void;

  constructor(options: DeviceConnectionManagerOptions = {}) {
    this.request =
      options.requestMidiAccess === undefined ? navigatorMidiAccess() : options.requestMidiAccess;
    this.onUnsupported = options.onUnsupported;
  }

  async initialize(): Promise<void> {
    if (!this.request) throw new Error('WebMIDI not supported in this browser');
    let access: MidiAccessLike;
    try {
      access = await this.request({ sysex: true });
    } catch (e) {
      if ((e as { name?: unknown })?.name === 'SecurityError')
        throw new Error('MIDI access denied by user', { cause: e });
      throw e;
    }
    this.access = access;
    this.active = true;
    access.addEventListener('statechange', this.onStateChange);
    await this.scanDevices();
    this.timer = setInterval(() => void this.scanDevices(), SCAN_INTERVAL_MS);
  }

  getMidiAccess(): MidiAccessLike | null {
    return this.access;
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

  addEventListener(event: DeviceEventName, listener: DeviceListener): void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(listener);
  }

  removeEventListener(event: DeviceEventName, listener: DeviceListener): void {
    this.listeners.get(event)?.delete(listener);
  }

  private emit(event: DeviceEventName, device: DeviceEntry): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(device);
      } catch (e) {
        sessionLog(
          'error',
          `[DeviceConnectionManager] ${event} listener failed: ${errorMessage(e)}`,
        );
      }
    }
  }

  scanDevices(): Promise<void> {
    this.scanning ??= this.scan().finally(() => {
      this.scanning = null;
    });
    return this.scanning;
  }

  private async scan(): Promise<void> {
    const generation = ++this.generation;
    // Yield once so a burst of statechange events shares one scan.
    await Promise.resolve();
    const access = this.access;
    if (!this.active || !access || generation !== this.generation) return;

    const inputs = [...access.inputs.values()];
    const outputs = [...access.outputs.values()];
    const unsupported: UnsupportedPort[] = [];
    const found = new Map<string, DeviceEntry>();
    const samplerInputs = new Set<string>();
    for (const input of inputs) {
      if (isUnsupportedDeviceName(input.name)) {
        if (input.state !== 'disconnected')
          unsupported.push({ id: input.id, name: input.name ?? '' });
        continue;
      }
      if (!isSamplerPortName(input.name)) continue;
      const output = matchOutputPort(input, outputs);
      if (!output) continue;
      samplerInputs.add(input.id);
      found.set(input.id, {
        id: input.id,
        name: input.name || 'Unknown EP Device',
        manufacturer: input.manufacturer || 'Teenage Engineering',
        input,
        output,
      });
    }

    this.onUnsupported?.(unsupported);
    const summary =
      '[DeviceConnectionManager] MIDI ports: inputs ' +
      (inputs.map((p) => describePort(p, samplerInputs.has(p.id))).join('; ') || 'none') +
      ' | outputs ' +
      (outputs.map((p) => describePort(p, false)).join('; ') || 'none');
    if (summary !== this.lastSummary) {
      this.lastSummary = summary;
      sessionLog('info', summary);
    }

    for (const [id, entry] of found) {
      const listed = this.devices.get(id);
      if (!listed) {
        this.devices.set(id, entry);
        this.emit('deviceConnected', entry);
      } else if (listed.input !== entry.input || listed.output !== entry.output) {
        this.devices.set(id, entry);
        this.emit('deviceReconnected', entry);
      }
    }
    const inputIds = new Set(inputs.map((p) => p.id));
    const outputIds = new Set(outputs.map((p) => p.id));
    for (const [id, entry] of [...this.devices]) {
      if (!inputIds.has(entry.input!.id) || !outputIds.has(entry.output!.id)) {
        this.devices.delete(id);
        this.emit('deviceDisconnected', entry);
      }
    }
  }

  private readonly onStateChange = (event: MidiConnectionEventLike) => {
    const port = event.port;
    if (!port) return;
    if (port.state === 'disconnected') {
      for (const [id, entry] of this.devices) {
        if (
          (port.type !== 'output' && entry.input?.id === port.id) ||
          (port.type !== 'input' && entry.output?.id === port.id)
        ) {
          this.devices.delete(id);
          this.emit('deviceDisconnected', entry);
          break;
        }
      }
    }
    void this.scanDevices();
  };

  disconnect(): void {
    this.active = false;
    this.generation++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.access?.removeEventListener('statechange', this.onStateChange);
    this.devices.clear();
  }

  cleanup(): void {
    this.disconnect();
    this.access = null;
  }
}
