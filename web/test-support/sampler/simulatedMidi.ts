// A web MIDI access object over simulated devices: ports that come and go with "statechange",
// outputs whose `send` reaches a simulated sampler, inputs that deliver its replies as
// "midimessage" events. Hand `requestMIDIAccess` to the interface in place of the navigator's.
// `midiContract.ts` holds it to the same cases as the app's web MIDI over the native plugin
// (`e2e/midiContract.e2e.ts`). Where it differs from that:
// - Ports come and go at once; the native plugin reports them with its next poll of the ports.
// - A device's input and output have ids of their own; the native bridge gives both one id.
// - A reply arrives as one whole message, at once (or `replyDelayMs` late); the native side
//   joins the packets the system hands over first. Every message's `timeStamp` is 0.
import type { Emission, SimulatedSampler } from './simulatedSampler';

type Listener = (event: never) => void;

class Listeners {
  private readonly byType = new Map<string, Set<Listener>>();
  add(type: string, listener: Listener): void {
    if (!this.byType.has(type)) this.byType.set(type, new Set());
    this.byType.get(type)!.add(listener);
  }
  remove(type: string, listener: Listener): void {
    this.byType.get(type)?.delete(listener);
  }
  dispatch(type: string, event: unknown, handler: ((e: never) => void) | null): void {
    handler?.(event as never);
    for (const l of [...(this.byType.get(type) ?? [])]) l(event as never);
  }
}

export interface SimMessageEvent {
  type: 'midimessage';
  data: Uint8Array;
  timeStamp: number;
}

export interface SimStateEvent {
  type: 'statechange';
  port: SimPort;
}

abstract class SimPort {
  state: 'connected' | 'disconnected' = 'connected';
  connection: 'open' | 'closed' | 'pending' = 'closed';
  onstatechange: ((event: SimStateEvent) => void) | null = null;
  protected readonly listeners = new Listeners();
  abstract readonly type: 'input' | 'output';

  constructor(
    readonly id: string,
    readonly name: string,
    readonly manufacturer: string,
    readonly version = '1.0',
  ) {}

  /** @internal Tells the port and its access of a change (set by the access). */
  announce: (() => void) | null = null;

  async open(): Promise<this> {
    if (this.state === 'disconnected') {
      const error = new Error(`Port ${this.name} is disconnected`);
      error.name = 'InvalidAccessError';
      throw error;
    }
    this.opened();
    return this;
  }

  /** @internal Opens the port, announcing the change as web MIDI does. */
  opened(): void {
    if (this.connection === 'open') return;
    this.connection = 'open';
    if (this.announce) this.announce();
    else this.fireState();
  }

  async close(): Promise<this> {
    this.connection = 'closed';
    return this;
  }

  addEventListener(type: string, listener: Listener): void {
    this.listeners.add(type, listener);
  }

  removeEventListener(type: string, listener: Listener): void {
    this.listeners.remove(type, listener);
  }

  /** @internal */
  fireState(): void {
    this.listeners.dispatch(
      'statechange',
      { type: 'statechange', port: this },
      this.onstatechange as never,
    );
  }
}

export class SimInput extends SimPort {
  readonly type = 'input' as const;
  #onmidimessage: ((event: SimMessageEvent) => void) | null = null;

  get onmidimessage(): ((event: SimMessageEvent) => void) | null {
    return this.#onmidimessage;
  }

  /** Setting a handler opens the input, as web MIDI does. */
  set onmidimessage(handler: ((event: SimMessageEvent) => void) | null) {
    this.#onmidimessage = handler;
    if (this.connection !== 'open') this.open().catch(() => {});
  }

  /** @internal */
  deliver(data: Uint8Array): void {
    // A real input that is not open hears nothing.
    if (this.state !== 'connected' || this.connection !== 'open') return;
    const event: SimMessageEvent = { type: 'midimessage', data, timeStamp: 0 };
    this.listeners.dispatch('midimessage', event, this.onmidimessage as never);
  }
}

export class SimOutput extends SimPort {
  readonly type = 'output' as const;
  /** @internal */
  target: ((data: Uint8Array) => void) | null = null;
  /** Every frame sent through this port. */
  readonly sent: Uint8Array[] = [];

  send(data: number[] | Uint8Array, _timestamp?: number): void {
    if (this.state !== 'connected') {
      const error = new Error(
        "Failed to execute 'send' on 'MIDIOutput': The port is disconnected.",
      );
      error.name = 'InvalidStateError';
      throw error;
    }
    // Web MIDI opens an output on its first send.
    this.opened();
    const copy = Uint8Array.from(data);
    this.sent.push(copy);
    const target = this.target;
    // Like a real port: the device sees the frame after the caller's turn ends.
    if (target) queueMicrotask(() => target(copy));
  }
}

export interface PlugOptions {
  /** Both port names (default: the model, as a sampler's ports are named). */
  name?: string;
  inputName?: string;
  outputName?: string;
  manufacturer?: string;
  inputId?: string;
  outputId?: string;
}

