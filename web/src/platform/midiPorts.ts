// One watcher over web MIDI for note input and output: the device list kept true by polling and
// port events, note listeners that follow inputs connected later and survive access being turned
// off and on, and sends to one output or all. The desktop's web MIDI is the native bridge script,
// so the lists compared here are ours on both sides.
import { errorMessage } from './errors';
import { log } from './log';

interface PortLike {
  readonly id: string;
  readonly name?: string | null;
  readonly manufacturer?: string | null;
  readonly state: string;
  readonly connection: string;
  open?(): Promise<unknown>;
}
interface MessageLike {
  data: Uint8Array | null;
  timeStamp?: number;
}
interface InputLike extends PortLike {
  addEventListener(type: 'midimessage', l: (e: MessageLike) => void): void;
  removeEventListener(type: 'midimessage', l: (e: MessageLike) => void): void;
}
interface OutputLike extends PortLike {
  send(data: number[] | Uint8Array): void;
}
interface PortMap<T> {
  values(): IterableIterator<T>;
  get(id: string): T | undefined;
}
export interface WatchedAccess {
  readonly inputs: PortMap<InputLike>;
  readonly outputs: PortMap<OutputLike>;
  addEventListener(type: 'statechange', l: () => void): void;
  removeEventListener(type: 'statechange', l: () => void): void;
}
export type RequestAccess = (options: { sysex: boolean }) => Promise<WatchedAccess>;

export interface MidiDevice {
  id: string;
  name: string;
  manufacturer: string;
  type: 'input' | 'output';
  state: 'connected' | 'error';
}

export interface MidiWatchState {
  isSupported: boolean;
  isInitialized: boolean;
  devices: MidiDevice[];
  isConnecting: boolean;
  error: string | null;
}

export interface MidiNoteEvent {
  type: 'noteon' | 'noteoff';
  note: number;
  /** The raw 0-127 value. */
  velocity: number;
  /** 1-16. */
  channel: number;
  timestamp: number;
}

export interface MidiPortWatcherDeps {
  /** The platform's `requestMIDIAccess`, or null where there is none. */
  request: RequestAccess | null;
  /** Phones and tablets get no MIDI. */
  handheld?: boolean;
  wait?: (ms: number) => Promise<void>;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export const POLL_MS = 2000;

interface Listener {
  handler: (e: MidiNoteEvent) => void;
  channel?: number;
  attached: Map<InputLike, (e: MessageLike) => void>;
}

const OPEN_STATES = new Set(['open', 'closed', 'pending']);

function deviceOf(port: PortLike, type: 'input' | 'output'): MidiDevice {
  return {
    id: port.id,
    name: port.name || (type === 'input' ? 'Unknown Input' : 'Unknown Output'),
    manufacturer: port.manufacturer || 'Unknown',
    type,
    state: OPEN_STATES.has(port.connection) ? 'connected' : 'error',
  };
}

const live = (p: PortLike) => !!p.id && p.state !== 'disconnected';

/** A note-on or note-off in a raw message, or null for anything else. */
export function parseNoteMessage(data: Uint8Array | null, timestamp = 0): MidiNoteEvent | null {
  if (!data || data.length < 3) return null;
  const kind = data[0] & 0xf0;
  if (kind !== 0x90 && kind !== 0x80) return null;
  const velocity = data[2] & 0x7f;
  return {
    type: kind === 0x90 && velocity > 0 ? 'noteon' : 'noteoff',
    note: data[1] & 0x7f,
    velocity,
    channel: (data[0] & 0x0f) + 1,
    timestamp,
  };
}

export class MidiPortWatcher {
  private access: WatchedAccess | null = null;
  private readonly listeners = new Set<Listener>();
  private readonly subscribers = new Set<() => void>();
  private known: string[] = [];
  private poll: unknown = null;
  private readonly wait: (ms: number) => Promise<void>;
  private readonly onState = () => this.sync('statechange');
  state: MidiWatchState;

