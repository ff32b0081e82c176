// The parts of the standard web MIDI interface the device layer uses. Structural, so the
// webview's own objects, the native bridge script's and a simulator's all fit.

export interface MidiMessageEventLike {
  data: Uint8Array | null;
  timeStamp?: number;
}

export interface MidiPortLike {
  readonly id: string;
  readonly name?: string | null;
  readonly manufacturer?: string | null;
  readonly state: string; // "connected" | "disconnected"
  readonly connection: string; // "open" | "closed" | "pending"
  readonly type?: string; // "input" | "output"
  open(): Promise<unknown>;
  close?(): Promise<unknown>;
}

export interface MidiInputLike extends MidiPortLike {
  addEventListener(type: 'midimessage', listener: (event: MidiMessageEventLike) => void): void;
  removeEventListener(type: 'midimessage', listener: (event: MidiMessageEventLike) => void): void;
}

export interface MidiOutputLike extends MidiPortLike {
  send(data: number[] | Uint8Array, timestamp?: number): void;
}

export interface MidiPortMapLike<T> {
  get(id: string): T | undefined;
  values(): IterableIterator<T>;
  readonly size: number;
}

export interface MidiConnectionEventLike {
  port: MidiPortLike | null;
}

export interface MidiAccessLike {
  readonly inputs: MidiPortMapLike<MidiInputLike>;
  readonly outputs: MidiPortMapLike<MidiOutputLike>;
  readonly sysexEnabled?: boolean;
  addEventListener(type: 'statechange', listener: (event: MidiConnectionEventLike) => void): void;
  removeEventListener(
    type: 'statechange',
    listener: (event: MidiConnectionEventLike) => void,
  ): void;
}

export type RequestMidiAccess = (options: { sysex: boolean }) => Promise<MidiAccessLike>;

/** The page's own `navigator.requestMIDIAccess`, or null without web MIDI. */
export function navigatorMidiAccess(): RequestMidiAccess | null {
  const nav = (globalThis as { navigator?: { requestMIDIAccess?: unknown } }).navigator;
  if (!nav || typeof nav.requestMIDIAccess !== 'function') return null;
  return (options) =>
    (nav.requestMIDIAccess as (o: unknown) => Promise<MidiAccessLike>).call(nav, options);
}

/** An access made of just two ports, for a transport that was handed ports and nothing else. */
export function accessOfPorts(input: MidiInputLike, output: MidiOutputLike): MidiAccessLike {
  const inputs = new Map([[input.id, input]]);
  const outputs = new Map([[output.id, output]]);
  return {
    inputs,
    outputs,
    addEventListener() {},
    removeEventListener() {},
  };
}