export interface PluggedDevice {
  sampler: SimulatedSampler | null;
  input: SimInput;
  output: SimOutput;
  options: Required<Omit<PlugOptions, 'name'>>;
}

let nextPortNumber = 1;

export class SimulatedMidiAccess {
  readonly inputs = new Map<string, SimInput>();
  readonly outputs = new Map<string, SimOutput>();
  readonly sysexEnabled = true;
  onstatechange: ((event: SimStateEvent) => void) | null = null;
  private readonly listeners = new Listeners();
  private readonly plugged = new Set<PluggedDevice>();

  addEventListener(type: 'statechange', listener: (event: SimStateEvent) => void): void {
    this.listeners.add(type, listener as Listener);
  }

  removeEventListener(type: 'statechange', listener: (event: SimStateEvent) => void): void {
    this.listeners.remove(type, listener as Listener);
  }

  /** The stand-in for `navigator.requestMIDIAccess`. */
  readonly requestMIDIAccess = async (_options?: {
    sysex?: boolean;
  }): Promise<SimulatedMidiAccess> => this;

  /** Plugs a device in: a sampler, or null for a port pair that never answers. */
  plug(sampler: SimulatedSampler | null, options: PlugOptions = {}): PluggedDevice {
    const name = options.name ?? sampler?.model ?? 'MIDI Device';
    const number = nextPortNumber++;
    const resolved = {
      inputName: options.inputName ?? name,
      outputName: options.outputName ?? name,
      manufacturer: options.manufacturer ?? 'teenage engineering',
      inputId: options.inputId ?? String(1_000_000 + number * 2),
      outputId: options.outputId ?? String(1_000_001 + number * 2),
    };
    const device: PluggedDevice = {
      sampler,
      input: new SimInput(resolved.inputId, resolved.inputName, resolved.manufacturer),
      output: new SimOutput(resolved.outputId, resolved.outputName, resolved.manufacturer),
      options: resolved,
    };
    this.attach(device);
    return device;
  }

  /** Pulls the cable: both ports go away with "statechange". */
  unplug(device: PluggedDevice): void {
    if (!this.plugged.has(device)) return;
    this.plugged.delete(device);
    device.sampler?.setSender(null);
    device.output.target = null;
    for (const port of [device.input, device.output] as SimPort[]) {
      port.state = 'disconnected';
      port.connection = 'closed';
    }
    this.inputs.delete(device.input.id);
    this.outputs.delete(device.output.id);
    this.fire(device.input);
    this.fire(device.output);
  }

  /** Plugs the same device in again: the same port ids, new port objects. */
  replug(device: PluggedDevice): PluggedDevice {
    this.unplug(device);
    const again: PluggedDevice = {
      sampler: device.sampler,
      input: new SimInput(device.input.id, device.input.name, device.input.manufacturer),
      output: new SimOutput(device.output.id, device.output.name, device.output.manufacturer),
      options: device.options,
    };
    this.attach(again);
    return again;
  }

  /**
   * Swaps in new port objects under the same ids without any statechange, as a bridge does
   * that rebuilt its port list.
   */
  renewPorts(device: PluggedDevice): PluggedDevice {
    this.plugged.delete(device);
    device.sampler?.setSender(null);
    device.output.target = null;
    const renewed: PluggedDevice = {
      sampler: device.sampler,
      input: new SimInput(device.input.id, device.input.name, device.input.manufacturer),
      output: new SimOutput(device.output.id, device.output.name, device.output.manufacturer),
      options: device.options,
    };
    for (const port of [renewed.input, renewed.output] as SimPort[]) port.connection = 'closed';
    this.attach(renewed, false);
    return renewed;
  }

  /** A single port with nothing behind it (an output that shows up late, say). */
  addPort(
    type: 'input' | 'output',
    name: string,
    id: string,
    manufacturer = 'teenage engineering',
  ): SimPort {
    const port =
      type === 'input'
        ? new SimInput(id, name, manufacturer)
        : new SimOutput(id, name, manufacturer);
    if (port instanceof SimInput) this.inputs.set(id, port);
    else this.outputs.set(id, port as SimOutput);
    this.fire(port);
    return port;
  }

  private attach(device: PluggedDevice, announce = true): void {
    this.plugged.add(device);
    const { sampler, input, output } = device;
    if (sampler) {
      sampler.setSender((emission: Emission) => {
        if ('disconnect' in emission) {
          this.unplug(device);
          return;
        }
        const frame = emission.frame;
        if (emission.delayMs) setTimeout(() => input.deliver(frame), emission.delayMs);
        else queueMicrotask(() => input.deliver(frame));
      });
      output.target = (data) => {
        if (this.plugged.has(device)) sampler.receive(data);
      };
    }
    input.announce = () => this.fire(input);
    output.announce = () => this.fire(output);
    this.inputs.set(input.id, input);
    this.outputs.set(output.id, output);
    if (announce) {
      this.fire(input);
      this.fire(output);
    }
  }

  private fire(port: SimPort): void {
    port.fireState();
    this.listeners.dispatch(
      'statechange',
      { type: 'statechange', port },
      this.onstatechange as never,
    );
  }
}