  constructor(private readonly deps: MidiPortWatcherDeps) {
    this.wait = deps.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.state = {
      isSupported: !!deps.request && !deps.handheld,
      isInitialized: false,
      devices: [],
      isConnecting: false,
      error: null,
    };
  }

  subscribe(listener: () => void): () => void {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  }

  private set(patch: Partial<MidiWatchState>) {
    this.state = { ...this.state, ...patch };
    this.subscribers.forEach((l) => l());
  }

  get enabled(): boolean {
    return this.access !== null;
  }

  private async enable(): Promise<void> {
    const access = await this.deps.request!({ sysex: true });
    this.setAccess(access);
  }

  private setAccess(access: WatchedAccess | null) {
    if (this.access === access) return;
    this.access?.removeEventListener('statechange', this.onState);
    for (const l of this.listeners) this.detach(l);
    this.access = access;
    if (access) {
      access.addEventListener('statechange', this.onState);
      this.rebuild();
      for (const l of this.listeners) this.attach(l);
      this.startPolling();
    } else this.stopPolling();
  }

  async initialize(): Promise<boolean> {
    if (!this.state.isSupported) {
      this.set({ error: 'MIDI is not supported on this device' });
      return false;
    }
    if (this.access) {
      this.rebuild();
      return true;
    }
    this.set({ isConnecting: true, error: null });
    let failure: unknown = null;
    try {
      await this.enable();
      await this.wait(100);
    } catch (e) {
      failure = e;
      log('warn', `[MIDI] Enabling access failed: ${errorMessage(e)}`);
      try {
        const direct = await this.deps.request!({ sysex: false });
        const ports = [...direct.inputs.values(), ...direct.outputs.values()].length;
        if (ports > 0) {
          await this.wait(200);
          await this.enable();
        }
      } catch (again) {
        log('error', `[MIDI] Direct request failed: ${errorMessage(again)}`);
      }
    }
    const ok = this.access !== null;
    if (ok) log('info', '[MIDI] Access on');
    this.set({
      isConnecting: false,
      isInitialized: ok,
      error: ok ? null : failure ? errorMessage(failure) : 'Failed to enable MIDI',
    });
    return ok;
  }

  /** Turns access off; listeners stay registered and come back with it. */
  disable(): void {
    this.setAccess(null);
    this.set({ isInitialized: false, devices: [] });
  }

  dispose(): void {
    this.disable();
    this.listeners.clear();
    this.subscribers.clear();
  }

  private ports(): { inputs: InputLike[]; outputs: OutputLike[] } {
    if (!this.access) return { inputs: [], outputs: [] };
    return {
      inputs: [...this.access.inputs.values()].filter(live),
      outputs: [...this.access.outputs.values()].filter(live),
    };
  }

  private ids(): string[] {
    const { inputs, outputs } = this.ports();
    return [...inputs, ...outputs].map((p) => p.id).sort();
  }

  private rebuild() {
    const { inputs, outputs } = this.ports();
    this.known = this.ids();
    this.set({
      devices: [
        ...inputs.map((p) => deviceOf(p, 'input')),
        ...outputs.map((p) => deviceOf(p, 'output')),
      ],
    });
  }

  /** Brings the list and the listeners in line with the ports that are there now. */
  sync(reason: string): void {
    if (!this.access) return;
    const now = this.ids();
    if (now.join('\n') !== this.known.join('\n')) {
      log('warn', `[MIDI] native/wrapper divergence after ${reason}; re-reading ports`);
      this.rebuild();
    } else {
      const { inputs, outputs } = this.ports();
      const next = [
        ...inputs.map((p) => deviceOf(p, 'input')),
        ...outputs.map((p) => deviceOf(p, 'output')),
      ];
      const prev = this.state.devices;
      const changed =
        !this.state.isInitialized ||
        this.state.error !== null ||
        next.length !== prev.length ||
        next.some((d, i) => d.id !== prev[i].id || d.state !== prev[i].state);
      if (changed) this.set({ devices: next });
    }
    for (const l of this.listeners) this.attach(l);
  }

  private startPolling() {
    if (this.poll !== null) return;
    const every = this.deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.poll = every(() => this.sync('poll'), POLL_MS);
  }

  private stopPolling() {
    if (this.poll === null) return;
    (this.deps.clearInterval ?? ((h) => clearInterval(h as number)))(this.poll);
    this.poll = null;
  }

  private attach(l: Listener) {
    const inputs = this.ports().inputs;
    for (const [input, fn] of l.attached)
      if (!inputs.includes(input)) {
        input.removeEventListener('midimessage', fn);
        l.attached.delete(input);
      }
    for (const input of inputs) {
      if (l.attached.has(input)) continue;
      const fn = (e: MessageLike) => {
        const event = parseNoteMessage(e.data, e.timeStamp ?? 0);
        if (!event) return;
        if (l.channel !== undefined && event.channel !== l.channel) return;
        l.handler(event);
      };
      input.addEventListener('midimessage', fn);
      // An input hears nothing until it is open.
      void input.open?.().catch(() => {});
      l.attached.set(input, fn);
    }
  }

  private detach(l: Listener) {
    for (const [input, fn] of l.attached) input.removeEventListener('midimessage', fn);
    l.attached.clear();
  }

  /** Listens for notes on every input, on one channel 1-16 when given. */
  onMidiEvent(handler: (e: MidiNoteEvent) => void, channel?: number): () => void {
    const l: Listener = { handler, channel, attached: new Map() };
    this.listeners.add(l);
    if (this.access) this.attach(l);
    return () => {
      this.detach(l);
      this.listeners.delete(l);
    };
  }

  private send(bytes: number[], outputId?: string): boolean {
    const { outputs } = this.ports();
    const targets = outputId ? outputs.filter((o) => o.id === outputId) : outputs;
    if (outputId && targets.length === 0) {
      log('warn', `[MIDI] Output ${outputId} not found; it may have been disconnected`);
      return false;
    }
    let sent = false;
    for (const o of targets)
      try {
        o.send(bytes);
        sent = true;
      } catch (e) {
        log('warn', `[MIDI] Send failed: ${errorMessage(e)}`);
      }
    return sent;
  }

  sendNoteOn(note: number, velocity = 127, channel = 1, outputId?: string): boolean {
    return this.send([0x90 | ((channel - 1) & 15), note & 127, velocity & 127], outputId);
  }

  sendNoteOff(note: number, velocity = 0, channel = 1, outputId?: string): boolean {
    return this.send([0x80 | ((channel - 1) & 15), note & 127, velocity & 127], outputId);
  }

  sendControlChange(controller: number, value: number, channel = 1, outputId?: string): boolean {
    return this.send([0xb0 | ((channel - 1) & 15), controller & 127, value & 127], outputId);
  }

  /** Re-reads the ports; forced or when none came back, access is turned off and on again. */
  async refreshDevices(force = false): Promise<void> {
    if (!this.access) return;
    this.rebuild();
    if (!force && this.state.devices.length > 0) return;
    this.setAccess(null);
    const fresh = await this.deps.request!({ sysex: true });
    await this.wait(50);
    this.setAccess(fresh);
  }
}

let shared: MidiPortWatcher | null = null;

/** The page's one watcher over the navigator's web MIDI. */
export function midiPortWatcher(): MidiPortWatcher {
  if (!shared) {
    const nav = (globalThis as { navigator?: { requestMIDIAccess?: unknown; userAgent?: string } })
      .navigator;
    const request =
      nav && typeof nav.requestMIDIAccess === 'function'
        ? (o: { sysex: boolean }) =>
            (nav.requestMIDIAccess as (o: unknown) => Promise<WatchedAccess>).call(nav, o)
        : null;
    shared = new MidiPortWatcher({
      request,
      handheld: /iPhone|iPad|Android/i.test(nav?.userAgent ?? ''),
    });
  }
  return shared;
}
